"""Shows a line on the braille display and prints the keys pressed for a few seconds.

The display is the one that ./braille/libtaktilo.conf (or the system's
libtaktilo.conf) configures, for example "braille-driver te" to watch it on
the console. A keyboard configured in ./board/libklavo.conf is read too.
TAKTILO_HELLO_SECONDS sets how long keys are read (5 seconds by default).

Run it with python3, or through the launcher: a copy of runscript named
hello.exe beside this file runs it as ./hello.exe.
"""

import asyncio
import os
import sys

try:
    import taktilo
except ImportError:
    # Run from the source tree: the package is in ../python.
    here = os.path.dirname(os.path.abspath(globals().get("__file__", "hello.py")))
    sys.path.insert(0, os.path.join(os.path.dirname(here), "python"))
    import taktilo

LINE = "Hello from Python!"


def describe(key):
    """One line about a key event of the display."""
    if key.type is taktilo.KeyType.DOTS:
        dots = " ".join(str(n + 1) for n in range(8) if key.dots & (1 << n)) or "none"
        return "chord %r (dots %s) %s" % (key.char, dots, taktilo.cells_to_unicode([key.dots]))
    if key.type is taktilo.KeyType.ROUTING:
        return "routing key over cell %d" % key.cell
    if key.command is not None:
        return "command %s (%d)" % (key.command.name, key.code)
    if key.chord_char is not None:
        return "chord command %r (%d)" % (key.chord_char, key.code)
    return "command code %d" % key.code


async def print_keys(display, board, seconds):
    """Prints every key of the display (and of the keyboard, when one is
    open) as it comes, for `seconds`; returns how many came. The event loop
    sleeps until a device has something: nothing polls."""
    count = 0

    async def lines(keys, line):
        nonlocal count
        async for key in keys:
            print(line(key))
            sys.stdout.flush()
            count += 1

    readers = [lines(display.keys(), lambda key: "display: " + describe(key))]
    if board.is_open:
        readers.append(lines(board.keys(), lambda byte: "keyboard: key byte %d (0x%02X)" % (byte, byte)))
    try:
        await asyncio.wait_for(asyncio.gather(*readers), seconds)
    except asyncio.TimeoutError:
        pass
    return count


def main():
    seconds = float(os.environ.get("TAKTILO_HELLO_SECONDS", "5"))
    try:
        display = taktilo.Display().open()
    except taktilo.TaktiloError as error:
        print("Cannot open the braille display: %s" % error)
        return 1
    with display:
        print(display.summary)
        print("Showing: %s  %s" % (LINE, taktilo.cells_to_unicode(taktilo.translate(LINE))))
        sys.stdout.flush()
        display.show(LINE)

        board = taktilo.Keyboard()
        try:
            board.open()
            print(board.summary)
        except taktilo.TaktiloError as error:
            print("No keyboard: %s" % error)

        print("Reading keys for %g seconds..." % seconds)
        sys.stdout.flush()
        try:
            count = asyncio.run(print_keys(display, board, seconds))
        finally:
            board.close()
        print("%d key%s read. Goodbye." % (count, "" if count == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
