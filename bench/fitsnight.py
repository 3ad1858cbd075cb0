"""A synthetic night of 16-bit CCD frames for bench/fits.sh, and the noise limit of a frame.

    fitsnight.py make FOLDER FRAMES SIZE   writes FRAMES frames of SIZE x SIZE pixels at each of
                                           the noise levels below (unsigned 16-bit, BZERO 32768,
                                           as cameras write them)
    fitsnight.py limit FILE...             prints, for each image, its name, the noise of its
                                           background and the fewest bytes a lossless method
                                           can reach at that noise

The model: bias, sky and its photon noise, read noise, stars (Gaussian images of a range of
brightness, saturating at 65535) and hot pixels. The noise limit follows Pence, Seaman and White
(2009): pixels with Gaussian noise sigma carry about log2(sigma * sqrt(12)) bits that no
lossless method removes, so the best ratio is BITPIX / log2(sigma * sqrt(12)).
"""
import math
import os
import sys

import numpy as np
from astropy.io import fits

GAIN = 1.5  # electrons per ADU
BIAS = 1000.0
# (name, sky in ADU, read noise in electrons): a dark site, a suburban sky, a bright moon.
LEVELS = [("dark", 120.0, 5.0), ("suburban", 900.0, 8.0), ("moon", 4000.0, 10.0)]


def frame(size, sky, read_noise, seed):
    rng = np.random.default_rng(seed)
    electrons = rng.poisson(sky * GAIN, (size, size)).astype(np.float64)
    image = BIAS + electrons / GAIN + rng.normal(0.0, read_noise / GAIN, (size, size))
    y, x = np.mgrid[0:size, 0:size]
    stars = size * size // 20000
    for _ in range(stars):
        cx, cy = rng.uniform(0, size, 2)
        flux = 10 ** rng.uniform(2.5, 6.5)
        width = rng.uniform(1.2, 2.5)
        box = int(width * 5)
        x0, x1 = max(0, int(cx) - box), min(size, int(cx) + box + 1)
        y0, y1 = max(0, int(cy) - box), min(size, int(cy) + box + 1)
        gx, gy = x[y0:y1, x0:x1], y[y0:y1, x0:x1]
        image[y0:y1, x0:x1] += flux / (2 * math.pi * width ** 2) * np.exp(
            -((gx - cx) ** 2 + (gy - cy) ** 2) / (2 * width ** 2))
    hot = rng.integers(0, size * size, size * size // 2000)
    image.flat[hot] = rng.uniform(8000, 65535, hot.size)
    return np.clip(np.round(image), 0, 65535).astype(np.uint16)


def make(folder, frames, size):
    os.makedirs(folder, exist_ok=True)
    for level, (name, sky, read_noise) in enumerate(LEVELS):
        for i in range(frames):
            hdu = fits.PrimaryHDU(frame(size, sky, read_noise, level * 1000 + i))
            header = hdu.header
            header["OBJECT"] = "M42"
            header["IMAGETYP"] = "Light Frame"
            header["FILTER"] = "L"
            header["EXPTIME"] = 300.0
            header["DATE-OBS"] = "2026-12-17T%02d:%02d:00" % (20 + i // 60, i % 60)
            header["SKYLEVEL"] = (name, "the benchmark's noise level")
            hdu.writeto(os.path.join(folder, "%s_%03d.fit" % (name, i + 1)), overwrite=True)


def background_sigma(data):
    # Neighbouring pixels' differences: the sky's gradient and most stars drop out, and the
    # median absolute deviation ignores the rest.
    diff = np.diff(data.astype(np.float64), axis=1).ravel()
    return 1.4826 * np.median(np.abs(diff - np.median(diff))) / math.sqrt(2)


def limit(paths):
    for path in paths:
        with fits.open(path, do_not_scale_image_data=True) as hdus:
            for hdu in hdus:
                if hdu.is_image and hdu.data is not None and hdu.data.size > 0:
                    bitpix = abs(hdu.header["BITPIX"])
                    sigma = background_sigma(hdu.data)
                    bits = max(1.0, math.log2(max(sigma, 1e-9) * math.sqrt(12)))
                    print("%s %d %.2f %d" % (os.path.basename(path), bitpix, sigma,
                                             int(hdu.data.size * min(bits, bitpix) / 8)))
                    break


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        limit(sys.argv[2:])
