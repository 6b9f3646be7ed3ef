"""The Display class with the None and Text drivers, and key event conversion."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import taktilo
from taktilo import Command, KeyEvent, KeyType
from taktilo._library import KeyEventStruct
from conftest import BUILTIN_TABLE, KLAVO_VERSION, PROJECT_VERSION, Sandbox, flush_c_stdout

NONE_CONFIG = "braille-driver no\nbraille-device /dev/null\n"
TEXT_CONFIG = "braille-driver te\nbraille-device /dev/null\n"


def test_none_driver_opens_reads_and_closes(sandbox: Sandbox) -> None:
    sandbox.display_config(NONE_CONFIG)
    with taktilo.Display() as display:
        assert display.is_open
        assert display.summary == f"libtaktilo {taktilo.__version__} with None backend / 1 rows of 40 cells"
        assert taktilo.Display.last_error() == display.summary
        assert display.size == 40
        display.show("hello")
        display.write(b"x" * 100)
        display.filter(0xC0, 39)
        display.filter(0xFF, 40)
        display.filter(0xFF, -1)
        display.filter(0xFF, 2**40)
        display.render()
        for _ in range(3):
            key = display.read(timeout=0)
            assert key == KeyEvent(KeyType.NONE)
            assert not key
        assert list(display.pending()) == []
    assert not display.is_open
    # A closed display can be opened again.
    with taktilo.Display() as again:
        assert again.size == 40


def test_failed_open_carries_the_library_text(sandbox: Sandbox) -> None:
    sandbox.display_config("braille-driver zz\nbraille-device /dev/null\n")
    display = taktilo.Display()
    with pytest.raises(taktilo.DisplayError) as raised:
        with display:
            pytest.fail("the block must not run")
    message = raised.value.message
    assert message.startswith("Cannot open braille driver library libtaktilozz : ")
    assert str(raised.value) == message == taktilo.Display.last_error()
    assert not display.is_open


def test_closed_display_refuses_calls() -> None:
    display = taktilo.Display()
    for call in (lambda: display.size, display.read, display.render,
                 lambda: display.show("x"), lambda: display.write("x"),
                 lambda: display.filter(1, 0)):
        with pytest.raises(taktilo.DisplayError, match="^the display is not open$"):
            call()
    display.close()  # closing a closed display does nothing


def test_one_display_per_process(sandbox: Sandbox) -> None:
    sandbox.display_config(NONE_CONFIG)
    with taktilo.Display() as first:
        with pytest.raises(taktilo.DisplayError, match="already open"):
            taktilo.Display().open()
        assert first.size == 40


def test_with_on_an_opened_display_closes_it(sandbox: Sandbox) -> None:
    sandbox.display_config(NONE_CONFIG)
    display = taktilo.Display().open()
    with display as entered:
        assert entered is display and display.is_open
        with pytest.raises(taktilo.DisplayError, match="already open"):
            display.open()
    assert not display.is_open
    with taktilo.Display() as other:  # the process's display is free again
        assert other.size == 40


def test_arguments_are_checked_before_the_library_sees_them(sandbox: Sandbox) -> None:
    sandbox.display_config(NONE_CONFIG)
    with taktilo.Display() as display:
        with pytest.raises(ValueError, match="from 0 to 255"):
            display.filter(256, 0)
        with pytest.raises(TypeError):
            display.filter(1, "0")  # type: ignore[arg-type]


def drawing(cells: bytes) -> str:
    """How the Text driver draws cells: two dots per cell and line, '|' raised."""
    def mark(dots: int, dot: int) -> str:
        return "|" if dots & (1 << (dot - 1)) else "."
    rows = [(1, 4), (2, 5), (3, 6), (7, 8)]
    lines = ["".join(mark(c, left) + mark(c, right) + " " for c in cells) for left, right in rows]
    return "\n".join(lines) + "\n\n\n"


def test_text_driver_draws_text_nul_and_filtered_dots(sandbox: Sandbox, capfd: pytest.CaptureFixture[str]) -> None:
    sandbox.display_config(TEXT_CONFIG)
    with taktilo.Display() as display:
        flush_c_stdout()
        startup = capfd.readouterr().out
        version = f"libtaktilo {taktilo.__version__}".encode().ljust(30)
        assert startup == drawing(bytes(BUILTIN_TABLE[c] for c in version))
        assert display.size == 30

        display.show("ab")
        flush_c_stdout()
        # a = dot 1, b = dots 1 2, space = no dots.
        assert capfd.readouterr().out == drawing(b"\x01\x03" + bytes(28))

        display.write(b"a\x00b")
        display.filter(0xC0, 0)
        display.filter(0x3F, 30)
        display.render()
        flush_c_stdout()
        # The NUL byte is a cell (dots 4 7 8); dots 7 8 added to the first.
        assert capfd.readouterr().out == drawing(b"\xc1\xc8\x03" + bytes(27))

        display.show("\u00e9")  # Latin-1 0xE9
        flush_c_stdout()
        assert capfd.readouterr().out == drawing(bytes([BUILTIN_TABLE[0xE9]]) + bytes(29))


def raw_event(kind: int, dots: int, code: int) -> KeyEventStruct:
    return KeyEventStruct(kind, dots, code, 12345)


@pytest.mark.parametrize(
    "kind, dots, code, expected, char, command, chord_char, cell",
    [
        (1, 0x01, 0x61, KeyEvent(KeyType.DOTS, 0x01, 0x61), "a", None, None, None),
        (1, 0xBA, 0, KeyEvent(KeyType.DOTS, 0xBA, 0), "\x00", None, None, None),
        (2, 0x55, 7, KeyEvent(KeyType.ROUTING, 0, 7), None, None, None, 7),
        (3, 0, 13, KeyEvent(KeyType.COMMAND, 0, 13), None, Command.RETURN, None, None),
        (3, 0, 401, KeyEvent(KeyType.COMMAND, 0, 401), None, Command.FORWARD, "W", None),
        (3, 0, 404, KeyEvent(KeyType.COMMAND, 0, 404), None, Command.AUX_2, "Z", None),
        (3, 0, 315, KeyEvent(KeyType.COMMAND, 0, 315), None, Command.HELP, "\x01", None),
        (3, 0, 411, KeyEvent(KeyType.COMMAND, 0, 411), None, None, "a", None),
        (3, 0, 569, KeyEvent(KeyType.COMMAND, 0, 569), None, None, "\xff", None),
        (3, 0, 570, KeyEvent(KeyType.COMMAND, 0, 570), None, None, None, None),
        (0, 0x12, 99, KeyEvent(KeyType.NONE, 0, 0), None, None, None, None),
    ],
)
def test_key_event_from_the_c_record(kind: int, dots: int, code: int, expected: KeyEvent,
                                     char: str | None, command: Command | None,
                                     chord_char: str | None, cell: int | None) -> None:
    event = KeyEvent.from_struct(raw_event(kind, dots, code))
    assert event == expected
    assert event.type is expected.type
    assert bool(event) is (kind != 0)
    assert (event.char, event.command, event.chord_char, event.cell) == (char, command, chord_char, cell)


@pytest.mark.parametrize("kind", [4, -1, 99])
def test_key_event_of_unknown_type_is_an_error(kind: int) -> None:
    with pytest.raises(taktilo.DisplayError, match=f"unknown key type {kind}$"):
        KeyEvent.from_struct(raw_event(kind, 1, 1))


def test_enums_match_the_c_header() -> None:
    assert [int(k) for k in KeyType] == [0, 1, 2, 3]
    assert {c.name: int(c) for c in Command} == {
        "RETURN": 13, "ESCAPE": 27, "UP": 273, "DOWN": 274, "HOME": 278, "END": 279,
        "HELP": 315, "FORWARD": 401, "BACKWARD": 402, "AUX_1": 403, "AUX_2": 404,
    }
    assert taktilo.CHORD_BASE == 314


def test_device_and_driver_chosen_by_the_application(
    sandbox: Sandbox, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The configuration names a driver that does not exist; the choices
    # replace it, through one more configuration file read after the others.
    sandbox.display_config("braille-driver zz\nbraille-device /dev/from-the-file\n")
    with taktilo.Display(driver="no") as display:
        assert display.summary == f"libtaktilo {taktilo.__version__} with None backend / 1 rows of 40 cells"
    assert "TAKTILO_CONFIG" not in os.environ
    # A file the switch named before is read first; the choices follow it.
    earlier = tmp_path / "earlier.conf"
    earlier.write_text("braille-driver te\n")
    monkeypatch.setenv("TAKTILO_CONFIG", str(earlier))
    missing = tmp_path / "no-such-tty"
    with pytest.raises(taktilo.DisplayError) as raised:
        taktilo.Display(device=str(missing), driver="eu").open()
    expected = f"Braille driver initialization failed: Port open failed dev: {missing}: No such file or directory"
    assert raised.value.message == expected  # whole, not cut at 99
    assert os.environ["TAKTILO_CONFIG"] == str(earlier)
    with taktilo.Display(device="/dev/null") as display:
        assert display.summary == f"libtaktilo {taktilo.__version__} with Text backend / 1 rows of 30 cells"
    for bad in ("two words", "a#b", "", "tab\there"):
        with pytest.raises(ValueError):
            taktilo.Display(device=bad)


@pytest.mark.parametrize("kind", ["display", "keyboard"])
def test_choices_of_one_open_are_not_kept_for_the_next(sandbox: Sandbox, kind: str) -> None:
    # No configuration at all: the next open without choices has no driver.
    cls = taktilo.Display if kind == "display" else taktilo.Keyboard
    with cls(device="/dev/null", driver="no") as device:
        assert device.is_open
    with pytest.raises(taktilo.TaktiloError) as raised:
        cls().open()
    # The whole text: the 99 characters, then which files were read.
    prefix = "braille" if kind == "display" else "board"
    assert raised.value.message.startswith(f"No driver specified ({prefix}-driver): read ")


def test_keyboard_device_and_driver_chosen_by_the_application(sandbox: Sandbox) -> None:
    sandbox.board_config("board-driver zz\n")
    with taktilo.Keyboard(driver="no") as board:
        assert board.summary == f"libklavo {KLAVO_VERSION} with Fake backend / 16 rows of 16 cells"
    with pytest.raises(taktilo.KeyboardError) as raised:
        taktilo.Keyboard(driver="cp", device="/dev/ttyZ7").open()
    assert raised.value.message == (
        "Board driver initialization failed: Port open failed dev: /dev/ttyZ7: No such file or directory"
    )


@pytest.mark.parametrize("kind", ["display", "keyboard"])
def test_device_dropped_while_open_is_closed_when_collected(sandbox: Sandbox, kind: str) -> None:
    import gc
    import taktilo._library

    if kind == "display":
        sandbox.display_config(NONE_CONFIG)
        cls, size = taktilo.Display, "taktilo_size"
        lib = taktilo._library.display_library()[0]
    else:
        sandbox.board_config("board-driver no\nboard-device /dev/null\n")
        cls, size = taktilo.Keyboard, "klavo_size"
        lib = taktilo._library.keyboard_library()[0]
    device = cls().open()
    assert getattr(lib, size)() > 0
    del device
    gc.collect()
    # The library closed it (nothing open has a size), and the process's
    # device of that kind is free again.
    assert getattr(lib, size)() == 0
    with cls() as again:
        assert again.is_open


def test_the_exception_carries_the_whole_text(sandbox: Sandbox) -> None:
    # A device name too long for the 99 characters: the message has it all.
    device = "/dev/" + "x" * 120
    sandbox.display_config(f"braille-driver eu\nbraille-device {device}\n")
    with pytest.raises(taktilo.DisplayError) as raised:
        taktilo.Display().open()
    assert raised.value.message == (
        f"Braille driver initialization failed: Port open failed dev: {device}: No such file or directory"
    )
    assert taktilo.Display.last_error() == raised.value.message


@pytest.mark.parametrize("kind", ["display", "keyboard"])
def test_check_config_lists_every_problem(sandbox: Sandbox, kind: str) -> None:
    if kind == "display":
        sandbox.display_config("braille-driver no\nbraille-reconnect maybe\nfrobnicate\n")
        check, place = taktilo.Display.check_config, "./braille/libtaktilo.conf"
        item = "braille-reconnect"
    else:
        sandbox.board_config("board-driver no\nboard-reconnect maybe\nfrobnicate\n")
        check, place = taktilo.Keyboard.check_config, "./board/libklavo.conf"
        item = "board-reconnect"
    assert check() == [
        f"{place}:2: Invalid operand specified for configuration item '{item}'.",
        f"{place}:3: Unknown configuration item: 'frobnicate'.",
    ]
    if kind == "display":
        sandbox.display_config("braille-driver no\n")
    else:
        sandbox.board_config("board-driver no\n")
    assert check() == []
