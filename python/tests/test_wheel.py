"""The build backend: the two kinds of wheel, and a bundled wheel that cannot be built.

A bundled wheel is built and used whole by the ctest install.wheel; here
are the choices and texts that need no compiler.
"""

from __future__ import annotations

import base64
import hashlib
import importlib.util
import platform
import zipfile
from pathlib import Path

import pytest

from conftest import PACKAGE_ROOT, PROJECT_VERSION

# The project's version, as the build states it: the backend takes it from
# the same place.
VERSION = PROJECT_VERSION


def backend():
    spec = importlib.util.spec_from_file_location("taktilo_build", PACKAGE_ROOT / "build_backend" / "taktilo_build.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(autouse=True)
def no_kind_in_environment(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("TAKTILO_WHEEL", raising=False)


def test_pure_wheel_is_the_package_alone_for_any_platform(tmp_path: Path) -> None:
    name = backend().build_wheel(str(tmp_path), {"wheel": "pure"})
    assert name == f"taktilo-{VERSION}-py3-none-any.whl"
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = wheel.namelist()
        assert "taktilo/__init__.py" in names and "taktilo/_library.py" in names
        assert [n for n in names if "_native" in n or n.endswith(".so") or "_installed" in n] == []
        assert wheel.read("taktilo/_version.py").decode().endswith(f'\nVERSION = "{VERSION}"\n')
        info = f"taktilo-{VERSION}.dist-info"
        assert wheel.read(f"{info}/WHEEL").decode().splitlines() == [
            "Wheel-Version: 1.0",
            "Generator: taktilo_build",
            "Root-Is-Purelib: true",
            "Tag: py3-none-any",
        ]
        # Every file is in the record with its digest and size.
        record = wheel.read(f"{info}/RECORD").decode().splitlines()
        assert record[-1] == f"{info}/RECORD,,"
        for line in record[:-1]:
            file, digest, size = line.split(",")
            data = wheel.read(file)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, int(size)) == (f"sha256={expected}", len(data)), file
        assert sorted(line.split(",")[0] for line in record) == sorted(names)


@pytest.mark.parametrize(
    "settings, environment, kind",
    [
        ({}, None, "bundled"),
        ({}, "pure", "pure"),
        ({"wheel": "pure"}, "bundled", "pure"),
        ({"wheel": "bundled"}, "pure", "bundled"),
        (None, "bundled", "bundled"),
    ],
)
def test_kind_from_setting_then_environment(settings, environment, kind, monkeypatch: pytest.MonkeyPatch) -> None:
    if environment is not None:
        monkeypatch.setenv("TAKTILO_WHEEL", environment)
    assert backend()._wheel_kind(settings) == kind


def test_unknown_kind_is_refused(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("TAKTILO_WHEEL", "static")
    with pytest.raises(ValueError) as raised:
        backend()._wheel_kind({})
    assert str(raised.value) == "taktilo: unknown wheel kind 'static' (wheel= or TAKTILO_WHEEL): bundled or pure"


def test_bundled_metadata_names_this_platform(tmp_path: Path) -> None:
    info = backend().prepare_metadata_for_build_wheel(str(tmp_path), {})
    assert info == f"taktilo-{VERSION}.dist-info"
    text = (tmp_path / info / "WHEEL").read_text()
    assert f"Tag: py3-none-linux_{platform.machine()}\n" in text
    assert "Root-Is-Purelib: false\n" in text
    assert (tmp_path / info / "METADATA").read_text().startswith(f"Metadata-Version: 2.1\nName: taktilo\nVersion: {VERSION}\n")


def test_bundled_wheel_without_tools_says_what_is_missing(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    empty = tmp_path / "bin"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    monkeypatch.delenv("CXX", raising=False)
    out = tmp_path / "out"
    out.mkdir()
    module = backend()
    with pytest.raises(module.NativeBuildError) as raised:
        module.build_wheel(str(out), {})
    assert str(raised.value) == (
        "taktilo: a bundled wheel builds the libraries, which needs cmake and a C++ compiler (c++)"
        " (Debian: scripts/install-deps build). To install the package alone, using the libraries installed"
        " on the system, run: TAKTILO_WHEEL=pure pip install ./python"
    )
    assert list(out.iterdir()) == []
