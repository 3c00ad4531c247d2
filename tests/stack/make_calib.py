#!/usr/bin/python3
"""Writes the calibration frames of the calibration tests from a real sky.

usage: make_calib.py OUT_DIR SKY_FITS

The sky (a 16-bit frame of a telescope) is mosaicked to RGGB with colour
gains, then every frame is made from it with a known truth:
  bias-N.fits   the bias level and read noise
  dark30-N.fits, dark60-N.fits   bias, a dark current of CURRENT counts per
                second, hot pixels at HOT_SITES with HOT_CURRENT, and one
                cosmic-ray hit per frame at RAY_SITES[N]
  flat-N.fits   a vignetting falloff with a dust ring (the gain), bias added
  light.fits    the sky through the gain with 60 s of dark signal and bias
  truth-gain.fits, truth-sky.fits   the gain and the mosaicked sky, as floats
  truth.txt     hot sites as the program indexes them, one a line: rows
                top-down (y * width + x), while the FITS arrays here run
                bottom-up
Frames are BAYERPAT 'RGGB' FITS of unsigned 16-bit counts (BZERO 32768)."""
import os
import sys

import numpy as np
from astropy.io import fits

BIAS, READ_NOISE = 300.0, 2.0
CURRENT, HOT_CURRENT = 2.0, 40.0
HOT_SITES = [(17, 23), (101, 240), (250, 77), (333, 401), (480, 500), (519, 3)]  # (y, x)
RAY_SITES = [(60, 60), (200, 300), (400, 120), (90, 450), (300, 222)]
FRAMES = 5


def write(path, data, exptime, bayer=True):
    hdu = fits.PrimaryHDU(np.clip(np.rint(data), 0, 65535).astype(np.uint16) if bayer else data.astype(np.float32))
    if bayer:
        hdu.header["BAYERPAT"] = "RGGB"
    hdu.header["EXPTIME"] = exptime
    hdu.writeto(path, overwrite=True)


def main():
    out, src = sys.argv[1], sys.argv[2]
    sky = fits.getdata(src).astype(np.float64)
    h, w = sky.shape[0] // 2 * 2, sky.shape[1] // 2 * 2
    sky = sky[:h, :w] - np.median(sky[:h, :w]) + 200.0
    sky = np.clip(sky, 0, 20000)
    gains = np.ones((h, w))
    gains[0::2, 0::2], gains[1::2, 1::2] = 0.8, 0.6  # R and B sites
    sky *= gains
    y, x = np.mgrid[0:h, 0:w]
    r = np.hypot(x - w / 2, y - h / 2) / np.hypot(w / 2, h / 2)
    gain = 1.0 - 0.3 * r * r
    ring = np.hypot(x - 150, y - 130)
    gain[(ring >= 20) & (ring <= 26)] *= 0.85
    rng = np.random.default_rng(1)
    current = np.full((h, w), CURRENT)
    for sy, sx in HOT_SITES:
        current[sy, sx] = HOT_CURRENT
    for k in range(FRAMES):
        write(os.path.join(out, "bias-%d.fits" % k), BIAS + rng.normal(0, READ_NOISE, (h, w)), 0.0)
        for t in (30, 60):
            d = BIAS + current * t + rng.normal(0, READ_NOISE, (h, w))
            d[RAY_SITES[k]] += 8000
            write(os.path.join(out, "dark%d-%d.fits" % (t, k)), d, float(t))
        write(os.path.join(out, "flat-%d.fits" % k), BIAS + 20000 * gain * gains + rng.normal(0, READ_NOISE, (h, w)), 1.0)
    write(os.path.join(out, "light.fits"), BIAS + current * 60 + sky * gain, 60.0)
    write(os.path.join(out, "truth-gain.fits"), gain, 0.0, bayer=False)
    write(os.path.join(out, "truth-sky.fits"), sky, 0.0, bayer=False)
    with open(os.path.join(out, "truth.txt"), "w") as f:
        for sy, sx in HOT_SITES:
            f.write("%d\n" % ((h - 1 - sy) * w + sx))


if __name__ == "__main__":
    main()
