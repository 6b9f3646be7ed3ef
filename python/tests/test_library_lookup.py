"""Finding the libraries: the order of places, and the message when none loads."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import taktilo
from taktilo import _library
from conftest import BUILD_DIR

NAME = "libtaktilo-7.so"


def fake_source_tree(root: Path) -> Path:
    (root / "python" / "taktilo").mkdir(parents=True)
    (root / "CMakeLists.txt").write_text("project(x)\n")
    return root / "python" / "taktilo"


def test_order_is_variable_build_tree_installed_then_system(tmp_path: Path) -> None:
    package = fake_source_tree(tmp_path)
    places = _library.candidates(
        NAME,
        environ={"TAKTILO_LIBDIR": os.pathsep.join(["/opt/one", "", "/opt/two"])},
        package_dir=package,
        installed_libdir="/usr/local/lib",
    )
    assert places == [
        f"/opt/one/{NAME}",
        f"/opt/two/{NAME}",
        str(tmp_path / "build" / "lib" / NAME),
        f"/usr/local/lib/{NAME}",
        NAME,
    ]


def test_pkgconfig_directory_comes_before_the_system_loader(tmp_path: Path) -> None:
    package = tmp_path / "site-packages" / "taktilo"
    package.mkdir(parents=True)
    places = _library.candidates(
        NAME, environ={}, package_dir=package, installed_libdir="/opt/made/lib", pkgconfig_libdir="/opt/pc/lib"
    )
    assert places == [f"/opt/made/lib/{NAME}", f"/opt/pc/lib/{NAME}", NAME]
    # The same directory twice is tried once.
    again = _library.candidates(
        NAME, environ={}, package_dir=package, installed_libdir="/opt/pc/lib", pkgconfig_libdir="/opt/pc/lib"
    )
    assert again == [f"/opt/pc/lib/{NAME}", NAME]


def test_pkgconfig_is_asked_for_the_library_s_package(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # A real pkg-config reads a .pc file of a fake prefix.
    pcdir = tmp_path / "pkgconfig"
    pcdir.mkdir()
    for package, lib in (("taktilo", "/opt/display/lib"), ("klavo", "/opt/board/lib")):
        (pcdir / f"{package}.pc").write_text(
            f"libdir={lib}\nName: {package}\nDescription: test\nVersion: 1\nLibs: -L${{libdir}}\n"
        )
    monkeypatch.setenv("PKG_CONFIG_PATH", str(pcdir))
    monkeypatch.delenv("TAKTILO_LIBDIR", raising=False)
    assert _library._pkgconfig_libdir(_library.DISPLAY_LIBRARY) == "/opt/display/lib"
    assert _library._pkgconfig_libdir(_library.KEYBOARD_LIBRARY) == "/opt/board/lib"
    assert f"/opt/display/lib/{NAME}" in _library.candidates(NAME, use_installed=False)


def test_no_build_tree_outside_the_source_tree(tmp_path: Path) -> None:
    package = tmp_path / "dist-packages" / "taktilo"
    package.mkdir(parents=True)
    places = _library.candidates(NAME, environ={}, package_dir=package, use_installed=False)
    assert places == [NAME]


def test_message_names_every_place_tried(tmp_path: Path) -> None:
    junk = tmp_path / NAME
    junk.write_bytes(b"not a shared object")
    missing = tmp_path / "nowhere" / NAME
    with pytest.raises(taktilo.LibraryNotFoundError) as raised:
        _library.load(NAME, [str(missing), str(junk), "libtaktilo-no-such-soname.so"])
    error = raised.value
    assert isinstance(error, OSError)
    assert len(error.tried) == 3
    assert error.tried[0] == f"{missing} (no such file)"
    assert error.tried[1].startswith(f"{junk} (")
    assert error.tried[2].startswith("libtaktilo-no-such-soname.so through the system loader (")
    message = str(error)
    assert message.startswith(f"cannot load {NAME}; tried: {missing} (no such file); {junk} (")
    assert message.endswith(f"Set TAKTILO_LIBDIR to the directory that holds {NAME}.")


def test_first_place_that_loads_wins(tmp_path: Path) -> None:
    junk = tmp_path / NAME
    junk.write_bytes(b"\x7fELF but not really")
    real = str(BUILD_DIR / "lib" / NAME)
    _, place = _library.load(NAME, [str(tmp_path / "missing.so"), str(junk), real])
    assert place == real


def test_the_tests_use_the_build_tree() -> None:
    assert Path(taktilo.display.library_path()) == BUILD_DIR / "lib" / NAME


def test_the_package_s_own_copy_comes_first_after_the_variable(tmp_path: Path) -> None:
    package = fake_source_tree(tmp_path)
    (package / "_native" / "lib").mkdir(parents=True)
    places = _library.candidates(
        NAME, environ={"TAKTILO_LIBDIR": "/opt/one"}, package_dir=package, installed_libdir="/usr/local/lib"
    )
    assert places == [
        f"/opt/one/{NAME}",
        str(package / "_native" / "lib" / NAME),
        str(tmp_path / "build" / "lib" / NAME),
        f"/usr/local/lib/{NAME}",
        NAME,
    ]
