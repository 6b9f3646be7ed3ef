"""The braille display: libtaktilo-7.

The library holds one open display per process; so does this module. A
:class:`Display` opens it on ``with`` (or :meth:`Display.open`) and closes
it at the end of the block. The library reads its configuration when the
display is opened: ``libtaktilo.conf`` in the configuration directory it was
built with, then ``./braille/libtaktilo.conf`` relative to the current
directory, then the file named by ``TAKTILO_CONFIG``, with the items ``braille-driver``, ``braille-device``,
``dot-translation`` and ``literary-table`` (contracted braille).

The translation functions (:func:`use_table`, :func:`ascii_to_braille`,
:func:`braille_to_ascii`, :func:`translate`) work at any time, also with no
display open.
"""

from __future__ import annotations

import ctypes
import enum
import os
import re
from dataclasses import dataclass, field
from typing import Callable, Iterator, Optional, Union

from . import _library
from ._device import _CLOSED, Device, Keys, State
from ._library import LOCK, decode_message
from .errors import DisplayError
from .text import TextLike, encode_text, encode_utf8

__all__ = [
    "KeyType",
    "Command",
    "CHORD_BASE",
    "KeyEvent",
    "Display",
    "use_table",
    "ascii_to_braille",
    "braille_to_ascii",
    "translate",
    "last_error",
    "library_path",
]

_INT_MAX = 2**31 - 1
_CURSOR_DOTS = 0xC0  # dots 7-8 (TAKTILO_CURSOR_DOTS)
_TYPED_BUFFER = 4096
_TABLE_SIZE = 256


class KeyType(enum.IntEnum):
    """What a key event reports (``KEY_*`` in taktilo.h)."""

    NONE = 0
    """No key was pending."""
    DOTS = 1
    """A braille chord: ``dots`` holds it, ``code`` the character it stands for."""
    ROUTING = 2
    """A cursor routing key: ``code`` is the cell index, from 0."""
    COMMAND = 3
    """A command key: ``code`` is a command code or a chord command (314 + character)."""


class Command(enum.IntEnum):
    """The named command codes of command key events (``CMD_*`` in taktilo.h)."""

    RETURN = 13
    ESCAPE = 27
    UP = 273
    DOWN = 274
    HOME = 278
    END = 279
    HELP = 315
    FORWARD = 401
    BACKWARD = 402
    AUX_1 = 403
    AUX_2 = 404


#: A chord typed as a command arrives as a command event with code
#: ``CHORD_BASE`` + the character of the chord (314 to 569).
CHORD_BASE = 314
_CHORD_LAST = CHORD_BASE + 255


@dataclass(frozen=True)
class KeyEvent:
    """One key from the display, as :meth:`Display.read` returns it.

    ``type`` is a :class:`KeyType`; ``dots`` is the chord of a ``DOTS`` event
    (bit n - 1 = dot n); ``code`` is the character of a chord, the cell index
    of a routing key or the code of a command. A ``NONE`` event carries 0 in
    both. An event is false when it is ``NONE``, so ``while key := d.read():``
    takes every pending key.
    """

    type: KeyType
    dots: int = 0
    code: int = 0
    #: The Unicode code point of a chord (``taktilo_keychar``), set by
    #: :meth:`Display.read`; None in an event made without the library.
    unicode: Optional[int] = field(default=None, compare=False)

    def __bool__(self) -> bool:
        return self.type is not KeyType.NONE

    @property
    def char(self) -> Optional[str]:
        """The character of a chord (``DOTS``) as a one-character str, else None.

        An event from :meth:`Display.read` carries the Unicode character
        that the chord stands for: the 8-bit table's character with these
        dots, else the text table's, else the braille pattern U+2800 + dots.
        An event made without the library (:meth:`from_struct` with the
        record alone) gives the character of ``code``, the reverse
        translation table's entry: ``'\\x00'`` for a chord that no character
        of the table produces.
        """
        if self.type is not KeyType.DOTS:
            return None
        if self.unicode is not None and 0 <= self.unicode <= 0x10FFFF:
            return chr(self.unicode)
        return chr(self.code) if 0 <= self.code <= 0xFF else None

    @property
    def command(self) -> Optional[Command]:
        """The :class:`Command` of a ``COMMAND`` event whose code is a named one, else None.

        Chord commands can share a code with a named command (with the
        built-in table the chord of character 0x01 gives 315, ``HELP``);
        such an event reports the named command.
        """
        if self.type is not KeyType.COMMAND:
            return None
        try:
            return Command(self.code)
        except ValueError:
            return None

    @property
    def chord_char(self) -> Optional[str]:
        """For a ``COMMAND`` event with a code from 314 to 569: the chord's character."""
        if self.type is KeyType.COMMAND and CHORD_BASE <= self.code <= _CHORD_LAST:
            return chr(self.code - CHORD_BASE)
        return None

    @property
    def cell(self) -> Optional[int]:
        """The cell index (from 0) of a ``ROUTING`` event, else None."""
        return self.code if self.type is KeyType.ROUTING else None

    @classmethod
    def from_struct(cls, raw: _library.KeyEventStruct, unicode: Optional[int] = None) -> "KeyEvent":
        """The event of a C ``key_event`` record; DisplayError for an unknown type.

        ``unicode`` is the chord's character as ``taktilo_keychar`` gives it.
        """
        try:
            kind = KeyType(raw.type)
        except ValueError:
            raise DisplayError(f"the display driver reported the unknown key type {raw.type}") from None
        if kind is KeyType.NONE:
            return cls(KeyType.NONE)
        # dots means something only for chords; keep 0 elsewhere.
        if kind is KeyType.DOTS:
            return cls(kind, raw.dots, raw.code, unicode)
        return cls(kind, 0, raw.code)


