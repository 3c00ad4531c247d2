#!/usr/bin/env python3
"""Writes a lucky-imaging burst of the Moon as a 16-bit SER file.

usage: make_lucky_ser.py OUT_DIR MOON_PNG FRAMES [WIDTH HEIGHT]

Each frame is a crop of the picture moved by a random sub-pixel shift
(bilinear) and blurred by a random box in its top and bottom halves, so
the sharpest frame differs between regions, as seeing does. Also written:
truth.ser (one frame, the crop unmoved and unblurred) and shifts.txt (each
frame's shift: a point of the truth lies at point + shift in the frame)."""
import os
import random
import struct
import subprocess
import sys


def grey(path):
    size = subprocess.run(['convert', path, '-format', '%w %h', 'info:'], check=True,
                          stdout=subprocess.PIPE).stdout.split()
    data = subprocess.run(['convert', path, '-depth', '8', 'gray:-'], check=True, stdout=subprocess.PIPE).stdout
    return int(size[0]), int(size[1]), data


def header(width, height, frames):
    return (b'LUCAM-RECORDER' + struct.pack('<iiiiiii', 0, 0, 1, width, height, 16, frames) +
            b'\0' * 120 + struct.pack('<QQ', 0, 0))


def box(rows, radius, width, height):
    """A box blur of the given radius along rows then columns, edges repeated."""
    if radius == 0:
        return rows
    n = 2 * radius + 1
    out = []
    for r in rows:
        out.append([sum(r[min(max(x + k, 0), width - 1)] for k in range(-radius, radius + 1)) / n
                    for x in range(width)])
    return [[sum(out[min(max(y + k, 0), height - 1)][x] for k in range(-radius, radius + 1)) / n
             for x in range(width)] for y in range(height)]


def frame(pic, x0, y0, width, height, dx, dy):
    """The crop with the picture's point p shown at p + (dx, dy), bilinear."""
    pw, ph, data = pic
    rows = []
    for y in range(height):
        sy = y0 + y - dy
        iy = int(sy // 1)
        fy = sy - iy
        row = []
        for x in range(width):
            sx = x0 + x - dx
            ix = int(sx // 1)
            fx = sx - ix
            a = data[iy * pw + ix]
            b = data[iy * pw + ix + 1]
            c = data[(iy + 1) * pw + ix]
            d = data[(iy + 1) * pw + ix + 1]
            row.append((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy)
        rows.append(row)
    return rows


def pack(rows):
    return struct.pack('<%dH' % sum(len(r) for r in rows),
                       *[min(65535, max(0, int(v * 257 + 0.5))) for r in rows for v in r])


def main():
    out_dir, moon, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    width, height = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (128, 96)
    pic = grey(moon)
    rng = random.Random(59)
    x0, y0 = 200, 220
    truth = frame(pic, x0, y0, width, height, 0.0, 0.0)
    with open(os.path.join(out_dir, 'truth.ser'), 'wb') as f:
        f.write(header(width, height, 1) + pack(truth))
    with open(os.path.join(out_dir, 'one.ser'), 'wb') as f:
        f.write(header(width, height, 1) + pack(truth))
    shifts = []
    with open(os.path.join(out_dir, 'moon.ser'), 'wb') as f:
        f.write(header(width, height, count))
        for _ in range(count):
            dx, dy = rng.uniform(-2.5, 2.5), rng.uniform(-2.5, 2.5)
            shifts.append('%.4f %.4f' % (dx, dy))
            moved = frame(pic, x0, y0, width, height, dx, dy)
            half = height // 2
            top = box(moved, rng.choice([0, 1, 1, 2, 3]), width, height)[:half]
            bottom = box(moved, rng.choice([0, 1, 1, 2, 3]), width, height)[half:]
            f.write(pack(top + bottom))
    with open(os.path.join(out_dir, 'shifts.txt'), 'w') as f:
        f.write('\n'.join(shifts) + '\n')


if __name__ == '__main__':
    main()
