#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian over the Debian packages deb.sh left: no error and no warning
# (informational tags are shown, not counted). Exits 77, a skip, without lintian.
#   lintian.sh PACKAGES_DIR
set -uo pipefail
command -v lintian >/dev/null || { echo "lintian is not installed (./run test installs it)"; exit 77; }
shopt -s nullglob
debs=("$1"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "FAILED: no packages in $1"; exit 1; }
lintian --no-cfg --fail-on error,warning --display-info "${debs[@]}"
status=$?
[ $status -eq 0 ] || { echo "FAILED: lintian exit $status"; exit 1; }
echo "lintian: no errors, no warnings on ${#debs[@]} packages"
