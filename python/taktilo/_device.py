"""What the display and the keyboard share: one open device per process,
opened by the library's init function and closed by its close function."""

from __future__ import annotations

import asyncio
import ctypes
import enum
import io
import math
import os
import re
import select
import time
import weakref
from types import TracebackType
from typing import (
    Any,
    AsyncIterator,
    Callable,
    ClassVar,
    Dict,
    Generic,
    Iterator,
    Optional,
    Type,
    TypeVar,
)

from ._library import LOCK, decode_message
from .errors import TaktiloError

_Self = TypeVar("_Self", bound="Device")
_Key = TypeVar("_Key")

# The pause when the driver gives no descriptor, and after a descriptor that
# polled readable gave no key (bytes the driver left on its line).
_STEP = 0.004

class State(enum.IntEnum):
    """A device's state (``TAKTILO_*`` / ``KLAVO_*`` in the headers)."""

    CLOSED = 0
    """Not open."""
    CONNECTED = 1
    """Open, its line up."""
    GONE = 2
    """Its line hung up or failed; the library reopens it about once a second."""
    RECONNECTING = 3
    """The driver's open is running again."""


# The device of each kind that is open in this process: each library has one.
# Held weakly, so that a device dropped without close() can be collected;
# its finalizer then closes it.
_open_devices: "weakref.WeakValueDictionary[str, Device]" = weakref.WeakValueDictionary()


def _close_dropped(kind: str, lib: ctypes.CDLL, close: str, wake: "tuple[int, int]") -> None:
    """Closes a device that was collected while open (or open at exit)."""
    with LOCK:
        _open_devices.pop(kind, None)
        getattr(lib, close)()
        _end_wake(wake)


def _end_wake(wake: "tuple[int, int]") -> None:
    """Closes both ends of a device's wake pipe: every copy of its reading end
    that a wait holds turns readable (end of file)."""
    for fd in wake:
        try:
            os.close(fd)
        except OSError:
            pass


class _Closed:
    """What a wait gives when the device was closed meanwhile (or was not open)."""


