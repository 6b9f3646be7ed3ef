"""examples/hello.py, run with the interpreter and through the runscript launcher."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import taktilo

from conftest import BUILD_DIR, BUILTIN_TABLE, KEYBOARD_LIBRARY, KLAVO_VERSION, REPOSITORY, Sandbox, needs_built

EXAMPLE = REPOSITORY / "examples" / "hello.py"
RUNSCRIPT = BUILD_DIR / "bin" / "runscript"
LINE = b"Hello from Python!"


def run(command: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, TAKTILO_HELLO_SECONDS="0.2")
    env.pop("PYTHONPATH", None)  # the example finds the package in the source tree itself
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def expected_lines() -> list[str]:
    braille = "".join(chr(0x2800 + BUILTIN_TABLE[c]) for c in LINE)
    lines = [
        f"libtaktilo {taktilo.__version__} with None backend / 1 rows of 40 cells",
        f"Showing: {LINE.decode()}  {braille}",
    ]
    if KEYBOARD_LIBRARY.exists():
        lines.append(f"libklavo {KLAVO_VERSION} with Fake backend / 16 rows of 16 cells")
    return lines + ["Reading keys for 0.2 seconds...", "0 keys read. Goodbye."]


def configure(sandbox: Sandbox) -> None:
    sandbox.display_config("braille-driver no\nbraille-device /dev/null\n")
    sandbox.board_config("board-driver no\nboard-device /dev/null\n")


def test_hello_with_python(sandbox: Sandbox) -> None:
    configure(sandbox)
    done = run([sys.executable, str(EXAMPLE)], sandbox.path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == expected_lines()


@needs_built(RUNSCRIPT)
def test_hello_through_runscript_as_hello_exe(sandbox: Sandbox) -> None:
    configure(sandbox)
    # The launcher runs the script named after it: hello.exe beside hello.py.
    examples = sandbox.path / "repo" / "examples"
    examples.mkdir(parents=True)
    (sandbox.path / "repo" / "python").symlink_to(REPOSITORY / "python")
    shutil.copy(EXAMPLE, examples / "hello.py")
    shutil.copy(RUNSCRIPT, examples / "hello.exe")
    done = run(["repo/examples/hello.exe"], sandbox.path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == expected_lines()
