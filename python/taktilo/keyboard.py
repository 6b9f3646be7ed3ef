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
from types import TracebackType
from typing import Iterator, Optional, Type

from . import _library
from ._library import LOCK, decode_message
from .errors import KeyboardError

__all__ = ["Keyboard", "last_error", "library_path"]


def library_path() -> str:
    """Where libklavo-1 was loaded from (loading it now if need be)."""
    return _library.keyboard_library()[1]


def last_error() -> str:
    """The keyboard library's last message (``klavo_geterror()``)."""
    lib = _library.keyboard_library()[0]
    with LOCK:
        return decode_message(lib.klavo_geterror())


# The keyboard that is open in this process, if any: the library has one.
_current: Optional["Keyboard"] = None


class Keyboard:
    """The braille keyboard of the process, opened as a context manager.

    ::

        with taktilo.Keyboard() as board:
            key = board.read()   # an int 0..255, or None

    Opening raises :class:`KeyboardError` with the library's text when it
    fails. Only one keyboard can be open in a process at a time; it can be
    open beside a :class:`~taktilo.Display`.
    """

    last_error = staticmethod(last_error)

    def __init__(self) -> None:
        self._open = False
        self._summary = ""

    def open(self) -> "Keyboard":
        """Opens the keyboard (``klavo_init``); returns the keyboard itself.

        Raises :class:`KeyboardError` carrying ``klavo_geterror()`` when the
        library fails, or when a keyboard is already open in this process.
        """
        global _current
        lib = _library.keyboard_library()[0]
        with LOCK:
            if _current is not None:
                raise KeyboardError("a keyboard is already open in this process")
            if not lib.klavo_init():
                raise KeyboardError(decode_message(lib.klavo_geterror()))
            self._open = True
            self._summary = decode_message(lib.klavo_geterror())
            _current = self
        return self

    def close(self) -> None:
        """Closes the keyboard (``klavo_close``); nothing when it is not open.

        The keyboard counts as closed afterwards even when the library reports
        a failure, which raises :class:`KeyboardError` with its text.
        """
        global _current
        if not self._open:
            return
        lib = _library.keyboard_library()[0]
        with LOCK:
            self._open = False
            _current = None
            if not lib.klavo_close():
                raise KeyboardError(decode_message(lib.klavo_geterror()))

    def __enter__(self) -> "Keyboard":
        """Opens the keyboard unless :meth:`open` already did; closed on exit."""
        return self if self._open else self.open()

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        """Whether this keyboard is open."""
        return self._open

    @property
    def summary(self) -> str:
        """The library's text after the open, e.g. "libklavo 0.9.7 with Fake
        backend / 16 rows of 16 cells"; empty before the first open."""
        return self._summary

    def _opened(self) -> ctypes.CDLL:
        if not self._open:
            raise KeyboardError("the keyboard is not open")
        return _library.keyboard_library()[0]

    @property
    def size(self) -> int:
        """The number of cells per row of the keyboard (``klavo_size``)."""
        lib = self._opened()
        with LOCK:
            return int(lib.klavo_size())

    def read(self) -> Optional[int]:
        """One pending key byte (0 to 255), or None at once when there is none."""
        lib = self._opened()
        with LOCK:
            key = int(lib.klavo_read())
        return key if 0 <= key <= 0xFF else None

    def keys(self) -> Iterator[int]:
        """Every key byte pending now, until there is none; does not wait."""
        while True:
            key = self.read()
            if key is None:
                return
            yield key
