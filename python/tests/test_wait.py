"""Waiting for keys through the package: read() with a timeout, fileno()
for selectors, iteration, and ``async for`` through the event loop, with
the EuroBraille driver on a pseudo-terminal and with the None drivers."""

from __future__ import annotations

import asyncio
import io
import itertools
import selectors
import threading
import time
from typing import Iterator

import pytest

import taktilo
from taktilo import KeyEvent, KeyType
from conftest import Sandbox
from test_serial_display import EuroBrailleDisplay, packet, pytestmark  # noqa: F401

NONE = KeyEvent(KeyType.NONE)
_counters = itertools.count(0x81)


def routing(cell: int) -> bytes:
    """A key packet with the routing key over cell ``cell`` (the display counts from 1)."""
    return packet(bytes([3]) + b"KI" + bytes([cell + 1]), next(_counters))


def later(seconds: float, action) -> threading.Timer:
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


@pytest.fixture
def display(sandbox: Sandbox) -> Iterator[tuple[taktilo.Display, EuroBrailleDisplay]]:
    device = EuroBrailleDisplay()
    sandbox.display_config(f"braille-driver eu\nbraille-device {device.path}\n")
    try:
        with taktilo.Display() as opened:
            opened.read(timeout=0.1)  # what the display answered to the banner
            yield opened, device
    finally:
        device.close()


def test_read_waits_for_the_key_and_times_out(display) -> None:
    shown, device = display
    for timeout in (None, 5.0):
        start = time.monotonic()
        timer = later(0.2, lambda: device.send(routing(6)))
        key = shown.read(timeout=timeout)
        took = time.monotonic() - start
        timer.join()
        assert key == KeyEvent(KeyType.ROUTING, 0, 6)
        assert 0.19 <= took < 2.5
    for timeout in (0, 0.25):
        start = time.monotonic()
        assert shown.read(timeout=timeout) == NONE
        assert timeout - 0.001 <= time.monotonic() - start < timeout + 1.0
    with pytest.raises(ValueError):
        shown.read(timeout=-1)


def test_fileno_in_a_selector_then_read_until_none(display) -> None:
    shown, device = display
    fd = shown.fileno()
    assert fd >= 0
    with selectors.DefaultSelector() as selector:
        selector.register(shown, selectors.EVENT_READ)
        assert selector.select(timeout=0.05) == []
        device.send(routing(0) + routing(39))
        keys: list[KeyEvent] = []
        deadline = time.monotonic() + 3
        while len(keys) < 2 and time.monotonic() < deadline:
            if selector.select(timeout=1):
                keys.extend(shown.pending())
        assert [k.cell for k in keys] == [0, 39]
        assert selector.select(timeout=0.05) == []
    assert shown.fileno() == fd


@pytest.mark.parametrize("form", ["display", "display.keys()"])
def test_iteration_waits_for_each_key(display, form: str) -> None:
    shown, device = display
    keys = shown if form == "display" else shown.keys()
    timer = later(0.1, lambda: [device.send(routing(c)) for c in (1, 2, 3)])
    cells = [key.cell for key in itertools.islice(keys, 3)]
    timer.join()
    assert cells == [1, 2, 3]


def test_pending_takes_the_keys_there_now_without_waiting(display) -> None:
    shown, device = display
    assert list(shown.pending()) == []
    device.send(routing(4) + routing(5))
    with selectors.DefaultSelector() as selector:
        selector.register(shown, selectors.EVENT_READ)
        assert selector.select(timeout=3)
    time.sleep(0.05)  # both reports in
    assert [key.cell for key in shown.pending()] == [4, 5]
    start = time.monotonic()
    assert list(shown.pending()) == []
    assert time.monotonic() - start < 0.5


def test_async_for_takes_keys_through_the_event_loop(display) -> None:
    shown, device = display

    async def collect() -> list[int]:
        loop = asyncio.get_running_loop()
        for i, cell in enumerate((9, 8, 7)):
            loop.call_later(0.1 + 0.1 * i, device.send, routing(cell))
        cells = []
        async for key in shown.keys():
            cells.append(key.cell)
            if len(cells) == 3:
                break
        return cells

    start = time.monotonic()
    threads = threading.active_count()
    assert asyncio.run(asyncio.wait_for(collect(), 5)) == [9, 8, 7]
    assert time.monotonic() - start >= 0.29
    assert threading.active_count() == threads  # no thread polled for it


def test_the_none_drivers_have_no_descriptor_and_wait_out_their_time(sandbox: Sandbox) -> None:
    sandbox.display_config("braille-driver no\n")
    sandbox.board_config("board-driver no\n")
    with taktilo.Display() as shown, taktilo.Keyboard() as board:
        for device, nothing in ((shown, NONE), (board, None)):
            with pytest.raises(io.UnsupportedOperation):
                device.fileno()
            start = time.monotonic()
            assert device.read(timeout=0.2) == nothing
            assert 0.199 <= time.monotonic() - start < 1.2
            assert list(device.pending()) == []
            with pytest.raises(ValueError):
                device.read(timeout=-0.5)

            async def first():
                async for key in device.keys():
                    return key

            with pytest.raises(asyncio.TimeoutError):
                asyncio.run(asyncio.wait_for(first(), 0.2))


def test_state_callback_and_keys_go_on_across_a_reconnection(sandbox: Sandbox) -> None:
    link = sandbox.path / "ttyLine"
    device = EuroBrailleDisplay()
    link.symlink_to(device.path)
    sandbox.display_config(f"braille-driver eu\nbraille-device {link}\n")
    states: list[taktilo.State] = []
    shown = taktilo.Display(on_state_change=states.append)
    assert shown.state is taktilo.State.CLOSED
    devices = [device]

    def unplug() -> None:
        link.unlink()
        devices[0].close()

    def plug_in_again() -> None:
        devices[0] = EuroBrailleDisplay()
        link.symlink_to(devices[0].path)

    async def collect() -> list[int]:
        loop = asyncio.get_running_loop()
        loop.call_later(0.2, lambda: devices[0].send(routing(1)))
        loop.call_later(0.5, unplug)
        loop.call_later(2.0, plug_in_again)
        loop.call_later(4.5, lambda: devices[0].send(routing(2)))
        cells = []
        async for key in shown.keys():
            cells.append(key.cell)
            if len(cells) == 2:
                break
        return cells

    try:
        with shown:
            assert shown.state is taktilo.State.CONNECTED
            assert asyncio.run(asyncio.wait_for(collect(), 10)) == [1, 2]
            assert shown.state is taktilo.State.CONNECTED
    finally:
        devices[0].close()
    # Gone (and maybe reconnecting meanwhile), then connected again, then closed.
    assert states[0] is taktilo.State.CONNECTED
    assert states[1] is taktilo.State.GONE
    assert states[-2:] == [taktilo.State.CONNECTED, taktilo.State.CLOSED]
    assert set(states[1:-2]) <= {taktilo.State.GONE, taktilo.State.RECONNECTING}
