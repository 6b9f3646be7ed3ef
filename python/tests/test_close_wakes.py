"""close() from one thread ends the waits of every other thread and task:
read() raises the class's error, ``for key in device``, ``for key in
device.keys()`` and ``async for key in device.keys()`` end; with a driver that gives a descriptor (EuroBraille
on a pseudo-terminal) and with the None drivers, which give none."""

from __future__ import annotations

import asyncio
import threading
import time
from typing import Callable, Iterator

import pytest

import taktilo
from conftest import KEYBOARD_LIBRARY, Sandbox, display_plugin, needs_built
from test_serial_display import EuroBrailleDisplay


def open_eu(sandbox: Sandbox) -> tuple[taktilo.Device, Callable[[], None]]:
    device = EuroBrailleDisplay()
    sandbox.display_config(f"braille-driver eu\nbraille-device {device.path}\n")
    shown = taktilo.Display().open()
    shown.read(timeout=0.1)  # what the display answered to the banner
    return shown, device.close


def open_none_display(sandbox: Sandbox) -> tuple[taktilo.Device, Callable[[], None]]:
    sandbox.display_config("braille-driver no\nbraille-device /dev/null\n")
    return taktilo.Display().open(), lambda: None


def open_none_keyboard(sandbox: Sandbox) -> tuple[taktilo.Device, Callable[[], None]]:
    sandbox.board_config("board-driver no\nboard-device /dev/null\n")
    return taktilo.Keyboard().open(), lambda: None


CASES = [
    pytest.param(open_eu, "display", marks=needs_built(display_plugin("eu")), id="eu display"),
    pytest.param(open_none_display, "display", id="None display"),
    pytest.param(open_none_keyboard, "keyboard", marks=needs_built(KEYBOARD_LIBRARY), id="None keyboard"),
]


@pytest.mark.parametrize("opener, kind", CASES)
def test_close_ends_every_wait(sandbox: Sandbox, opener, kind: str) -> None:
    device, done = opener(sandbox)
    outcomes: dict[str, str] = {}

    def record(name: str, body: Callable[[], str]) -> threading.Thread:
        def run() -> None:
            try:
                outcomes[name] = body()
            except taktilo.TaktiloError as error:
                outcomes[name] = f"{type(error).__name__}: {error}"

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread

    def read() -> str:
        return f"returned {device.read()!r}"

    def iterate() -> str:
        return f"ended after {sum(1 for _ in device)} keys"

    def iterate_keys() -> str:
        return f"ended after {sum(1 for _ in device.keys())} keys"

    def in_loop() -> str:
        async def collect() -> int:
            return len([key async for key in device.keys()])

        return f"ended after {asyncio.run(collect())} keys"

    threads = [record("read", read), record("for", iterate), record("for keys()", iterate_keys),
               record("async for", in_loop)]
    try:
        time.sleep(0.3)  # every one of them is waiting now
        assert not outcomes
        device.close()
        deadline = time.monotonic() + 5  # ample on a loaded machine; they end within milliseconds
        for thread in threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        error = "DisplayError" if kind == "display" else "KeyboardError"
        assert outcomes == {
            "read": f"{error}: the {kind} was closed",
            "for": "ended after 0 keys",
            "for keys()": "ended after 0 keys",
            "async for": "ended after 0 keys",
        }
        with pytest.raises(taktilo.TaktiloError, match=f"the {kind} is not open"):
            device.read(timeout=0)
        assert list(device) == []
    finally:
        device.close()
        done()
