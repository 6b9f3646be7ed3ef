"""Fixtures for the package tests.

The tests run against a build tree: ``TAKTILO_BUILD_DIR`` (set by ctest),
else ``<repository>/build``. Its ``lib/`` is handed to the package through
``TAKTILO_LIBDIR``, and the ``sandbox`` fixture makes a temporary current
directory whose ``braille/`` and ``board/`` link every built plug-in, where
the libraries find them and their configuration.
"""

from __future__ import annotations

import ctypes
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
PACKAGE_ROOT = REPOSITORY / "python"
BUILD_DIR = Path(os.environ.get("TAKTILO_BUILD_DIR") or REPOSITORY / "build").resolve()

if os.environ.get("TAKTILO_BUILD_DIR"):
    os.environ["TAKTILO_LIBDIR"] = str(BUILD_DIR / "lib")
else:
    os.environ.setdefault("TAKTILO_LIBDIR", str(BUILD_DIR / "lib"))
sys.path.insert(0, str(PACKAGE_ROOT))

KEYBOARD_LIBRARY = BUILD_DIR / "lib" / "libklavo-1.so"


def _built_version(pc: Path) -> str:
    """The version that a pkg-config file of the build states ("" when
    the build has none)."""
    try:
        text = pc.read_text(encoding="utf-8")
    except OSError:
        return ""
    for line in text.splitlines():
        if line.startswith("Version:"):
            return line.split(":", 1)[1].strip()
    return ""


# The libraries' versions, as the build made them.
PROJECT_VERSION = _built_version(BUILD_DIR / "lib" / "taktilo.pc")
KLAVO_VERSION = _built_version(BUILD_DIR / "board" / "klavo.pc")

# What the build made that tests need, as ctest names it (paths separated
# by os.pathsep); empty when the suite runs by hand.
BUILT = [Path(p) for p in os.environ.get("TAKTILO_BUILT", "").split(os.pathsep) if p]


def needs_built(path: Path) -> pytest.MarkDecorator:
    """Marks a test that needs the build's file ``path``: it skips, saying
    so, when the file is missing, but fails when the build made a file of
    that name (the test looks in the wrong place)."""
    return pytest.mark.needs_built(path)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "needs_built(path): the test needs a file the build makes")


def pytest_runtest_setup(item: pytest.Item) -> None:
    for mark in item.iter_markers(name="needs_built"):
        path = Path(mark.args[0])
        if path.exists():
            continue
        made = [str(p) for p in BUILT if p.name == path.name]
        if made:
            pytest.fail(f"{path} is missing, but this build makes {', '.join(made)}")
        pytest.skip(f"{path} is not built")

# The built-in translation table as the library documents it: entry x is
# the dots byte of character x.
BUILTIN_TABLE = bytes.fromhex(
    "C8 C1 C3 C9 D9 D1 CB DB D3 CA DA C5 C7 CD DD D5"
    "CF DF D7 CE DE E5 E7 FA ED FD F5 EA F3 FB D8 F8"
    "00 2E 10 3C 2B 29 2F 04 37 3E 21 2C 20 24 28 0C"
    "34 02 06 12 32 22 16 36 26 14 31 30 23 3F 1C 39"
    "48 41 43 49 59 51 4B 5B 53 4A 5A 45 47 4D 5D 55"
    "4F 5F 57 4E 5E 65 67 7A 6D 7D 75 6A 73 7B 58 38"
    "08 01 03 09 19 11 0B 1B 13 0A 1A 05 07 0D 1D 15"
    "0F 1F 17 0E 1E 25 27 3A 2D 3D 35 2A 33 3B 18 78"
    "62 AD B2 92 54 81 8E 9E B4 99 96 D0 91 EE 60 6B"
    "76 A2 A0 4C D4 98 69 88 7E 95 63 B0 A4 6C 56 EB"
    "40 64 90 68 E4 A8 E2 FF C2 79 93 F7 F2 6E E8 9B"
    "B8 D6 83 46 B5 8D FF 44 89 77 9A FE A5 A7 EC 84"
    "C4 42 85 66 70 7C 5C 6F C6 86 80 9F 8B D2 F0 61"
    "50 72 82 87 8A AF 94 97 74 E0 52 FF A6 E6 F4 BC"
    "B7 A1 E1 8F 9C FC DC EF AE A3 E3 AB 8C A9 E9 BB"
    "B6 9D AC B9 F9 71 AA CC C0 BE B1 F1 B3 F6 7F BF"
)
assert len(BUILTIN_TABLE) == 256


class Sandbox:
    """A temporary current directory with braille/ and board/ plug-in links."""

    def __init__(self, path: Path) -> None:
        self.path = path
        for kind in ("braille", "board"):
            target = path / kind
            target.mkdir()
            source = BUILD_DIR / kind
            if source.is_dir():
                for entry in sorted(source.iterdir()):
                    if entry.name.endswith((".so", ".la")):
                        (target / entry.name).symlink_to(entry)

    def display_config(self, text: str) -> None:
        (self.path / "braille" / "libtaktilo.conf").write_text(text)

    def board_config(self, text: str) -> None:
        (self.path / "board" / "libklavo.conf").write_text(text)


@pytest.fixture
def sandbox(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Sandbox:
    box = Sandbox(tmp_path)
    monkeypatch.chdir(tmp_path)
    return box


def display_plugin(code: str) -> Path:
    """The build tree's display plug-in file for a driver code."""
    return BUILD_DIR / "braille" / f"libtaktilo{code}-7.so"


def flush_c_stdout() -> None:
    """Flushes the C library's buffered standard output (the Text driver's)."""
    libc = ctypes.CDLL(None)
    libc.fflush.argtypes = [ctypes.c_void_p]
    libc.fflush(None)


def run_child(source: str, cwd: Path) -> Any:
    """Runs ``source`` in a fresh Python process and returns what it printed as JSON.

    The libraries' state is process-wide: tests of what happens before any
    table load, or after a table file replaced the built-in one, need a
    process of their own.
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_ROOT), env.get("PYTHONPATH")]))
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 0, f"child failed:\n{done.stdout}\n{done.stderr}"
    return json.loads(done.stdout.strip().splitlines()[-1])
