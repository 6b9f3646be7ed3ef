"""A build backend for the taktilo package (PEP 517), standard library only.

The package is pure Python: the wheel holds ``taktilo/`` as it is in the
source tree and the metadata that ``pyproject.toml`` gives. The libraries it
drives are installed apart (``make install``); the package finds them at run
time.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "taktilo"


def _project() -> dict[str, str]:
    # The few keys this package's pyproject.toml uses, read without a TOML
    # parser (tomllib arrived with Python 3.11).
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    section = text.split("[project]", 1)[1]
    values = dict(re.findall(r'^(\w[\w-]*)\s*=\s*"([^"]*)"', section, re.M))
    license_match = re.search(r'^license\s*=\s*\{\s*text\s*=\s*"([^"]*)"', section, re.M)
    values["license"] = license_match.group(1) if license_match else ""
    return values


def _metadata() -> str:
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {p['version']}",
        f"Summary: {p.get('description', '')}",
        f"License: {p['license']}",
        f"Requires-Python: {p.get('requires-python', '>=3')}",
    ]
    return "\n".join(lines) + "\n"


def _package_files() -> list[Path]:
    return sorted(
        f
        for f in PACKAGE.rglob("*")
        if f.is_file() and "__pycache__" not in f.parts and f.suffix != ".pyc" and f.name != "_installed.py"
    )


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):  # noqa: D401 - PEP 517 hook
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    p = _project()
    distinfo = f"{p['name']}-{p['version']}.dist-info"
    filename = f"{p['name']}-{p['version']}-py3-none-any.whl"
    entries: list[tuple[str, bytes]] = []
    for f in _package_files():
        entries.append((f.relative_to(ROOT).as_posix(), f.read_bytes()))
    entries.append((f"{distinfo}/METADATA", _metadata().encode()))
    entries.append(
        (f"{distinfo}/WHEEL", b"Wheel-Version: 1.0\nGenerator: taktilo_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
    )
    license_file = ROOT.parent / "LICENSE"
    if license_file.is_file():
        entries.append((f"{distinfo}/LICENSE", license_file.read_bytes()))
    record = [_record_line(name, data) for name, data in entries] + [f"{distinfo}/RECORD,,"]
    entries.append((f"{distinfo}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            wheel.writestr(name, data)
    return filename


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = f"{p['name']}-{p['version']}"
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as sdist:
        files = [ROOT / "pyproject.toml", Path(__file__).resolve(), *_package_files()]
        for f in files:
            sdist.add(f, arcname=f"{base}/{f.relative_to(ROOT).as_posix()}")
        info = _metadata().encode()
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(info)
        sdist.addfile(member, io.BytesIO(info))
    return filename
