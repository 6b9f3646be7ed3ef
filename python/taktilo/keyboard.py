"""The braille keyboard: libklavo-1.

Like the display library, the keyboard library holds one open keyboard per
process, and so does this module. It reads ``libklavo.conf`` in the
configuration directory it was built with, then ``./board/libklavo.conf``,
with the items ``board-driver`` and ``board-device``. A key is a byte value
from 0 to 255 exactly as the keyboard sent it; its meaning is the
application's.
"""

from __future__ import annotations

import ctypes
from typing import Iterator, Optional

from . import _library
from ._device import _CLOSED, Device, Keys
from ._library import LOCK, decode_message
from .errors import KeyboardError

__all__ = ["Keyboard", "check_config", "last_error", "library_path"]


def library_path() -> str:
    """Where libklavo-1 was loaded from (loading it now if need be)."""
    return _library.keyboard_library()[1]


def last_error() -> str:
    """The keyboard library's last message, whole (``klavo_geterrorfull()``;
    ``klavo_geterror()`` gives at most its first 99 characters)."""
    lib = _library.keyboard_library()[0]
    with LOCK:
        return decode_message(lib.klavo_geterrorfull())


def check_config() -> list[str]:
    """Every problem of the keyboard library's configuration files
    (``klavo_checkconfig``): one "FILE:LINE: message" each. Empty when the
    configuration is sound."""
    return _library.config_problems(_library.keyboard_library()[0], "klavo_checkconfig")


def _load() -> ctypes.CDLL:
    return _library.keyboard_library()[0]


class Keyboard(Device):
    """The braille keyboard of the process, opened as a context manager.

    ::

        with taktilo.Keyboard() as board:
            key = board.read(timeout=1)   # an int 0..255, or None after a second

    Opening (``klavo_init``) raises :class:`KeyboardError` carrying
    the library's whole error text (``klavo_geterrorfull()``) when it fails; :attr:`summary` then holds the
    library's text, e.g. "libklavo <version> with Fake backend / 16 rows of 16
    cells". Only one keyboard can be open in a process at a time; it can be
    open beside a :class:`~taktilo.Display`.
    """

    _KIND = "keyboard"
    _ERROR = KeyboardError
    _LOAD = staticmethod(_load)
    _INIT = "klavo_init"
    _CONFIGURE = "klavo_configure"
    _ITEM_PREFIX = "board"
    _CLOSE = "klavo_close"
    _GETERROR = "klavo_geterrorfull"
    _STATE = "klavo_state"

    last_error = staticmethod(last_error)
    check_config = staticmethod(check_config)

    @property
    def size(self) -> int:
        """The number of cells per row of the keyboard (``klavo_size``)."""
        with LOCK:
            lib = self._opened()
            return int(lib.klavo_size())

    def _read_key(self) -> Optional[int]:
        with LOCK:
            lib = self._opened()
            key = int(lib.klavo_read())
        return key if 0 <= key <= 0xFF else None

    def _descriptor(self) -> int:
        with LOCK:
            lib = self._opened()
            return int(lib.klavo_descriptor())

    def read(self, timeout: Optional[float] = None) -> Optional[int]:
        """The next key byte (0 to 255); None when ``timeout`` seconds pass first.

        With the default None it waits until a byte comes; ``timeout=0`` does
        not wait. ValueError for a negative timeout. KeyboardError when the
        keyboard is not open, and when another thread closes it during the
        wait ("the keyboard was closed").
        """
        was_open = self.is_open
        key = self._wait(timeout)
        if key is _CLOSED:
            raise self._closed_while_waiting() if was_open else self._not_open()
        return key

    def __iter__(self) -> Iterator[int]:
        """Every key byte, waiting for each, until the keyboard is closed
        (also by another thread during the wait)."""
        return self._every_key()

    def keys(self) -> "Keys[int]":
        """Every key byte, waiting for each, until the keyboard is closed:
        ``for`` waits as ``for byte in board`` does, ``async for`` through
        the running event loop. As for :meth:`Display.keys
        <taktilo.Display.keys>`, the ``for`` form no longer stops when none
        is pending: :meth:`pending` does that.
        """
        return Keys(self)

    def pending(self) -> Iterator[int]:
        """The key bytes pending now, without waiting: the iteration stops
        at the first moment none is."""
        return self._pending_keys()
