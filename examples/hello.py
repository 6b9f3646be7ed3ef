"""Shows a line on the braille display and prints the keys pressed for a few seconds.

The display is the one that ./braille/libtaktilo.conf (or the system's
libtaktilo.conf) configures, for example "braille-driver te" to watch it on
the console. A keyboard configured in ./board/libklavo.conf is read too.
TAKTILO_HELLO_SECONDS sets how long keys are read (5 seconds by default).

Run it with python3, or through the launcher: a copy of runscript named
hello.exe beside this file runs it as ./hello.exe.
"""

import os
import sys
import time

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
        deadline = time.monotonic() + seconds
        count = 0
        try:
            while time.monotonic() < deadline:
                for key in display.keys():
                    print("display: " + describe(key))
                    count += 1
                if board.is_open:
                    for byte in board.keys():
                        print("keyboard: key byte %d (0x%02X)" % (byte, byte))
                        count += 1
                sys.stdout.flush()
                time.sleep(0.02)
        finally:
            board.close()
        print("%d key%s read. Goodbye." % (count, "" if count == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
