"""A serial display through the package: the EuroBraille driver against a
pseudo-terminal that answers like the display."""

from __future__ import annotations

import os
import select
import threading
import time
import tty
from pathlib import Path
from typing import Callable, Iterator

import pytest

import taktilo
from taktilo import Command, KeyEvent, KeyType
from conftest import BUILTIN_TABLE, Sandbox, display_plugin, needs_built

pytestmark = needs_built(display_plugin("eu"))

SOH, EOT, ACK, DLE, NAK = 0x01, 0x04, 0x06, 0x10, 0x15
CONTROL = {SOH, EOT, ACK, DLE, NAK}
IDENTITY_REQUEST = bytes([0x02]) + b"SI" + bytes([0x03]) + b"MP7"
CELLS = 40


def escaped(data: bytes) -> bytes:
    out = bytearray()
    for byte in data:
        if byte in CONTROL:
            out.append(DLE)
        out.append(byte)
    return bytes(out)


def packet(payload: bytes, counter: int) -> bytes:
    """A packet as it goes on the line: SOH, escaped payload, the counter
    unescaped, the escaped XOR of payload and counter, EOT."""
    check = counter
    for byte in payload:
        check ^= byte
    return bytes([SOH]) + escaped(payload) + bytes([counter]) + escaped(bytes([check])) + bytes([EOT])


def refresh(text: bytes, dots: bytes) -> bytes:
    """The payload of a refresh: the characters, then the dot patterns."""
    assert len(text) == len(dots) == CELLS
    return bytes([CELLS + 2]) + b"DL" + text + bytes([CELLS + 2]) + b"DP" + dots


def dots_of(text: bytes) -> bytes:
    return bytes(BUILTIN_TABLE[c] for c in text)


class EuroBrailleDisplay:
    """The display end of a pseudo-terminal: records what the driver writes
    and answers the identity request with a 40-cell identity."""

    def __init__(self) -> None:
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.identity_requests = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._body: bytearray | None = None
        self._escape = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue
            with self._lock:
                self.received += data
            for byte in data:
                self._take(byte)

    def _take(self, byte: int) -> None:
        if self._body is None:
            if byte == SOH:
                self._body = bytearray()
            return
        if self._escape:
            self._escape = False
            self._body.append(byte)
        elif byte == DLE:
            self._escape = True
        elif byte == EOT:
            body, self._body = bytes(self._body), None
            if body[:-2] == IDENTITY_REQUEST:
                self.identity_requests += 1
                self.send(packet(bytes([5]) + b"SIxy4", 0x80))
        else:
            self._body.append(byte)

    def send(self, data: bytes) -> None:
        os.write(self.master, data)

    def stream(self) -> bytes:
        with self._lock:
            return bytes(self.received)

    def wait_for(self, predicate: Callable[[bytes], bool], timeout: float = 10.0) -> bytes:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.stream()
            if predicate(data):
                return data
            time.sleep(0.01)
        return self.stream()

    def close(self) -> None:
        self._stop.set()
        self._thread.join(timeout=5)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def device() -> Iterator[EuroBrailleDisplay]:
    display = EuroBrailleDisplay()
    yield display
    display.close()


def read_keys(display: taktilo.Display, count: int, timeout: float = 10.0) -> list[KeyEvent]:
    keys: list[KeyEvent] = []
    deadline = time.monotonic() + timeout
    while len(keys) < count and time.monotonic() < deadline:
        key = display.read(timeout=max(0.0, deadline - time.monotonic()))
        if key:
            keys.append(key)
    return keys


def test_refresh_bytes_and_keys(sandbox: Sandbox, device: EuroBrailleDisplay) -> None:
    sandbox.display_config(f"braille-driver eu\nbraille-device {device.path}\n")
    with taktilo.Display() as display:
        assert display.summary == f"libtaktilo {taktilo.__version__} with EuroBraille backend / 1 rows of 40 cells"
        assert display.size == CELLS
        assert device.identity_requests == 1

        # The identity request (first packet: counter 0x7F), the driver's ACK
        # of the identity answer, then the version text (counter 0x80).
        version = f"libtaktilo {taktilo.__version__}".encode().ljust(CELLS)
        start = (packet(IDENTITY_REQUEST, 0x7F) + bytes([ACK])
                 + packet(refresh(version, dots_of(version)), 0x80))
        assert device.wait_for(lambda s: len(s) >= len(start)) == start

        # A refresh through show(): DLE before control bytes in the text (0x10)
        # and in the dots (a = 0x01).
        text = b"ab\x10c".ljust(CELLS)
        display.show("ab\x10c")
        expected = start + packet(refresh(text, dots_of(text)), 0x81)
        assert device.wait_for(lambda s: len(s) >= len(expected)) == expected

        # filter() then render(): dots 7 and 8 added to the first cell only.
        display.filter(0xC0, 0)
        display.render()
        dots = bytearray(dots_of(text))
        dots[0] |= 0xC0
        expected += packet(refresh(text, bytes(dots)), 0x82)
        assert device.wait_for(lambda s: len(s) >= len(expected)) == expected

        # One packet of key reports: two chords (dots 1; all eight dots), one
        # report that is no key (first data byte 0x40), a routing key on
        # cell 5, and three function keys.
        keys = (bytes([4]) + b"KB" + bytes([0x01, 0x00])
                + bytes([4]) + b"KB" + bytes([0x3F, 0x03])
                + bytes([4]) + b"KB" + bytes([0x40, 0x00])
                + bytes([3]) + b"KI" + bytes([5])
                + bytes([3]) + b"KT#"
                + bytes([3]) + b"KTE"
                + bytes([3]) + b"KTM")
        device.send(packet(keys, 0x85))
        events = read_keys(display, 6)
        assert events == [
            KeyEvent(KeyType.DOTS, 0x01, ord("a")),
            KeyEvent(KeyType.DOTS, 0xFF, 0xDB),
            KeyEvent(KeyType.ROUTING, 0, 4),
            KeyEvent(KeyType.COMMAND, 0, 13),
            KeyEvent(KeyType.COMMAND, 0, 401),
            KeyEvent(KeyType.COMMAND, 0, 402),
        ]
        assert events[0].char == "a"
        assert events[2].cell == 4
        assert [e.command for e in events[3:]] == [Command.RETURN, Command.FORWARD, Command.BACKWARD]
        assert display.read(timeout=0) == KeyEvent(KeyType.NONE)
        # The key packet was acknowledged, and nothing else was sent.
        assert device.wait_for(lambda s: len(s) > len(expected)) == expected + bytes([ACK])

        # A packet with a bad checksum gives no key and is refused (NAK, reason 1).
        bad = bytearray(packet(bytes([3]) + b"KI" + bytes([2]), 0x86))
        bad[-2] ^= 0xFF
        device.send(bytes(bad))
        assert read_keys(display, 1, timeout=0.5) == []
        expected += bytes([ACK, NAK, 0x01])
        assert device.wait_for(lambda s: len(s) >= len(expected)) == expected


def test_driver_failure_reaches_the_exception(sandbox: Sandbox, tmp_path: Path) -> None:
    missing = tmp_path / "no-such-tty"
    sandbox.display_config(f"braille-driver eu\nbraille-device {missing}\n")
    with pytest.raises(taktilo.DisplayError) as raised:
        taktilo.Display().open()
    # The driver's reason, cut to the library's 99 characters.
    expected = f"Braille driver initialization failed: Port open failed dev: {missing}: No such file or directory"
    assert raised.value.message == expected  # whole, not cut at 99
