"""The keys of the virtual Baum Vario and Hermes displays through the
package: taktilo-sim plays a script of key presses on the display while the
test reads them with read() and a timeout, through fileno() in a selector,
by iteration and with ``async for``."""

from __future__ import annotations

import asyncio
import itertools
import selectors
import subprocess
import time
from pathlib import Path
from typing import Iterator

import pytest

import taktilo
from taktilo import Command, KeyEvent, KeyType
from conftest import BUILD_DIR, Sandbox, display_plugin

SIM = BUILD_DIR / "bin" / "taktilo-sim"

# Each family's script, in four groups that the test takes in turn: one key
# for read(), two for the selector, three for iteration, two for async for.
# The groups come once the application has shown its line, a pause apart.
FAMILIES = {
    "va": (
        [["routing 6"], ["routing 0", "key key5"], ["key key2", "key key4", "routing 3"], ["key key6", "routing 9"]],
        [
            [KeyEvent(KeyType.ROUTING, 0, 6)],
            [KeyEvent(KeyType.ROUTING, 0, 0), KeyEvent(KeyType.COMMAND, 0, Command.FORWARD)],
            [
                KeyEvent(KeyType.COMMAND, 0, Command.BACKWARD),
                KeyEvent(KeyType.COMMAND, 0, Command.UP),
                KeyEvent(KeyType.ROUTING, 0, 3),
            ],
            [KeyEvent(KeyType.COMMAND, 0, Command.DOWN), KeyEvent(KeyType.ROUTING, 0, 9)],
        ],
    ),
    "he": (
        [["key f1"], ["key f0", "key f20"], ["key f2", "key f3", "key f8"], ["key f6", "key f7"]],
        [
            [KeyEvent(KeyType.COMMAND, 0, Command.FORWARD)],
            [KeyEvent(KeyType.COMMAND, 0, Command.BACKWARD)],
            [
                KeyEvent(KeyType.COMMAND, 0, Command.UP),
                KeyEvent(KeyType.COMMAND, 0, Command.DOWN),
                KeyEvent(KeyType.COMMAND, 0, Command.HELP),
            ],
            [KeyEvent(KeyType.COMMAND, 0, Command.RETURN), KeyEvent(KeyType.COMMAND, 0, Command.ESCAPE)],
        ],
    ),
}

PAUSE_MS = 700


@pytest.fixture(params=sorted(FAMILIES))
def family(request: pytest.FixtureRequest, sandbox: Sandbox) -> Iterator[tuple[str, Path]]:
    code = request.param
    if not SIM.exists() or not display_plugin(code).exists():
        pytest.skip(f"{SIM} or the {code} plug-in is not built")
    groups, _ = FAMILIES[code]
    lines = ["expect-refreshes 2 10000"]
    for group in groups:
        lines += [f"wait {PAUSE_MS}"] + group
    lines.append("wait 3000")
    script = sandbox.path / "keys.script"
    script.write_text("\n".join(lines) + "\n")
    link = sandbox.path / "LINK"
    sim = subprocess.Popen(
        [str(SIM), code, "--link", str(link), "--script", str(script)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    try:
        deadline = time.monotonic() + 5
        while not link.is_symlink() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert link.is_symlink(), sim.stderr
        yield code, link
    finally:
        sim.kill()
        sim.wait()


def test_every_key_through_read_the_selector_iteration_and_async_for(family) -> None:
    code, link = family
    expected = FAMILIES[code][1]
    with taktilo.Display(device=str(link), driver=code) as display:
        display.show("ready")

        # read() sleeps until the key comes.
        start = time.monotonic()
        assert display.read(timeout=5) == expected[0][0]
        assert time.monotonic() - start >= PAUSE_MS / 1000 - 0.2

        # The descriptor polls readable once the keys are there.
        keys: list[KeyEvent] = []
        with selectors.DefaultSelector() as selector:
            selector.register(display, selectors.EVENT_READ)
            deadline = time.monotonic() + 5
            while len(keys) < len(expected[1]) and time.monotonic() < deadline:
                if selector.select(timeout=1):
                    keys.extend(display.pending())
        assert keys == expected[1]

        assert list(itertools.islice(display, len(expected[2]))) == expected[2]

        async def collect() -> list[KeyEvent]:
            got: list[KeyEvent] = []
            async for key in display.keys():
                got.append(key)
                if len(got) == len(expected[3]):
                    break
            return got

        assert asyncio.run(asyncio.wait_for(collect(), 5)) == expected[3]
        assert display.read(timeout=0.2) == KeyEvent(KeyType.NONE)
