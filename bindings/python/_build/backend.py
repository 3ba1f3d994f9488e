# SPDX-License-Identifier: MIT
"""A build backend for the tarniv package (PEP 517, PEP 660), standard library only.

The package is pure Python: a wheel is the files of tarniv/ and their
metadata, an sdist the files of this folder. Name and version come from
pyproject.toml's [project] table (read without a TOML parser, which Python
3.8 to 3.10 lack: the table holds plain `key = "value"` lines).
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "tarniv"
SDIST_FILES = ["pyproject.toml", "README.md", "LICENSE", "_build/backend.py"]


def _project():
    fields, in_project, classifiers, in_classifiers = {}, False, [], False
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and not in_classifiers:
                in_project = line == "[project]"
            elif in_project and in_classifiers:
                in_classifiers = line != "]"
                m = re.match(r'^"([^"]*)",?$', line)
                if m:
                    classifiers.append(m.group(1))
            elif in_project:
                in_classifiers = line == "classifiers = ["
                m = re.match(r'^([A-Za-z_-]+)\s*=\s*"([^"]*)"$', line)
                if m:
                    fields[m.group(1)] = m.group(2)
    fields["classifiers"] = classifiers
    return fields


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {p['version']}",
             f"Summary: {p.get('description', '')}", f"Requires-Python: {p.get('requires-python', '>=3')}"]
    if "license" in p:
        lines += [f"License: {p['license']}", "License-File: LICENSE"]
    lines += [f"Classifier: {c}" for c in p["classifiers"]]
    lines += ["Description-Content-Type: text/markdown", ""]
    readme = os.path.join(HERE, "README.md")
    body = open(readme, encoding="utf-8").read() if os.path.exists(readme) else ""
    return p, ("\n".join(lines) + "\n" + body).encode("utf-8")


def _package_files():
    root = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name == "py.typed":
            yield f"{PACKAGE}/{name}", os.path.join(root, name)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _wheel(wheel_directory, files):
    p, metadata = _metadata()
    dist_info = f"{p['name']}-{p['version']}.dist-info"
    wheel_name = f"{p['name']}-{p['version']}-py3-none-any.whl"
    entries = list(files) + [
        (f"{dist_info}/METADATA", metadata),
        (f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: tarniv-backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"),
        (f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode()),
    ]
    licence = os.path.join(HERE, "LICENSE")
    if os.path.exists(licence):
        entries.append((f"{dist_info}/LICENSE", open(licence, "rb").read()))
    record = [_record_line(name, data) for name, data in entries] + [f"{dist_info}/RECORD,,"]
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            z.writestr(info, data, zipfile.ZIP_DEFLATED)
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = [(name, open(path, "rb").read()) for name, path in _package_files()]
    return _wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file that puts this folder on sys.path: edits show at once.
    return _wheel(wheel_directory, [(f"__editable__.{PACKAGE}.pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = f"{p['name']}-{p['version']}"
    name = f"{base}.tar.gz"
    _, metadata = _metadata()
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as t:
        members = [(f, os.path.join(HERE, f)) for f in SDIST_FILES if os.path.exists(os.path.join(HERE, f))]
        members += list(_package_files())
        for arcname, path in members:
            t.add(path, arcname=f"{base}/{arcname}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(metadata)
        t.addfile(info, io.BytesIO(metadata))
    return name
