"""Reading the greymaps of a run: velta's plain "P2" map and quadsim's truth map (P2 or P5)."""

import warnings

import numpy as np


def read_pgm(path):
    """Returns the image as a 2-D uint8 array (rows, columns)."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic not in (b"P2", b"P5"):
        raise ValueError(f"{path}: not a PGM (magic {magic!r})")
    # Header: magic, width, height, maxval, separated by white space; '#' starts a comment.
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    if maxval > 255:
        raise ValueError(f"{path}: 16-bit PGM not supported")
    if magic == b"P5":
        pixels = np.frombuffer(data, dtype=np.uint8, count=width * height, offset=pos + 1)
    else:
        # Parsed in C: a map of 2000 x 2000 values a quarter as fast and with
        # a tenth of the memory through a list of words. It stops at the
        # first value that is no number, which the count below catches.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            pixels = np.fromstring(data[pos:], dtype=np.int32, sep=" ")
        if pixels.size != width * height:
            raise ValueError(f"{path}: {pixels.size} values for {width}x{height} pixels")
        pixels = pixels.astype(np.uint8)
    return pixels.reshape(height, width)
