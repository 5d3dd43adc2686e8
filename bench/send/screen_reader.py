#!/usr/bin/python3
"""A stand-in screen reader for the number box's benchmark: it listens on the accessibility
bus for text changes and caret moves, as a screen reader does, and at each one reads the line
the caret is on through the text interface. Prints how many lines it read when stopped."""
import signal
import sys

import pyatspi

lines_read = 0


def on_event(event):
    global lines_read
    try:
        text = event.source.queryText()
        text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)
        lines_read += 1
    except Exception:  # the object went away
        pass


def stop(*_):
    print(f"screen reader: read {lines_read} lines", file=sys.stderr)
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
pyatspi.Registry.registerEventListener(on_event, "object:text-changed", "object:text-caret-moved")
pyatspi.Registry.start()
