"""Exceptions raised by the taktilo package."""

from __future__ import annotations

__all__ = ["TaktiloError", "DisplayError", "KeyboardError", "LibraryNotFoundError"]


class TaktiloError(Exception):
    """Base class of every error that the package raises on its own.

    ``message`` holds the text, for :class:`DisplayError` and
    :class:`KeyboardError` raised by a failed open or close exactly the
    library's whole error text (``taktilo_geterrorfull()`` /
    ``klavo_geterrorfull()``), never cut at 99 characters.
    """

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


class DisplayError(TaktiloError):
    """The display library refused an operation (libtaktilo-7)."""


class KeyboardError(TaktiloError):
    """The keyboard library refused an operation (libklavo-1)."""


class LibraryNotFoundError(TaktiloError, OSError):
    """Neither libtaktilo-7 nor libklavo-1 could be found where it was looked for.

    ``tried`` lists every place that was tried, with the reason it failed.
    """

    def __init__(self, message: str, tried: list[str] | None = None) -> None:
        super().__init__(message)
        self.tried = list(tried or [])
