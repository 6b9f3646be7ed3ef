"""Translation tables. Each case runs in a fresh process: the tables are
process-wide and a loaded file replaces the built-in table for good."""

from __future__ import annotations

from pathlib import Path

from conftest import BUILTIN_TABLE, run_child


def test_builtin_table_and_reverse_table_before_and_after_the_first_load(tmp_path: Path) -> None:
    result = run_child(
        """
        import json, taktilo
        before = [ord(taktilo.braille_to_ascii(d)) for d in range(256)]
        forward = [taktilo.ascii_to_braille(c) for c in range(256)]
        taktilo.use_table(None)
        after = [ord(taktilo.braille_to_ascii(d)) for d in range(256)]
        named = [taktilo.ascii_to_braille("a"), taktilo.ascii_to_braille(b"A"),
                 taktilo.ascii_to_braille("1"), taktilo.ascii_to_braille(" ")]
        print(json.dumps({"before": before, "forward": forward, "after": after, "named": named,
                          "translated": list(taktilo.translate("ab \\x00"))}))
        """,
        tmp_path,
    )
    assert result["before"] == [0] * 256
    assert bytes(result["forward"]) == BUILTIN_TABLE
    assert result["named"] == [0x01, 0x41, 0x02, 0x00]
    assert result["translated"] == [0x01, 0x03, 0x00, 0xC8]
    # The reverse table: for ascending x, reverse[table[x]] = x, highest wins;
    # dots that no character produces stay 0.
    expected = [0] * 256
    for char, dots in enumerate(BUILTIN_TABLE):
        expected[dots] = char
    assert result["after"] == expected
    assert result["after"][0x01] == ord("a")
    assert result["after"][0xFF] == 0xDB
    assert result["after"][0xBA] == 0


def test_table_files(tmp_path: Path) -> None:
    identity = tmp_path / "identity.tbl"
    identity.write_bytes(bytes(range(256)))
    long_file = tmp_path / "long.tbl"
    long_file.write_bytes(bytes(255 - x for x in range(256)) + b"\x01" * 44)
    (tmp_path / "short.tbl").write_bytes(bytes(255))
    result = run_child(
        """
        import json, taktilo
        out = {}
        try:
            taktilo.use_table("short.tbl")
        except ValueError as error:
            out["short"] = str(error)
        try:
            taktilo.use_table("missing.tbl")
        except FileNotFoundError:
            out["missing"] = True
        out["after_refusals"] = taktilo.ascii_to_braille("a")
        taktilo.use_table("identity.tbl")
        out["identity_forward"] = [taktilo.ascii_to_braille(c) for c in range(256)]
        out["identity_reverse"] = [ord(taktilo.braille_to_ascii(d)) for d in range(256)]
        taktilo.use_table(None)  # keeps the loaded table
        out["kept"] = [taktilo.ascii_to_braille(c) for c in range(256)]
        taktilo.use_table("long.tbl")
        out["long_forward"] = [taktilo.ascii_to_braille(c) for c in range(256)]
        print(json.dumps(out))
        """,
        tmp_path,
    )
    assert result["short"] == "translation table 'short.tbl' holds 255 bytes, not 256"
    assert result["missing"] is True
    assert result["after_refusals"] == 0x01
    assert result["identity_forward"] == list(range(256))
    assert result["identity_reverse"] == list(range(256))
    assert result["kept"] == list(range(256))
    assert result["long_forward"] == [255 - x for x in range(256)]
