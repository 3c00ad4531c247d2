#!/usr/bin/python3
"""Writes small PNG seeds for fuzz_thumb_entry: opaque RGB, RGBA, grey,
palette and 16-bit, as the cache and other writers might leave them."""
import os, struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

def png(w, h, depth, colour, row, extra=b""):
    raw = b"".join(b"\0" + row(y) for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_thumb_entry")
os.makedirs(out, exist_ok=True)
seeds = {
    "rgb.png": png(5, 3, 8, 2, lambda y: bytes((x * 40, y * 80, 7) [i % 3] for x in range(5) for i in range(3))),
    "rgba.png": png(4, 4, 8, 6, lambda y: bytes([y * 60, 10, 200, 128] * 4)),
    "grey.png": png(3, 2, 8, 0, lambda y: bytes([y * 100] * 3)),
    "palette.png": png(4, 2, 8, 3, lambda y: bytes([0, 1, 0, 1]), chunk(b"PLTE", bytes([255, 0, 0, 0, 0, 255]))),
    "deep.png": png(2, 2, 16, 2, lambda y: bytes(12)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
