#!/usr/bin/env python3
"""Writes the SER files of the frame source tests from two real pictures.

usage: make_ser.py OUT_DIR MOON_PNG ASTRONAUT_PNG

Pixels are taken through ImageMagick's `convert` (grey or RGB bytes), crops
wrap round the picture's edges; every
file is written by hand after the published SER layout: a 178-byte header,
then the frames, samples row after row. Each file name says what it holds."""
import os
import struct
import subprocess
import sys

W, H = 160, 120  # small frames keep the tests fast
TICKS_1970 = 621355968000000000  # 100 ns ticks from 0001-01-01 to 1970-01-01


def picture(path, kind):
    """Width, height and bytes of the whole picture, one convert run."""
    size = subprocess.run(['convert', path, '-format', '%w %h', 'info:'], check=True,
                          stdout=subprocess.PIPE).stdout.split()
    data = subprocess.run(['convert', path, '-depth', '8', kind + ':-'], check=True,
                          stdout=subprocess.PIPE).stdout
    return int(size[0]), int(size[1]), data


def crop(pic, planes, width, height, x0, y0):
    """A crop, wrapping round the picture's edges."""
    pw, ph, data = pic
    out = bytearray()
    for y in range(height):
        row = ((y0 + y) % ph) * pw
        for x in range(width):
            at = (row + (x0 + x) % pw) * planes
            out += data[at:at + planes]
    return bytes(out)


def header(colour, little, width, height, bits, frames, date=0, date_utc=0,
           observer=b'', camera=b'', telescope=b''):
    return (b'LUCAM-RECORDER' + struct.pack('<iiiiiii', 0, colour, little, width, height, bits, frames) +
            observer.ljust(40, b'\0')[:40] + camera.ljust(40, b'\0')[:40] + telescope.ljust(40, b'\0')[:40] +
            struct.pack('<QQ', date, date_utc))


def pack16(values, big):
    return struct.pack(('>' if big else '<') + '%dH' % len(values), *values)


def mosaic(rgb, width, height, pattern):
    """One sample per site from an RGB picture; pattern is 'RGGB' and the like."""
    out = bytearray(width * height)
    for y in range(height):
        for x in range(width):
            c = 'RGB'.index(pattern[(y & 1) * 2 + (x & 1)])
            out[y * width + x] = rgb[(y * width + x) * 3 + c]
    return bytes(out)


def write(out_dir, name, head, frames):
    with open(os.path.join(out_dir, name), 'wb') as f:
        f.write(head)
        for frame in frames:
            f.write(frame)


def main():
    out_dir, moon, astronaut = sys.argv[1:4]
    moon_pic, astronaut_pic = picture(moon, 'gray'), picture(astronaut, 'rgb')
    grey = [crop(moon_pic, 1, W, H, 100 + k, 150 + k) for k in range(3)]
    rgb = [crop(astronaut_pic, 3, W, H, 100 + k, 150 + k) for k in range(2)]
    texts = dict(observer=b'Ann Observer', camera=b'Cam\x01era  \t\0', telescope=b'C8 \xe9dge   ')
    when = TICKS_1970 + 1700000000 * 10000000

    write(out_dir, 'mono8.ser', header(0, 1, W, H, 8, 3, date=when, **texts), grey)
    write(out_dir, 'mono12_le.ser', header(0, 1, W, H, 12, 3, date_utc=when),
          [pack16([v * 16 + (i % 16) for i, v in enumerate(g)], False) for g in grey])
    write(out_dir, 'mono16_le.ser', header(0, 1, W, H, 16, 3),
          [pack16([v * 241 + 5 for v in g], False) for g in grey])
    write(out_dir, 'mono16_be.ser', header(0, 0, W, H, 16, 3),
          [pack16([v * 199 + 3 for v in g], True) for g in grey])
    # Says little-endian, holds big-endian samples.
    write(out_dir, 'mono16_lying.ser', header(0, 1, W, H, 16, 3),
          [pack16([v * 200 + 7 for v in g], True) for g in grey])
    write(out_dir, 'rgb8.ser', header(100, 1, W, H, 8, 2), rgb)
    bgr = []
    for f in rgb:
        values = []
        for i in range(0, len(f), 3):
            values += [f[i + 2] * 257, f[i + 1] * 257, f[i] * 257]
        bgr.append(pack16(values, False))
    write(out_dir, 'bgr16_le.ser', header(101, 1, W, H, 16, 2), bgr)

    write(out_dir, 'bayer8_rggb.ser', header(8, 1, W, H, 8, 2), [mosaic(f, W, H, 'RGGB') for f in rgb])
    write(out_dir, 'bayer9_grbg16_le.ser', header(9, 1, W, H, 16, 2),
          [pack16([v * 257 for v in mosaic(f, W, H, 'GRBG')], False) for f in rgb])
    write(out_dir, 'bayer10_gbrg16_be.ser', header(10, 0, W, H, 16, 2),
          [pack16([v * 251 + 9 for v in mosaic(f, W, H, 'GBRG')], True) for f in rgb])
    write(out_dir, 'bayer11_bggr8.ser', header(11, 1, W, H, 8, 2), [mosaic(f, W, H, 'BGGR') for f in rgb])
    odd = crop(astronaut_pic, 3, 641, 481, 0, 0)
    write(out_dir, 'bayer8_odd641.ser', header(8, 1, 641, 481, 8, 1), [mosaic(odd, 641, 481, 'RGGB')])

    # Claims 1000 frames, holds 998 and part of one more.
    tiny = crop(moon_pic, 1, 8, 8, 200, 200)
    write(out_dir, 'truncated.ser', header(0, 1, 8, 8, 8, 1000), [tiny] * 998 + [tiny[:10]])


if __name__ == '__main__':
    main()
