#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as a developer installs it: `pip install ./bindings/python`
# into a fresh virtual environment, without a package index (the build backend
# is the package's own, standard library only). Checks the version, that the
# installed package finds a library installed under the same prefix with no
# TARNIV_LIB, runs the package's tests against the installed copy, and, where
# mypy is there, type-checks the package with --strict.
#   python_venv.sh LINUX_BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$1
src=$2
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
version=$(sed -n 's/^project(tarniv VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

venv=$work/venv
"$python" -m venv "$venv" || fail "python3 -m venv"
# A copy, so that nothing the build leaves lands in the source tree.
cp -r "$src/bindings/python" "$work/package"
rm -rf "$work/package/tarniv/__pycache__"
"$venv/bin/pip" install --no-index --disable-pip-version-check -q "$work/package" >"$work/pip.log" 2>&1 \
    || { cat "$work/pip.log"; fail "pip install ./bindings/python"; }
echo "ok: pip install into a venv"

installed=$("$venv/bin/python" -c 'import tarniv; print(tarniv.__file__)')
case "$installed" in "$venv"/*) ;; *) fail "the venv imports tarniv from $installed" ;; esac
expect_output "__version__ is the project's" "$version" "$venv/bin/python" -c 'import tarniv; print(tarniv.__version__)'
grep -q "^Version: $version\$" "$venv"/lib/python3*/site-packages/tarniv-"$version".dist-info/METADATA \
    || fail "the wheel's metadata does not carry $version"
grep -q "^License: MIT\$" "$venv"/lib/python3*/site-packages/tarniv-"$version".dist-info/METADATA \
    || fail "the wheel's metadata does not name the licence"
cmp -s "$src/LICENSE" "$venv"/lib/python3*/site-packages/tarniv-"$version".dist-info/LICENSE \
    || fail "the wheel does not carry the project's LICENSE (bindings/python/LICENSE is a copy of it)"
echo "ok: the licence in the wheel"

# The library installed under the venv's prefix is found without TARNIV_LIB.
cmake --install "$build" --prefix "$venv" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
found=$(env -u TARNIV_LIB "$venv/bin/python" -c 'import tarniv; print(tarniv.library().path)') \
    || fail "the installed package does not load the library"
[ "$(readlink -f "$found")" = "$(readlink -f "$venv/lib/libtarniv.so.${version%%.*}")" ] \
    || fail "the package loaded $found, not the prefix's library"
echo "ok: the library under the install prefix is found"

TARNIV_TEST_INSTALLED=1 TARNIV_VERSION=$version TARNIV_LIB=$(readlink -f "$build/libtarniv.so") \
    TARNIV_EMU=$build/tarniv-emu "$venv/bin/python" "$src/bindings/python/tests/test_tarniv.py" \
    || fail "the package's tests against the installed copy"

if command -v mypy >/dev/null; then
    (cd "$work" && mypy --strict --no-incremental --cache-dir=/dev/null "$work/package/tarniv") \
        || fail "mypy --strict"
    echo "ok: mypy --strict"
else
    echo "mypy not installed: the type check is skipped"
fi