_CLOSED = _Closed()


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
    _STATE: ClassVar[str]
    _CONFIGURE: ClassVar[str]  # taktilo_configure or klavo_configure
    _ITEM_PREFIX: ClassVar[str]  # "braille" or "board": <prefix>-device, <prefix>-driver

    def __init__(
        self,
        device: Optional[str] = None,
        driver: Optional[str] = None,
        on_state_change: Optional[Callable[[State], None]] = None,
    ) -> None:
        """``device`` and ``driver``, when given, replace the configuration's.

        They reach the library as its items ``<kind>-device`` and
        ``<kind>-driver``, set from code for this object's open only and
        read after every configuration file (see :meth:`open`); each must
        be one word, without spaces or ``#``, as a configuration file
        would hold it. ``on_state_change`` is called with the new
        :class:`State` when a call of this object finds the state changed.
        """
        for name, value in (("device", device), ("driver", driver)):
            if value is not None and (not isinstance(value, str) or not re.fullmatch(r"[^\s#]+", value)):
                raise ValueError(f"{name} must be one word without spaces or '#', not {value!r}")
        self._device = device
        self._driver = driver
        self._open = False
        self._summary = ""
        self._finalizer: Optional[weakref.finalize] = None
        # While open: a pipe whose writing end close() closes. Each wait
        # watches a copy of its reading end beside the library's descriptor,
        # so that a close from another thread ends every wait under way.
        self._wake: Optional["tuple[int, int]"] = None
        self._state = State.CLOSED
        #: Called with the new :class:`State` when a call of this object finds
        #: the state changed (the device gone, reconnecting, back), from the
        #: thread that made the call. None: not called.
        self.on_state_change = on_state_change

    @property
    def state(self) -> State:
        """The device's :class:`State`; ``CLOSED`` when not open."""
        return self._refresh_state()

    def _refresh_state(self) -> State:
        lib = type(self)._LOAD()
        with LOCK:
            if not self._open:
                return State.CLOSED
            value = int(getattr(lib, self._STATE)())
        return self._observe(State(value))

    def _observe(self, state: State) -> State:
        if state is not self._state:
            self._state = state
            if self.on_state_change is not None:
                self.on_state_change(state)
        return state

    def _message(self, lib: ctypes.CDLL) -> str:
        return decode_message(getattr(lib, self._GETERROR)())

    def _extra_items(self) -> list[tuple[str, str]]:
        """Configuration items of a subclass's own choices, after the two."""
        return []

    def _init_with_choices(self, lib: ctypes.CDLL) -> int:
        # The choices are set from code for this init alone: the settings
        # of an earlier open are forgotten before it, and these after it.
        items = []
        if self._device is not None:
            items.append((f"{self._ITEM_PREFIX}-device", self._device))
        if self._driver is not None:
            items.append((f"{self._ITEM_PREFIX}-driver", self._driver))
        items.extend(self._extra_items())
        configure = getattr(lib, self._CONFIGURE)
        configure(None, None)
        try:
            for item, operand in items:
                if not configure(item.encode(), os.fsencode(operand)):
                    return 0
            return int(getattr(lib, self._INIT)())
        finally:
            configure(None, None)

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
            self._wake = os.pipe()
            _open_devices[self._KIND] = self
            self._finalizer = weakref.finalize(self, _close_dropped, self._KIND, lib, self._CLOSE, self._wake)
        self._observe(State.CONNECTED)
        return self

    def close(self) -> None:
        """Closes the device through the library's close function; nothing when not open.

        The device counts as closed afterwards even when the library reports
        a failure, which raises the class's error with the library's text.
        Waits under way in other threads and tasks end: a :meth:`read` raises
        the class's error ("the display was closed"), ``for key in device``
        and ``for`` and ``async for key in device.keys()`` end.
        """
        lib = type(self)._LOAD()
        with LOCK:
            if not self._open:
                return
            self._open = False
            if self._finalizer is not None:
                self._finalizer.detach()
                self._finalizer = None
            if self._wake is not None:
                _end_wake(self._wake)
                self._wake = None
            _open_devices.pop(self._KIND, None)
            closed = getattr(lib, self._CLOSE)()
            message = self._message(lib)
        self._observe(State.CLOSED)
        if not closed:
            raise self._ERROR(message)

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
            raise self._not_open()
        return type(self)._LOAD()

    def _not_open(self) -> TaktiloError:
        return self._ERROR(f"the {self._KIND} is not open")

    # ---- waiting for keys ---------------------------------------------------
    # A subclass gives the key read at once (None when none is pending) and
    # the library's descriptor; the waits below are built on those two, and
    # wait outside LOCK, so that other threads may show text meanwhile.

    def _read_now(self) -> Any:
        """The key pending now, or None; notes a change of state."""
        key = self._read_key()
        if key is None and self._open:
            self._refresh_state()  # a change shows after a read that gave nothing
        return key

    def _read_key(self) -> Any:
        raise NotImplementedError

    def _descriptor(self) -> int:
        raise NotImplementedError

    def _waker(self) -> Optional[int]:
        """A copy of the wake pipe's reading end for one wait (the caller
        closes it), or None when the device is not open."""
        with LOCK:
            return os.dup(self._wake[0]) if self._open and self._wake is not None else None

    def _read_or_closed(self) -> Any:
        """The key pending now, None, or _CLOSED when the device was closed."""
        try:
            return self._read_now()
        except TaktiloError:
            if not self._open:
                return _CLOSED
            raise

    def _descriptor_or_closed(self) -> Any:
        try:
            return self._descriptor()
        except TaktiloError:
            if not self._open:
                return _CLOSED
            raise

    def _wait(self, timeout: Optional[float]) -> Any:
        """The next key, None when the time is up, _CLOSED when the device is
        closed (before or during the wait)."""
        if timeout is not None:
            if math.isnan(timeout) or timeout < 0:
                raise ValueError(f"timeout must be None or at least 0, not {timeout}")
        waker = self._waker()
        if waker is None:
            return _CLOSED
        try:
            deadline = None if timeout is None else time.monotonic() + timeout
            pause = False
            while True:
                key = self._read_or_closed()
                if key is not None or timeout == 0:
                    return key
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                fd = self._descriptor_or_closed()
                if fd is _CLOSED:
                    return _CLOSED
                watched = [waker] if fd < 0 or pause else [fd, waker]
                if len(watched) == 1:
                    left = _STEP if left is None else min(_STEP, left)
                    pause = False
                try:
                    ready, _, _ = select.select(watched, [], [], left)
                except (OSError, ValueError):
                    if not self._open:  # the descriptor went with the close
                        return _CLOSED
                    raise
                if waker in ready:
                    return _CLOSED
                if len(watched) == 2:
                    pause = bool(ready)  # readable: the next round reads; if that gives nothing, pause once
        finally:
            os.close(waker)

    def _every_key(self) -> Iterator[Any]:
        """Every key, waiting for each, until the device is closed."""
        while True:
            key = self._wait(None)
            if key is _CLOSED:
                return
            if key is not None:
                yield key

    def _pending_keys(self) -> Iterator[Any]:
        """The keys pending now, up to the first moment none is; never waits."""
        while True:
            key = self._read_now()
            if key is None:
                return
            yield key

    def _closed_while_waiting(self) -> TaktiloError:
        return self._ERROR(f"the {self._KIND} was closed")

    def fileno(self) -> int:
        """The library's descriptor, readable when a key may be waiting (for selectors).

        Poll it, then read with ``timeout=0`` until nothing is pending. It stays
        the same while the device is open. Raises :class:`io.UnsupportedOperation`
        when the driver gives none (the None and Text drivers).
        """
        fd = self._descriptor()
        if fd < 0:
            raise io.UnsupportedOperation(f"the {self._KIND}'s driver gives no descriptor")
        return fd


