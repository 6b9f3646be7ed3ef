"""Braille displays and keyboards from Python: libtaktilo-7 and libklavo-1.

A thin, typed layer over the two C libraries through ctypes::

    import taktilo

    with taktilo.Display() as display:
        display.show("Hello")
        key = display.read()
        if key.type is taktilo.KeyType.DOTS:
            print("chord", key.char)

:meth:`Display.show` and :meth:`Display.write` take any str, one cell per
character, through the library's UTF-8 path (the configured ``text-table``
gives characters beyond Latin-1 their cells); bytes are the libraries'
8-bit character set. A chord's :attr:`KeyEvent.char` is its Unicode
character. The translation functions encode a str as Latin-1. The libraries are found
through the environment variable ``TAKTILO_LIBDIR``, then the build tree
(``<repository>/build/lib``), then the installed library directory and the
system's loader; :class:`LibraryNotFoundError` names what was tried. They
are loaded on first use, so importing the package never fails for want of
them.
"""

from __future__ import annotations

from ._library import ENV_VAR as LIBDIR_VARIABLE
from .display import (
    CHORD_BASE,
    Command,
    Display,
    KeyEvent,
    KeyType,
    ascii_to_braille,
    braille_to_ascii,
    check_config,
    translate,
    use_table,
)
from ._device import State
from .errors import DisplayError, KeyboardError, LibraryNotFoundError, TaktiloError
from .keyboard import Keyboard
from .text import TextLike, cells_to_unicode, encode_text

def _version() -> str:
    """The project's version: recorded at installation (make install, the
    wheel), else that of the source tree the package is imported from."""
    try:
        from ._version import VERSION  # type: ignore[import-not-found]

        return str(VERSION)
    except ImportError:
        pass
    import re
    from pathlib import Path

    try:
        top = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(encoding="utf-8")
    except OSError:
        return "0+unknown"
    match = re.search(r"^project\(libtaktilo VERSION ([0-9.]+)", top, re.M)
    return match.group(1) if match else "0+unknown"


__version__ = _version()

__all__ = [
    "LIBDIR_VARIABLE",
    "CHORD_BASE",
    "Command",
    "Display",
    "KeyEvent",
    "KeyType",
    "Keyboard",
    "State",
    "TextLike",
    "ascii_to_braille",
    "braille_to_ascii",
    "cells_to_unicode",
    "check_config",
    "encode_text",
    "translate",
    "use_table",
    "DisplayError",
    "KeyboardError",
    "LibraryNotFoundError",
    "TaktiloError",
    "__version__",
]