def library_path() -> str:
    """Where libtaktilo-7 was loaded from (loading it now if need be)."""
    return _library.display_library()[1]


def last_error() -> str:
    """The display library's last message, whole (``taktilo_geterrorfull()``;
    ``taktilo_geterror()`` gives at most its first 99 characters)."""
    lib = _library.display_library()[0]
    with LOCK:
        return decode_message(lib.taktilo_geterrorfull())


def check_config() -> list[str]:
    """Every problem of the display library's configuration files
    (``taktilo_checkconfig``), read as an open would read them without
    opening anything: one "FILE:LINE: message" each (a file that cannot be
    read by its own text). Empty when the configuration is sound."""
    return _library.config_problems(_library.display_library()[0], "taktilo_checkconfig")


def _dots(value: int, what: str = "dots") -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int from 0 to 255")
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{what} must be from 0 to 255, not {value}")
    return value


def _char(value: Union[int, str, bytes], what: str) -> int:
    if isinstance(value, str):
        encoded = encode_text(value)
        if len(encoded) != 1:
            raise ValueError(f"{what} must be one character, not {len(value)}")
        return encoded[0]
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 1:
            raise ValueError(f"{what} must be one byte, not {len(value)}")
        return value[0]
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, a one-character str or one byte")
    return _dots(value, what)


def use_table(path: Union[str, bytes, "os.PathLike[str]", None] = None) -> None:
    """Loads a translation table file (256 bytes: byte x = dots of character x).

    With None the table in force is kept. Either way the reverse table is
    rebuilt. The library itself reports nothing, so the file is checked
    first: OSError when it cannot be read, ValueError when it is shorter than
    256 bytes; the table in force then stays. A relative name is taken from
    the current directory.
    """
    lib = _library.display_library()[0]
    if path is None:
        with LOCK:
            lib.taktilo_usetable(None)
        return
    name = os.fsencode(path)
    with open(name, "rb") as table:
        length = len(table.read(_TABLE_SIZE))
    if length < _TABLE_SIZE:
        raise ValueError(
            f"translation table {os.fsdecode(name)!r} holds {length} bytes, not {_TABLE_SIZE}"
        )
    with LOCK:
        lib.taktilo_usetable(name)


def ascii_to_braille(char: Union[int, str, bytes]) -> int:
    """The dots byte of a character (an int 0 to 255, a one-character str or one byte)."""
    code = _char(char, "char")
    lib = _library.display_library()[0]
    with LOCK:
        return int(lib.taktilo_ascii2braille(code))


def braille_to_ascii(dots: int) -> str:
    """The character of a dots byte in the reverse table, as a one-character str.

    Before the first table load (by :func:`use_table` or an open) every
    result is ``'\\x00'``, as for dots that no character of the table produces.
    """
    value = _dots(dots)
    lib = _library.display_library()[0]
    with LOCK:
        return chr(lib.taktilo_braille2ascii(value))


def translate(text: TextLike) -> bytes:
    """The dots bytes of ``text`` through the translation table, one per character."""
    data = encode_text(text)
    lib = _library.display_library()[0]
    with LOCK:
        return bytes(lib.taktilo_ascii2braille(byte) for byte in data)


def _load() -> ctypes.CDLL:
    return _library.display_library()[0]