class Keys(Generic[_Key]):
    """The keys of a device, as :meth:`~taktilo.Display.keys` returns them.

    Both forms wait for each key, go on while the device is gone and after
    it is back, and end when it is closed (also by another thread or task
    during the wait). ``for key in device.keys()`` waits in the calling
    thread, as ``for key in device`` does. ``async for key in
    device.keys()`` waits through the running event loop (the loop watches
    the library's descriptor; no thread polls). The keys pending now,
    without waiting, are :meth:`~taktilo.Display.pending`'s.
    """

    def __init__(self, device: Device) -> None:
        self._device = device

    def __iter__(self) -> Iterator[_Key]:
        return self._device._every_key()

    def __aiter__(self) -> AsyncIterator[_Key]:
        return self._wait_in_loop()

    async def _wait_in_loop(self) -> AsyncIterator[_Key]:
        loop = asyncio.get_running_loop()
        device = self._device
        waker = device._waker()
        if waker is None:
            return
        try:
            while device.is_open:
                key = device._read_or_closed()
                if key is _CLOSED:
                    return
                if key is not None:
                    yield key
                    continue
                fd = device._descriptor_or_closed()
                if fd is _CLOSED:
                    return
                ready = loop.create_future()

                def readable(future: "asyncio.Future[None]" = ready) -> None:
                    if not future.done():
                        future.set_result(None)

                watched = [waker] if fd < 0 else [fd, waker]
                for each in watched:
                    loop.add_reader(each, readable)
                try:
                    if fd < 0:
                        try:
                            await asyncio.wait_for(ready, _STEP)
                        except asyncio.TimeoutError:
                            continue
                    else:
                        await ready
                finally:
                    for each in watched:
                        loop.remove_reader(each)
                if not device.is_open:
                    return
                if fd < 0:
                    continue
                key = device._read_or_closed()
                if key is _CLOSED:
                    return
                if key is not None:
                    yield key
                else:
                    await asyncio.sleep(_STEP)  # readable with nothing whole to read yet
        finally:
            os.close(waker)
