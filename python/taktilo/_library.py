"""Finding and loading libtaktilo-7 and libklavo-1 through ctypes.

Each library is looked for, in this order:

1. in every directory named by the environment variable ``TAKTILO_LIBDIR``
   (several directories are separated by ``os.pathsep``);
2. in the package's own copy, ``taktilo/_native/lib``, when the package
   carries one (the bundled wheel that ``pip install ./python`` makes);
3. in the build tree, when the package runs from the source tree:
   ``<repository>/build/lib``;
4. in the library directory that the package was installed for (written
   into ``_installed.py`` by ``make install``);
5. in the library directory that pkg-config gives for the library
   (``taktilo`` or ``klavo``, found through ``PKG_CONFIG_PATH`` and the
   system's pkg-config directories), so that a package installed with
   ``TAKTILO_WHEEL=pure pip install ./python`` finds a
   ``make install PREFIX=...`` copy;
6. by the system's loader under the bare file name (``LD_LIBRARY_PATH``,
   the loader cache, the system directories).

The first that loads wins. When none does, :class:`LibraryNotFoundError`
names every place tried and why it failed.

Both libraries keep process-wide state and are not safe to call from two
threads at once; every call goes through :data:`LOCK`.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import subprocess
import threading
from pathlib import Path
from typing import Mapping

from .errors import LibraryNotFoundError

__all__ = [
    "ENV_VAR",
    "DISPLAY_LIBRARY",
    "KEYBOARD_LIBRARY",
    "LOCK",
    "KeyEventStruct",
    "candidates",
    "load",
    "display_library",
    "keyboard_library",
]

ENV_VAR = "TAKTILO_LIBDIR"
DISPLAY_LIBRARY = "libtaktilo-7.so"
KEYBOARD_LIBRARY = "libklavo-1.so"

# Serialises every call into either library: both keep static state, and
# ctypes lets other Python threads run while a foreign call is in progress.
LOCK = threading.RLock()

_PACKAGE_DIR = Path(__file__).resolve().parent


class KeyEventStruct(ctypes.Structure):
    """The C ``key_event`` record, returned by value from ``taktilo_read``."""

    _fields_ = [
        ("type", ctypes.c_int),
        ("dots", ctypes.c_ubyte),
        ("code", ctypes.c_int),
        ("spare", ctypes.c_int),
    ]


def _installed_libdir() -> str | None:
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    libdir = getattr(_installed, "LIBDIR", None)
    return libdir if isinstance(libdir, str) and libdir else None


# The pkg-config package of each library.
PKGCONFIG_PACKAGES = {DISPLAY_LIBRARY: "taktilo", KEYBOARD_LIBRARY: "klavo"}


def _pkgconfig_libdir(filename: str) -> str | None:
    package = PKGCONFIG_PACKAGES.get(filename)
    program = shutil.which("pkg-config")
    if package is None or program is None:
        return None
    try:
        result = subprocess.run(
            [program, "--variable=libdir", package], capture_output=True, text=True, timeout=10, check=False
        )
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = result.stdout.strip()
    return libdir if result.returncode == 0 and libdir else None


# The package's own copy of the libraries, under the package directory.
BUNDLED_LIBDIR = Path("_native") / "lib"


def _bundled_libdir(package_dir: Path) -> Path | None:
    libdir = package_dir / BUNDLED_LIBDIR
    return libdir if libdir.is_dir() else None


def _build_tree_libdir(package_dir: Path) -> Path | None:
    # <repository>/python/taktilo -> <repository>/build/lib, only when the
    # package sits in the source tree (the repository's CMakeLists.txt is there).
    repository = package_dir.parent.parent
    if (repository / "CMakeLists.txt").is_file() and package_dir.parent.name == "python":
        return repository / "build" / "lib"
    return None


def candidates(
    filename: str,
    environ: Mapping[str, str] | None = None,
    package_dir: Path | None = None,
    installed_libdir: str | None = None,
    use_installed: bool = True,
    pkgconfig_libdir: str | None = None,
) -> list[str]:
    """The places to try for ``filename``, in order (see the module text).

    Paths are returned for the first five steps; the last entry is the bare
    file name, for the system's loader. ``installed_libdir`` overrides the
    directory recorded at installation (with ``use_installed`` false, none).
    pkg-config is asked only when ``environ`` is the process's own; a given
    ``pkgconfig_libdir`` stands for its answer.
    """
    env = os.environ if environ is None else environ
    found: list[str] = []
    for directory in env.get(ENV_VAR, "").split(os.pathsep):
        if directory:
            found.append(os.path.join(directory, filename))
    package = _PACKAGE_DIR if package_dir is None else package_dir
    bundled = _bundled_libdir(package)
    if bundled is not None:
        found.append(str(bundled / filename))
    build = _build_tree_libdir(package)
    if build is not None:
        found.append(str(build / filename))
    if installed_libdir is None and use_installed:
        installed_libdir = _installed_libdir()
    if installed_libdir:
        found.append(os.path.join(installed_libdir, filename))
    if pkgconfig_libdir is None and environ is None:
        pkgconfig_libdir = _pkgconfig_libdir(filename)
    if pkgconfig_libdir:
        place = os.path.join(pkgconfig_libdir, filename)
        if place not in found:
            found.append(place)
    found.append(filename)
    return found


def load(filename: str, places: list[str]) -> tuple[ctypes.CDLL, str]:
    """Loads the first of ``places`` that loads; returns the library and its place.

    Raises :class:`LibraryNotFoundError` naming every place and its failure.
    """
    tried: list[str] = []
    for place in places:
        if os.sep in place and not os.path.exists(place):
            tried.append(f"{place} (no such file)")
            continue
        try:
            return ctypes.CDLL(place), place
        except OSError as error:
            shown = place if os.sep in place else f"{place} through the system loader"
            tried.append(f"{shown} ({error})")
    raise LibraryNotFoundError(
        f"cannot load {filename}; tried: " + "; ".join(tried)
        + f". Set {ENV_VAR} to the directory that holds {filename}.",
        tried,
    )


def _bind(lib: ctypes.CDLL, name: str, restype: object, argtypes: list[object]) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = argtypes


_c_int, _c_ubyte, _c_char_p = ctypes.c_int, ctypes.c_ubyte, ctypes.c_char_p

# The prototypes of the libraries' functions, name: (result, arguments), as
# their headers declare them (a test compares them with lib/taktilo.h and
# board/klavo.h, function by function).
DISPLAY_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "taktilo_init": (_c_int, []),
    "taktilo_configure": (_c_int, [_c_char_p, _c_char_p]),
    "taktilo_close": (_c_int, []),
    "taktilo_read": (KeyEventStruct, []),
    "taktilo_wait": (KeyEventStruct, [_c_int]),
    "taktilo_display": (None, [_c_char_p]),
    "taktilo_write": (None, [_c_char_p, _c_int]),
    "taktilo_filter": (None, [_c_ubyte, _c_int]),
    "taktilo_render": (None, []),
    "taktilo_size": (_c_int, []),
    "taktilo_usetable": (None, [_c_char_p]),
    "taktilo_ascii2braille": (_c_ubyte, [_c_ubyte]),
    "taktilo_braille2ascii": (_c_ubyte, [_c_ubyte]),
    "taktilo_geterror": (_c_char_p, []),
    "taktilo_geterrorfull": (_c_char_p, []),
    "taktilo_checkconfig": (_c_int, [_c_char_p, _c_int]),
    "taktilo_writeutf8": (_c_int, [_c_char_p, _c_int]),
    "taktilo_displayutf8": (_c_int, [_c_char_p]),
    "taktilo_keychar": (_c_int, [KeyEventStruct]),
    "taktilo_descriptor": (_c_int, []),
    "taktilo_state": (_c_int, []),
    "taktilo_showtext": (_c_int, [_c_char_p, _c_int]),
    "taktilo_pan": (_c_int, [_c_int]),
    "taktilo_textoffset": (_c_int, [_c_int]),
    "taktilo_typed": (_c_int, [ctypes.c_void_p, _c_int]),
}

KEYBOARD_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "klavo_init": (_c_int, []),
    "klavo_configure": (_c_int, [_c_char_p, _c_char_p]),
    "klavo_close": (_c_int, []),
    "klavo_read": (_c_int, []),
    "klavo_wait": (_c_int, [_c_int]),
    "klavo_size": (_c_int, []),
    "klavo_geterror": (_c_char_p, []),
    "klavo_geterrorfull": (_c_char_p, []),
    "klavo_checkconfig": (_c_int, [_c_char_p, _c_int]),
    "klavo_descriptor": (_c_int, []),
    "klavo_state": (_c_int, []),
}


_display: tuple[ctypes.CDLL, str] | None = None
_keyboard: tuple[ctypes.CDLL, str] | None = None


def display_library() -> tuple[ctypes.CDLL, str]:
    """libtaktilo-7 with its prototypes declared, and where it was loaded from."""
    global _display
    with LOCK:
        if _display is None:
            lib, place = load(DISPLAY_LIBRARY, candidates(DISPLAY_LIBRARY))
            for name, (restype, argtypes) in DISPLAY_PROTOTYPES.items():
                _bind(lib, name, restype, argtypes)
            _display = (lib, place)
        return _display


def keyboard_library() -> tuple[ctypes.CDLL, str]:
    """libklavo-1 with its prototypes declared, and where it was loaded from."""
    global _keyboard
    with LOCK:
        if _keyboard is None:
            lib, place = load(KEYBOARD_LIBRARY, candidates(KEYBOARD_LIBRARY))
            for name, (restype, argtypes) in KEYBOARD_PROTOTYPES.items():
                _bind(lib, name, restype, argtypes)
            _keyboard = (lib, place)
        return _keyboard


def config_problems(lib: ctypes.CDLL, name: str) -> list[str]:
    """Every problem of a library's configuration files, through its check
    call ``name`` (``taktilo_checkconfig`` / ``klavo_checkconfig``): one
    "FILE:LINE: message" each; empty when the configuration is sound."""
    size = 4096
    while True:
        buffer = ctypes.create_string_buffer(size)
        with LOCK:
            count = int(getattr(lib, name)(buffer, size))
        if count < 0:
            raise MemoryError(f"{name}: out of memory")
        text = buffer.value
        # A list that filled the buffer may have been cut: asked again with more room.
        if len(text) < size - 1:
            return [decode_message(line) for line in text.splitlines()]
        size *= 4


def decode_message(raw: bytes | None) -> str:
    """A library's error text as str (the texts are ASCII; device names may not be)."""
    return (raw or b"").decode("utf-8", "backslashreplace")