class Display(Device):
    """The braille display of the process, opened as a context manager.

    ::

        with taktilo.Display() as display:
            display.show("Hello")
            key = display.read()

    Opening (``taktilo_init``) reads the configuration and opens the
    configured driver; it raises :class:`DisplayError` carrying
    the library's whole error text (``taktilo_geterrorfull()``) when that fails. :attr:`summary` then holds the
    library's text, e.g. "libtaktilo <version> with None backend / 1 rows of 40
    cells". Only one display can be open in a process at a time. Every
    method but the translation ones needs the display open, and raises
    :class:`DisplayError` otherwise.

    ``Display(device="/dev/ttyUSB0", driver="eu")`` chooses the device and the
    driver in place of the configuration's: they reach the library through
    ``taktilo_configure`` for this open only, after every configuration file;
    ``literary_table="en-ueb-g2.ctb"`` (a liblouis table list) likewise
    replaces the configuration's ``literary-table``, for contracted braille:
    :meth:`show` goes through it and chords come back as text from
    :meth:`typed`.
    """

    _KIND = "display"
    _ERROR = DisplayError
    _LOAD = staticmethod(_load)
    _INIT = "taktilo_init"
    _CONFIGURE = "taktilo_configure"
    _ITEM_PREFIX = "braille"
    _CLOSE = "taktilo_close"
    _GETERROR = "taktilo_geterrorfull"
    _STATE = "taktilo_state"

    def __init__(
        self,
        device: Optional[str] = None,
        driver: Optional[str] = None,
        on_state_change: Optional[Callable[[State], None]] = None,
        *,
        literary_table: Optional[str] = None,
    ) -> None:
        super().__init__(device, driver, on_state_change)
        if literary_table is not None and (
            not isinstance(literary_table, str) or not re.fullmatch(r"[^\s#]+", literary_table)
        ):
            raise ValueError(f"literary_table must be one word without spaces or '#', not {literary_table!r}")
        self._literary_table = literary_table

    def _extra_items(self) -> list[tuple[str, str]]:
        if self._literary_table is None:
            return []
        return [("literary-table", self._literary_table)]

    use_table = staticmethod(use_table)
    ascii_to_braille = staticmethod(ascii_to_braille)
    braille_to_ascii = staticmethod(braille_to_ascii)
    translate = staticmethod(translate)
    last_error = staticmethod(last_error)
    check_config = staticmethod(check_config)

    # ---- showing ----------------------------------------------------------

    @property
    def size(self) -> int:
        """The width of the display in cells (``taktilo_size``)."""
        with LOCK:
            lib = self._opened()
            return int(lib.taktilo_size())

    def write(self, text: TextLike) -> int:
        """Puts ``text`` into the cells, spaces after it, and translates it into dots.

        A str may hold any character: it goes through the library's UTF-8
        path (``taktilo_writeutf8``), one cell per character: braille
        patterns (U+2800 to U+28FF) are their dots, U+0000 to U+00FF go
        through the translation table, other characters through the
        configured ``text-table``; a character no table knows shows all
        eight dots. bytes go through the 8-bit table, one cell per byte.
        Sends nothing (see :meth:`render`). Text beyond the last cell is
        ignored; NUL characters are cells like any other. Dots added by
        :meth:`filter` before are replaced. Returns the number of cells the
        text takes, also those past the last cell.
        """
        if isinstance(text, str):
            data = encode_utf8(text)
            with LOCK:
                lib = self._opened()
                return int(lib.taktilo_writeutf8(data, min(len(data), _INT_MAX)))
        data = encode_text(text)
        with LOCK:
            lib = self._opened()
            lib.taktilo_write(data, min(len(data), _INT_MAX))
        return len(data)

    def filter(self, dots: int, position: int) -> None:
        """Adds ``dots`` (0 to 255) to the cell at ``position`` (from 0); sends nothing.

        A position outside the display changes nothing.
        """
        value = _dots(dots)
        if isinstance(position, bool) or not isinstance(position, int):
            raise TypeError("position must be an int")
        with LOCK:
            lib = self._opened()
            if not -_INT_MAX <= position <= _INT_MAX:
                return  # outside every display, as the library treats it
            lib.taktilo_filter(value, position)

    def render(self) -> None:
        """Sends the cells' dots to the display (``taktilo_render``)."""
        with LOCK:
            lib = self._opened()
            lib.taktilo_render()

    def show(self, text: TextLike, cursor: Optional[int] = None) -> int:
        """Shows a line with its cursor; returns the number of cells of the whole line.

        A str goes through ``taktilo_showtext``: through the literary table
        when one is configured (contracted braille), else in computer
        braille, one cell per character as :meth:`write` puts it. ``cursor``
        is the offset of a character (from 0), whose cell gets dots 7-8;
        None marks nothing, an offset at or past the end marks the cell
        after the line. A line wider than the display shows the window with
        the cursor; :meth:`pan` moves it, :meth:`offset` maps a routing key
        back to the text. DisplayError with the library's text for a line of
        more than 65536 characters or a failure of liblouis.

        A str holding a NUL character, and bytes (the 8-bit table, one cell
        per byte), are written as :meth:`write` writes them, the cursor's
        cell marked if it is on the display, and rendered; they are not
        windowed.
        """
        if cursor is not None and (isinstance(cursor, bool) or not isinstance(cursor, int)):
            raise TypeError("cursor must be an int or None")
        if isinstance(text, str) and "\x00" not in text:
            data = encode_utf8(text)
            at = -1 if cursor is None else max(-1, min(cursor, _INT_MAX))
            with LOCK:
                lib = self._opened()
                shown = int(lib.taktilo_showtext(data, at))
                if shown < 0:
                    raise DisplayError(self._message(lib))
                return shown
        taken = self.write(text)
        if cursor is not None and cursor >= 0:
            self.filter(_CURSOR_DOTS, cursor)
        self.render()
        return taken

    def pan(self, direction: int) -> bool:
        """Shows the next window of the line :meth:`show` showed (``direction`` > 0)
        or the one before (< 0); False when there is none that way."""
        if isinstance(direction, bool) or not isinstance(direction, int):
            raise TypeError("direction must be an int")
        with LOCK:
            lib = self._opened()
            return bool(lib.taktilo_pan(max(-1, min(direction, 1))))

    def offset(self, key: Union[KeyEvent, int]) -> Optional[int]:
        """The offset in the text shown of the character a routing key's cell stands for.

        ``key`` is a ``ROUTING`` :class:`KeyEvent` or a cell index. The
        cells of a contraction give its first character, the cell after the
        line the length of the text; None for any other cell (or event).
        """
        if isinstance(key, KeyEvent):
            if key.type is not KeyType.ROUTING:
                return None
            cell = key.code
        elif isinstance(key, bool) or not isinstance(key, int):
            raise TypeError("key must be a KeyEvent or a cell index")
        else:
            cell = key
        with LOCK:
            lib = self._opened()
            if not 0 <= cell <= _INT_MAX:
                return None
            value = int(lib.taktilo_textoffset(cell))
        return value if value >= 0 else None

    def typed(self) -> str:
        """The text typed on the display since the last call ('' for none).

        Keys read through :meth:`read` (or the iterators) are also typed
        text: with a literary table, chords are back-translated a word at a
        time (the space bar or any other key ends a word; dot 7 alone takes
        back the last pending cell, or is ``'\\b'`` with none pending; a
        cell the table cannot translate is its braille pattern); without
        one, each chord is its character at once.
        """
        buffer = ctypes.create_string_buffer(_TYPED_BUFFER)
        parts = []
        with LOCK:
            lib = self._opened()
            while True:
                n = int(lib.taktilo_typed(buffer, _TYPED_BUFFER))
                if n <= 0:
                    break
                parts.append(buffer.raw[:n])
        return b"".join(parts).decode("utf-8", "replace")

    # ---- keys -------------------------------------------------------------

    def _read_key(self) -> Optional[KeyEvent]:
        with LOCK:
            lib = self._opened()
            raw = lib.taktilo_read()
            unicode = int(lib.taktilo_keychar(raw)) if raw.type == KeyType.DOTS else None
        key = KeyEvent.from_struct(raw, unicode)
        return key if key else None

    def _descriptor(self) -> int:
        with LOCK:
            lib = self._opened()
            return int(lib.taktilo_descriptor())

    def read(self, timeout: Optional[float] = None) -> KeyEvent:
        """The next key; a ``KeyType.NONE`` event when ``timeout`` seconds pass first.

        With the default None it waits until a key comes; ``timeout=0`` does
        not wait. ValueError for a negative timeout. The wait does not hold
        the library: other threads may show text meanwhile. DisplayError
        when the display is not open, and when another thread closes it
        during the wait ("the display was closed").
        """
        was_open = self.is_open
        key = self._wait(timeout)
        if key is _CLOSED:
            raise self._closed_while_waiting() if was_open else self._not_open()
        return key if key is not None else KeyEvent(KeyType.NONE)

    def __iter__(self) -> Iterator[KeyEvent]:
        """Every key, waiting for each, until the display is closed (also by
        another thread during the wait)."""
        return self._every_key()

    def keys(self) -> "Keys[KeyEvent]":
        """Every key, waiting for each, until the display is closed:
        ``for key in display.keys()`` waits as ``for key in display`` does,
        ``async for key in display.keys()`` through the running event loop.

        Earlier, the ``for`` form took only the keys pending then and
        stopped; code that drains the pending keys that way now waits for
        the next key instead: :meth:`pending` is the call for that.
        """
        return Keys(self)

    def pending(self) -> Iterator[KeyEvent]:
        """The keys pending now, without waiting: the iteration stops at the
        first moment none is (``for key in display.pending()``)."""
        return self._pending_keys()
