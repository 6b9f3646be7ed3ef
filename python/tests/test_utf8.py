"""Any str through the UTF-8 path, and the Unicode character of a chord."""

from __future__ import annotations

import pytest

import taktilo
from taktilo import KeyType
from conftest import BUILD_DIR, BUILTIN_TABLE, Sandbox, flush_c_stdout
from test_display import drawing

TEXT_CONFIG = "braille-driver te\nbraille-device /dev/null\n"
UNKNOWN = 0xFF  # all eight dots: a character no table knows


@pytest.mark.parametrize(
    "config, text, cells, taken",
    [
        ("", "\u2801\u2803 \u00e9", bytes([0x01, 0x03, BUILTIN_TABLE[0x20], BUILTIN_TABLE[0xE9]]), 4),
        ("", "\u0100\u03b1", bytes([UNKNOWN, UNKNOWN]), 2),
        ("", "a\udcffb", bytes([BUILTIN_TABLE[0x61], UNKNOWN, BUILTIN_TABLE[0x62]]), 3),
        ("", "a\x00b", bytes([BUILTIN_TABLE[0x61], BUILTIN_TABLE[0x00], BUILTIN_TABLE[0x62]]), 3),
        ("", "\u00fc" * 35, bytes([BUILTIN_TABLE[0xFC]]) * 30, 35),
        # Greek alpha dot 1, beta dots 1-2; a Chinese character is in no table.
        ("text-table el.ctb\n", "\u03b1\u03b2\u4e2d", bytes([0x01, 0x03, UNKNOWN]), 3),
    ],
)
def test_show_any_str(sandbox: Sandbox, capfd: pytest.CaptureFixture[str],
                      config: str, text: str, cells: bytes, taken: int) -> None:
    sandbox.display_config(TEXT_CONFIG + config)
    with taktilo.Display() as display:
        flush_c_stdout()
        capfd.readouterr()
        assert display.show(text) == taken
        flush_c_stdout()
        assert capfd.readouterr().out == drawing(cells + bytes(30 - len(cells)))


def test_bytes_stay_on_the_8_bit_path(sandbox: Sandbox, capfd: pytest.CaptureFixture[str]) -> None:
    sandbox.display_config(TEXT_CONFIG)
    with taktilo.Display() as display:
        flush_c_stdout()
        capfd.readouterr()
        # The two bytes of UTF-8 'é' are two Latin-1 cells here.
        assert display.show("\u00e9".encode("utf-8")) == 2
        flush_c_stdout()
        assert capfd.readouterr().out == drawing(bytes([BUILTIN_TABLE[0xC3], BUILTIN_TABLE[0xA9]]) + bytes(28))


def test_a_text_table_liblouis_cannot_compile_is_the_open_error(sandbox: Sandbox) -> None:
    sandbox.display_config(TEXT_CONFIG + "text-table no-such-table.ctb\n")
    with pytest.raises(taktilo.DisplayError) as raised:
        with taktilo.Display():
            pytest.fail("the block must not run")
    assert raised.value.message == "Cannot compile text table: Cannot resolve table 'no-such-table.ctb'"


def test_chords_carry_their_unicode_character(sandbox: Sandbox, monkeypatch: pytest.MonkeyPatch) -> None:
    # The library's recording test driver, which returns the keys it is given.
    for entry in (BUILD_DIR / "test-plugins").iterdir():
        if entry.name.startswith("libtaktilofk"):
            (sandbox.path / "braille" / entry.name).symlink_to(entry)
    sandbox.display_config("braille-driver fk\ntext-table el.ctb\n")
    # Chords: dot 1, all eight dots, dots 2-4-5-6-8 (no Latin-1 character
    # of the built-in table has them), then a routing key.
    monkeypatch.setenv("FAKE_KEYS", "1:1:0,1:255:0,1:186:0,2:0:3")
    with taktilo.Display() as display:
        events = list(display.pending())
    assert [e.type for e in events] == [KeyType.DOTS] * 3 + [KeyType.ROUTING]
    assert [e.char for e in events] == ["a", "\xdb", "\u28ba", None]
