#!/usr/bin/python3
"""Turns a HaldCLUT picture into a 3D .cube table of the same entries.

    hald_to_cube.py IN.png OUT.cube

A level-L Hald picture is L^3 pixels square and holds (L^2)^3 entries with
red varying fastest, the order of a .cube file. ImageMagick reads the
picture."""
import subprocess
import sys


def main(src, dst):
    size = subprocess.run(["identify", "-format", "%w %h", src], check=True, capture_output=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    level = round(width ** (1.0 / 3.0))
    if level ** 3 != width or width != height:
        sys.exit("not a HaldCLUT picture: %dx%d" % (width, height))
    data = subprocess.run(["convert", src, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    n = level * level
    with open(dst, "w") as out:
        out.write("# HaldCLUT %s as a table\nLUT_3D_SIZE %d\n" % (src.rsplit("/", 1)[-1], n))
        for i in range(n ** 3):
            r, g, b = data[3 * i], data[3 * i + 1], data[3 * i + 2]
            out.write("%.6f %.6f %.6f\n" % (r / 255.0, g / 255.0, b / 255.0))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
