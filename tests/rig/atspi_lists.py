#!/usr/bin/python3
"""Prints what a screen reader finds in the lists of a program's windows, over AT-SPI.

    atspi_lists.py PID WINDOW_TITLE [--timeout SECONDS]

Finds the application with that process id on the AT-SPI bus, then its window with that title,
and prints one JSON object: {"lists": [[item name, ...], ...]}, the lists in the order of the
accessible tree, each item by its accessible name. Exit status 1 when the window is not found in
time. Run by Debian's own /usr/bin/python3, which has pyatspi.
"""
import argparse
import json
import sys
import time

import pyatspi

# A list has tens of items; a window a few hundred objects. More than this is not our window.
MAX_OBJECTS = 5000


def find_window(pid, title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in app:
            if window is not None and window.name == title:
                return window
    return None


def lists_below(window):
    lists = []
    todo = [window]
    seen = 0
    while todo and seen < MAX_OBJECTS:
        node = todo.pop(0)
        seen += 1
        if node.getRole() == pyatspi.ROLE_LIST:
            lists.append([child.name for child in node if child is not None and
                          child.getRole() == pyatspi.ROLE_LIST_ITEM])
            continue
        todo.extend(child for child in node if child is not None)
    return lists


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pid", type=int)
    parser.add_argument("title")
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    window = find_window(args.pid, args.title)
    while window is None and time.monotonic() < deadline:
        time.sleep(0.1)
        window = find_window(args.pid, args.title)
    if window is None:
        print("atspi_lists: no window %r of process %d" % (args.title, args.pid), file=sys.stderr)
        return 1
    json.dump({"lists": lists_below(window)}, sys.stdout, ensure_ascii=False)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
