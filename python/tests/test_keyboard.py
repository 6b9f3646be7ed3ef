"""The Keyboard class with the None keyboard driver."""

from __future__ import annotations

from pathlib import Path

import pytest

import taktilo
from conftest import BUILD_DIR, KEYBOARD_LIBRARY, KLAVO_VERSION, Sandbox, needs_built

pytestmark = needs_built(KEYBOARD_LIBRARY)

NONE_BOARD = "board-driver no\nboard-device /dev/null\n"


def test_none_keyboard(sandbox: Sandbox) -> None:
    sandbox.board_config(NONE_BOARD)
    with taktilo.Keyboard() as board:
        assert board.is_open
        assert board.summary == f"libklavo {KLAVO_VERSION} with Fake backend / 16 rows of 16 cells"
        assert taktilo.Keyboard.last_error() == board.summary
        assert board.size == 16
        assert [board.read(timeout=0) for _ in range(5)] == [None] * 5
        assert list(board.pending()) == []
    assert not board.is_open
    with taktilo.Keyboard() as again:
        assert again.size == 16


def test_failed_open_carries_the_library_text(sandbox: Sandbox) -> None:
    sandbox.board_config("board-driver zz\nboard-device /dev/null\n")
    board = taktilo.Keyboard()
    with pytest.raises(taktilo.KeyboardError) as raised:
        board.open()
    assert raised.value.message.startswith("Cannot open board driver library libklavozz : ")
    assert raised.value.message == taktilo.Keyboard.last_error()
    assert not board.is_open


def test_closed_keyboard_refuses_calls() -> None:
    board = taktilo.Keyboard()
    for call in (board.read, lambda: board.size):
        with pytest.raises(taktilo.KeyboardError, match="^the keyboard is not open$"):
            call()


def test_keyboard_and_display_side_by_side(sandbox: Sandbox) -> None:
    sandbox.board_config(NONE_BOARD)
    sandbox.display_config("braille-driver no\nbraille-device /dev/null\n")
    with taktilo.Display() as display, taktilo.Keyboard() as board:
        with pytest.raises(taktilo.KeyboardError, match="already open"):
            taktilo.Keyboard().open()
        assert (display.size, board.size) == (40, 16)
        assert not display.read(timeout=0)
        assert board.read(timeout=0) is None
    assert taktilo.Display.last_error() == f"libtaktilo {taktilo.__version__} with None backend / 1 rows of 40 cells"


def test_the_tests_use_the_build_tree() -> None:
    assert Path(taktilo.keyboard.library_path()) == BUILD_DIR / "lib" / "libklavo-1.so"
