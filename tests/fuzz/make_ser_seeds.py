#!/usr/bin/python3
"""Writes the seed files of fuzz_ser: small SER files of every colour kind,
both byte orders, an odd-sized mosaic and a file shorter than its header says.
Run from this folder."""
import struct


def ser(colour, little, w, h, bits, frames, data, texts=(b'Obs', b'Cam', b'Scope'), times=(0, 0)):
    head = b'LUCAM-RECORDER' + struct.pack('<iiiiiii', 0, colour, little, w, h, bits, frames)
    head += b''.join(t.ljust(40, b' ') for t in texts) + struct.pack('<QQ', *times)
    return head + data


seeds = {
    'mono8': ser(0, 1, 4, 3, 8, 2, bytes(range(24))),
    'mono12_be': ser(0, 0, 3, 2, 12, 1, struct.pack('>6H', 0, 100, 4095, 7, 8, 9),
                     times=(638000000000000000, 0)),
    'rgb16_le': ser(100, 1, 2, 2, 16, 1, struct.pack('<12H', *range(0, 60000, 5000)),
                    times=(0, 638000000000000000)),
    'bgr8': ser(101, 1, 2, 2, 8, 1, bytes(range(12))),
    'bayer9_odd16': ser(9, 1, 5, 3, 16, 1, struct.pack('<15H', *range(100, 1600, 100))),
    'bayer11_8': ser(11, 1, 4, 4, 8, 1, bytes(range(16))),
    'short': ser(0, 1, 2, 2, 8, 9, bytes(range(10))),
}
for name, data in seeds.items():
    with open('corpus/fuzz_ser/' + name, 'wb') as f:
        f.write(data)
