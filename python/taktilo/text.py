"""Text and cells: the 8-bit character set and Unicode braille."""

from __future__ import annotations

from typing import Iterable, Union

__all__ = ["TextLike", "encode_text", "encode_utf8", "cells_to_unicode", "UNICODE_BRAILLE_BASE"]

#: What the text functions accept: bytes in the libraries' 8-bit character
#: set, or str. :meth:`Display.write` and :meth:`Display.show` take a str as
#: UTF-8 (any character); the 8-bit translation functions encode it as Latin-1.
TextLike = Union[str, bytes, bytearray, memoryview]

#: U+2800 BRAILLE PATTERN BLANK; a cell's dots byte added to it gives the
#: Unicode character of that cell (bit n - 1 = dot n in both).
UNICODE_BRAILLE_BASE = 0x2800


def encode_text(text: TextLike) -> bytes:
    """``text`` as the bytes that the libraries take.

    bytes-like objects pass unchanged; a str is encoded as Latin-1, one byte
    per character. A character outside Latin-1 raises ValueError naming the
    character and its index; pass bytes to use any other 8-bit encoding.
    """
    if isinstance(text, str):
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError as error:
            char = text[error.start]
            raise ValueError(
                f"character {char!r} (U+{ord(char):04X}) at index {error.start} is not in "
                "the 8-bit character set of the braille libraries (Latin-1); "
                "encode the text to bytes yourself to use another 8-bit character set"
            ) from None
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"text must be str or bytes, not {type(text).__name__}")


def encode_utf8(text: str) -> bytes:
    """``text`` as UTF-8 for the libraries' UTF-8 functions, one cell per character.

    A lone surrogate (which UTF-8 cannot hold) becomes U+FFFD, so that it
    still takes exactly one cell (the unknown cell).
    """
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text).encode("utf-8")


def cells_to_unicode(cells: Iterable[int]) -> str:
    """The Unicode braille characters (U+2800 + dots byte) of ``cells``.

    ``cells`` is a bytes object or any iterable of dots bytes (0 to 255);
    a value outside that range raises ValueError.
    """
    chars = []
    for index, dots in enumerate(cells):
        if not 0 <= dots <= 0xFF:
            raise ValueError(f"cell {index} holds {dots}, not a dots byte (0 to 255)")
        chars.append(chr(UNICODE_BRAILLE_BASE + dots))
    return "".join(chars)
