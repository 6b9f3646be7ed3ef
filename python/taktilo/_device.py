"""What the display and the keyboard share: one open device per process,
opened by the library's init function and closed by its close function."""

from __future__ import annotations

import ctypes
import os
import re
import tempfile
import weakref
from types import TracebackType
from typing import Callable, ClassVar, Optional, Type, TypeVar

from ._library import LOCK, decode_message
from .errors import TaktiloError

_Self = TypeVar("_Self", bound="Device")

# The device of each kind that is open in this process: each library has one.
# Held weakly, so that a device dropped without close() can be collected;
# its finalizer then closes it.
_open_devices: "weakref.WeakValueDictionary[str, Device]" = weakref.WeakValueDictionary()


def _close_dropped(kind: str, lib: ctypes.CDLL, close: str) -> None:
    """Closes a device that was collected while open (or open at exit)."""
    with LOCK:
        _open_devices.pop(kind, None)
        getattr(lib, close)()


class Device:
    """Base of :class:`~taktilo.Display` and :class:`~taktilo.Keyboard`.

    A subclass names its kind, its error class, how to load its library
    and the names of the library's init, close and error-text functions.
    """

    _KIND: ClassVar[str]
    _ERROR: ClassVar[Type[TaktiloError]]
    _LOAD: ClassVar[Callable[[], ctypes.CDLL]]
    _INIT: ClassVar[str]
    _CLOSE: ClassVar[str]
    _GETERROR: ClassVar[str]
    _CONFIG_SWITCH: ClassVar[str]  # TAKTILO_CONFIG or KLAVO_CONFIG
    _ITEM_PREFIX: ClassVar[str]  # "braille" or "board": <prefix>-device, <prefix>-driver

    def __init__(self, device: Optional[str] = None, driver: Optional[str] = None) -> None:
        """``device`` and ``driver``, when given, replace the configuration's.

        They reach the library as its items ``<kind>-device`` and
        ``<kind>-driver`` in one more configuration file, read after the
        others (see :meth:`open`); each must be one word, without spaces or
        ``#``.
        """
        for name, value in (("device", device), ("driver", driver)):
            if value is not None and (not isinstance(value, str) or not re.fullmatch(r"[^\s#]+", value)):
                raise ValueError(f"{name} must be one word without spaces or '#', not {value!r}")
        self._device = device
        self._driver = driver
        self._open = False
        self._summary = ""
        self._finalizer: Optional[weakref.finalize] = None

    def _message(self, lib: ctypes.CDLL) -> str:
        return decode_message(getattr(lib, self._GETERROR)())

    def _init_with_choices(self, lib: ctypes.CDLL) -> int:
        # The choices go through the library's own configuration reading:
        # a file named by its switch while the init runs, holding first the
        # file the switch named before (if any), then the two items.
        if self._device is None and self._driver is None:
            return int(getattr(lib, self._INIT)())
        earlier = os.environ.get(self._CONFIG_SWITCH)
        lines = []
        if earlier:
            try:
                with open(earlier, encoding="utf-8", errors="surrogateescape") as f:
                    lines.append(f.read())
            except OSError:
                pass
        if self._device is not None:
            lines.append(f"{self._ITEM_PREFIX}-device {self._device}")
        if self._driver is not None:
            lines.append(f"{self._ITEM_PREFIX}-driver {self._driver}")
        fd, name = tempfile.mkstemp(prefix="taktilo-", suffix=".conf")
        try:
            with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write("\n".join(lines) + "\n")
            os.environ[self._CONFIG_SWITCH] = name
            return int(getattr(lib, self._INIT)())
        finally:
            if earlier is None:
                os.environ.pop(self._CONFIG_SWITCH, None)
            else:
                os.environ[self._CONFIG_SWITCH] = earlier
            os.unlink(name)

    def open(self: _Self) -> _Self:
        """Opens the device through the library's init function; returns it.

        Raises the class's error (:class:`~taktilo.DisplayError` or
        :class:`~taktilo.KeyboardError`) carrying the library's error text
        when the init fails, or when a device of this kind is already open
        in this process.
        """
        lib = type(self)._LOAD()
        with LOCK:
            if self._KIND in _open_devices:
                raise self._ERROR(f"a {self._KIND} is already open in this process")
            if not self._init_with_choices(lib):
                raise self._ERROR(self._message(lib))
            self._open = True
            self._summary = self._message(lib)
            _open_devices[self._KIND] = self
            self._finalizer = weakref.finalize(self, _close_dropped, self._KIND, lib, self._CLOSE)
        return self

    def close(self) -> None:
        """Closes the device through the library's close function; nothing when not open.

        The device counts as closed afterwards even when the library reports
        a failure, which raises the class's error with the library's text.
        """
        lib = type(self)._LOAD()
        with LOCK:
            if not self._open:
                return
            self._open = False
            if self._finalizer is not None:
                self._finalizer.detach()
                self._finalizer = None
            _open_devices.pop(self._KIND, None)
            if not getattr(lib, self._CLOSE)():
                raise self._ERROR(self._message(lib))

    def __enter__(self: _Self) -> _Self:
        """Opens the device unless :meth:`open` already did; it is closed on exit."""
        return self if self._open else self.open()

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        """Whether this device is open."""
        return self._open

    @property
    def summary(self) -> str:
        """The library's text after the open (its summary of the device); empty before."""
        return self._summary

    def _opened(self) -> ctypes.CDLL:
        """The library, for a call made under LOCK; the device must be open."""
        if not self._open:
            raise self._ERROR(f"the {self._KIND} is not open")
        return type(self)._LOAD()
