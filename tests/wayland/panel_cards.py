#!/usr/bin/env python3
"""Finds the inline panel's cards in a screenshot of the output (grim -t ppm).

Usage: panel_cards.py SCREENSHOT.ppm
Prints "cards N", then per card "card X Y W H" (the extent of its colour),
then for the first card "shadow NEAR FAR": the brightness of the pixel 10
points left of the card at its middle row, and of the one 48 points left (the
background). A card is a band of rows that hold a run of at least 200 pixels
of the card's colour (#F5F5F7); rows of one card lie at most 30 rows apart
(its text breaks the runs).
"""
import sys

CARD = bytes((0xF5, 0xF5, 0xF7))
RUN = 200
GAP = 30


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def run_start(row):
    """The first pixel of a run of the card's colour in the row, or None."""
    needle, at = CARD * RUN, 0
    while True:
        at = row.find(needle, at)
        if at < 0:
            return None
        if at % 3 == 0:
            return at // 3
        at += 1


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    stride = width * 3
    bands = []  # [top, bottom, left, right]
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        x = run_start(row)
        if x is None:
            continue
        right = x
        while right + 1 < width and row[(right + 1) * 3:(right + 2) * 3] == CARD:
            right += 1
        if bands and y - bands[-1][1] <= GAP:
            band = bands[-1]
            band[1], band[2], band[3] = y, min(band[2], x), max(band[3], right)
        else:
            bands.append([y, y, x, right])
    print(f"cards {len(bands)}")
    for top, bottom, left, right in bands:
        print(f"card {left} {top} {right - left + 1} {bottom - top + 1}")
    if bands:
        top, bottom, left, _ = bands[0]
        middle = (top + bottom) // 2

        def brightness(x):
            x = max(0, x)
            return sum(pixels[middle * stride + x * 3:middle * stride + x * 3 + 3]) // 3

        print(f"shadow {brightness(left - 10)} {brightness(left - 48)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
