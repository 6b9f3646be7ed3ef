"""Contracted braille through the package: show() with a cursor through the
literary table, panning, routing offsets compared with liblouis's own, and
words typed chord by chord on the virtual BrailleNote coming back as text.

The literary table is a setting of the process-wide library, so each test
opens its display in a process of its own."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from conftest import BUILD_DIR, Sandbox, display_plugin, run_child

SIM = BUILD_DIR / "bin" / "taktilo-sim"

# liblouis asked directly, for the cell count and the character of each cell.
LOUIS = """
import ctypes
louis = ctypes.CDLL("liblouis.so.20")
def louis_positions(table, text):
    n = len(text)
    inbuf = (ctypes.c_uint * n)(*map(ord, text))
    room = n * 16 + 16
    out = (ctypes.c_uint * room)()
    inlen, outlen = ctypes.c_int(n), ctypes.c_int(room)
    output_pos, input_pos = (ctypes.c_int * n)(), (ctypes.c_int * room)()
    assert louis.lou_translate(table.encode(), inbuf, ctypes.byref(inlen), out, ctypes.byref(outlen),
                               None, None, output_pos, input_pos, None, 4) == 1
    return list(input_pos[: outlen.value])
"""


def test_show_pan_and_offsets_through_the_literary_table(sandbox: Sandbox) -> None:
    result = run_child(
        LOUIS
        + """
import json, taktilo
text = "The knowledge of the people and their time. " * 6
with taktilo.Display(driver="no", literary_table="en-ueb-g2.ctb") as d:
    positions = louis_positions("en-ueb-g2.ctb", text)
    shown = d.show(text, cursor=5)
    offsets = []
    while True:
        offsets.append([d.offset(cell) for cell in range(d.size)])
        if not d.pan(1):
            break
    back = 0
    while d.pan(-1):
        back += 1
    first = d.offset(0)
    print(json.dumps({"shown": shown, "cells": len(positions), "positions": positions,
                      "offsets": offsets, "back": back, "first": first, "size": d.size,
                      "length": len(text)}))
""",
        sandbox.path,
    )
    assert result["shown"] == result["cells"]
    # The windows, cell by cell, are liblouis's positions; the cell after
    # the line is the end of the text; cells beyond it none.
    flat = [o for window in result["offsets"] for o in window if o is not None]
    last = result["offsets"][-1]
    room = last.count(None) > 0  # the last window has a cell after the line
    assert flat == result["positions"] + ([result["length"]] if room else [])
    assert all(len(window) == result["size"] for window in result["offsets"])
    assert len(result["offsets"]) >= 3
    assert result["back"] == len(result["offsets"]) - 1
    assert result["first"] == 0


def test_show_without_a_literary_table_is_one_cell_a_character(sandbox: Sandbox) -> None:
    result = run_child(
        """
import json, taktilo
from taktilo import KeyEvent, KeyType
with taktilo.Display(driver="no") as d:
    shown = d.show("h\\u00e9llo \\u2801", cursor=2)
    offsets = [d.offset(cell) for cell in range(9)]
    routed = d.offset(KeyEvent(KeyType.ROUTING, 0, 3))
    command = d.offset(KeyEvent(KeyType.COMMAND, 0, 3))
    print(json.dumps({"shown": shown, "offsets": offsets, "routed": routed, "command": command,
                      "pan": d.pan(1), "typed": d.typed()}))
""",
        sandbox.path,
    )
    assert result == {"shown": 7, "offsets": [0, 1, 2, 3, 4, 5, 6, 7, None], "routed": 3,
                      "command": None, "pan": False, "typed": ""}


def test_errors_and_arguments(sandbox: Sandbox) -> None:
    result = run_child(
        """
import json, taktilo
out = {}
try:
    taktilo.Display(driver="no", literary_table="no-such-table.ctb").open()
except taktilo.DisplayError as error:
    out["open"] = str(error)
with taktilo.Display(driver="no", literary_table="en-ueb-g2.ctb") as d:
    try:
        d.show("a" * 70000)
    except taktilo.DisplayError as error:
        out["long"] = str(error)
    for bad in ("1", 1.5, True):
        try:
            d.show("the", cursor=bad)
        except TypeError:
            out.setdefault("cursor", 0)
            out["cursor"] += 1
    out["beyond"] = d.show("the cat", cursor=1000)
print(json.dumps(out))
""",
        sandbox.path,
    )
    assert result == {
        "open": "Cannot compile literary table: Cannot resolve table 'no-such-table.ctb'",
        "long": "Text too long: more than 65536 characters",
        "cursor": 3,
        "beyond": 5,
    }
    with pytest.raises(ValueError):
        import taktilo

        taktilo.Display(literary_table="two words")


@pytest.mark.skipif(not display_plugin("bn").exists() or not SIM.exists(), reason="the BrailleNote plug-in or taktilo-sim is not built")
def test_words_typed_on_the_braillenote_come_back_as_text(sandbox: Sandbox, tmp_path: Path) -> None:
    script = tmp_path / "typing.script"
    # Once the driver has shown the banner: "the cat" and dots 4-5-6 alone,
    # each word ended by the space bar, a wrong letter taken back with
    # dot 7, then a thumb key.
    script.write_text(
        "expect-refreshes 1 5000\n"
        "chord 2-3-4-6\nkey space\n"
        "chord 1-4\nchord 1\nchord 1-3-4-6\nchord 7\nchord 2-3-4-5\nkey space\n"
        "chord 4-5-6\nkey thumb1\n"
        "wait 3000\n"
    )
    sim = subprocess.Popen([str(SIM), "bn", "--script", str(script)], stdout=subprocess.PIPE, text=True)
    try:
        assert sim.stdout is not None
        device = sim.stdout.readline().split()[-1]
        result = run_child(
            f"""
import json, time, taktilo
from taktilo import KeyType
with taktilo.Display(driver="bn", device={device!r}, literary_table="en-ueb-g2.ctb") as d:
    kinds = []
    end = time.monotonic() + 8
    while len(kinds) < 10 and time.monotonic() < end:
        key = d.read(timeout=0.5)
        if key:
            kinds.append(int(key.type))
    print(json.dumps({{"kinds": kinds, "typed": d.typed()}}))
""",
            sandbox.path,
        )
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    # Every chord still reaches the application; the text is the words.
    assert result["kinds"] == [1] * 9 + [3]
    assert result["typed"] == "the cat \u2838"
