#!/usr/bin/env python3
"""What a Nautilus window shows of Ostrel's emblems, read from the X server.
  nautilus_look.py emblems WINDOW     -> the states whose emblem colour fills a disc there
  nautilus_look.py where WINDOW STATE -> "X Y" on the screen: the middle of that emblem"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
import x11window  # noqa: E402

# The discs' fills, as scripts/draw-status-icons draws them.
COLOURS = {"synced": "22a05a", "syncing": "00b0ff", "error": "e53935", "waiting": "f59e0b",
           "ignored": "8a94a6"}
DISC = 20  # pixels of the fill that make a disc at 16 px, whatever its mark


def pixels_of(window, colour):
    display = x11window.Display()
    width, height, data = display.grab_pixels(window)
    display.close()
    bgr = bytes.fromhex(colour)[::-1]
    found = []
    for at in range(0, len(data), 4):
        if data[at:at + 3] == bgr:
            found.append(((at // 4) % width, (at // 4) // width))
    return found


def main():
    window = int(sys.argv[2], 0)
    if sys.argv[1] == "emblems":
        print(" ".join(s for s, c in COLOURS.items() if len(pixels_of(window, c)) >= DISC))
    elif sys.argv[1] == "where":
        found = pixels_of(window, COLOURS[sys.argv[3]])
        if len(found) < DISC:
            sys.exit("no such emblem")
        display = x11window.Display()
        left, top = display.origin(window)
        display.close()
        xs, ys = sorted(x for x, _ in found), sorted(y for _, y in found)
        print(left + xs[len(xs) // 2], top + ys[len(ys) // 2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
