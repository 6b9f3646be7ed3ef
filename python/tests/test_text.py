"""Text encoding and Unicode braille: no library needed."""

from __future__ import annotations

import pytest

import taktilo


@pytest.mark.parametrize(
    "text, expected",
    [
        ("abc", b"abc"),
        ("caf\u00e9 \u00ff\x00", b"caf\xe9 \xff\x00"),
        (b"\x80\xfe", b"\x80\xfe"),
        (bytearray(b"xy"), b"xy"),
        (memoryview(b"z\x10"), b"z\x10"),
        ("", b""),
    ],
)
def test_encode_text(text: taktilo.TextLike, expected: bytes) -> None:
    encoded = taktilo.encode_text(text)
    assert type(encoded) is bytes
    assert encoded == expected


def test_encode_text_names_the_character_outside_latin1() -> None:
    with pytest.raises(ValueError) as raised:
        taktilo.encode_text("ab\u20acd")
    message = str(raised.value)
    assert "'\u20ac'" in message
    assert "U+20AC" in message
    assert "index 2" in message
    assert "Latin-1" in message


def test_encode_text_refuses_other_types() -> None:
    with pytest.raises(TypeError, match="str or bytes"):
        taktilo.encode_text(42)  # type: ignore[arg-type]


def test_cells_to_unicode() -> None:
    assert taktilo.cells_to_unicode(b"\x00\x01\x07\x3f\xc0\xff") == "\u2800\u2801\u2807\u283f\u28c0\u28ff"
    assert taktilo.cells_to_unicode([0x41, 0x13]) == "\u2841\u2813"
    assert taktilo.cells_to_unicode(b"") == ""


@pytest.mark.parametrize("bad", [[0x100], [-1], [1, 2, 256]])
def test_cells_to_unicode_refuses_non_dots(bad: list[int]) -> None:
    with pytest.raises(ValueError, match="not a dots byte"):
        taktilo.cells_to_unicode(bad)
