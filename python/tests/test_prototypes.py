"""The package's prototypes of the libraries' functions are the headers'.

The public headers declare every exported function on a line that begins
with the library's export macro; each one has its prototype in the package,
with the ctypes types of the header's C types.
"""

from __future__ import annotations

import ctypes
import re
from pathlib import Path

import pytest

from conftest import REPOSITORY
from taktilo import _library
from taktilo._library import KeyEventStruct

# What each C type of the headers is through ctypes. A buffer the library
# writes into may be passed as a plain pointer.
C_TYPES: dict[str, tuple[object, ...]] = {
    "void": (None,),
    "int": (ctypes.c_int,),
    "unsigned char": (ctypes.c_ubyte,),
    "const char *": (ctypes.c_char_p,),
    "char *": (ctypes.c_char_p, ctypes.c_void_p),
    "key_event": (KeyEventStruct,),
}


def declared(header: Path, macro: str, prefix: str) -> dict[str, tuple[str, list[str]]]:
    """Each function of the prefix: its result type and its parameters' types."""
    text = re.sub(r"/\*.*?\*/", " ", header.read_text(encoding="utf-8"), flags=re.S)
    functions = {}
    for declaration in re.findall(rf"^{macro}\s([^;]*);", text, flags=re.M):
        match = re.fullmatch(rf"(.*?)\b({prefix}\w+)\s*\((.*)\)", " ".join(declaration.split()))
        if not match:
            continue
        result, name, parameters = match.groups()
        types = []
        for parameter in parameters.split(","):
            parameter = parameter.strip()
            if parameter == "void":
                continue
            # The type is all but the parameter's name; "char *" keeps its star.
            kind = re.sub(r"\s*\b\w+$", "", parameter)
            types.append(kind.replace("*", " *").replace("  ", " ").strip())
        functions[name] = (result.replace("*", " *").replace("  ", " ").strip(), types)
    return functions


@pytest.mark.parametrize(
    "header, macro, prefix, prototypes",
    [
        ("lib/taktilo.h", "TAKTILO_API", "taktilo_", _library.DISPLAY_PROTOTYPES),
        ("board/klavo.h", "KLAVO_API", "klavo_", _library.KEYBOARD_PROTOTYPES),
    ],
)
def test_every_function_of_the_header_has_its_prototype(
    header: str, macro: str, prefix: str, prototypes: dict[str, tuple[object, list[object]]]
) -> None:
    functions = declared(REPOSITORY / header, macro, prefix)
    assert sorted(prototypes) == sorted(functions)
    for name, (result, parameters) in functions.items():
        restype, argtypes = prototypes[name]
        assert restype in C_TYPES[result], f"{name}: {restype} for {result}"
        assert len(argtypes) == len(parameters), f"{name}: {argtypes} for {parameters}"
        for argtype, parameter in zip(argtypes, parameters):
            assert argtype in C_TYPES[parameter], f"{name}: {argtype} for {parameter}"
