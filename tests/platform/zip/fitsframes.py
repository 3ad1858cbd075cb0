"""FITS frames for the archive's tests, written by astropy, and the check of what came back.

    fitsframes.py make KIND PATH       writes a frame of the kind (see KINDS)
    fitsframes.py check ORIGINAL FZ    reads FZ with astropy and with funpack's output, and
                                       prints JSON: whether every HDU's data and header cards
                                       are those of ORIGINAL, and what fitsverify says of FZ
    fitsframes.py unpack ZIP FOLDER    extracts ZIP with Python's zipfile into FOLDER and prints
                                       its entries (name, method, size) and its CRC test as JSON
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

import numpy as np
from astropy.io import fits


def noisy(shape, dtype, seed, sky=1000.0, sigma=12.0):
    rng = np.random.default_rng(seed)
    return (sky + rng.normal(0.0, sigma, shape)).astype(dtype)


def with_nans(data):
    data = data.copy()
    data.flat[::97] = np.nan
    return data


def primary(data, **cards):
    hdu = fits.PrimaryHDU(data)
    hdu.header["OBJECT"] = cards.get("object", "M42")
    hdu.header["IMAGETYP"] = "Light Frame"
    hdu.header["FILTER"] = "Ha"
    hdu.header["EXPTIME"] = 300.0
    hdu.header["DATE-OBS"] = "2026-12-17T22:14:03.250"
    hdu.header["HISTORY"] = "written by the archive's tests"
    return hdu


def make(kind, path):
    shape = (120, 160)
    if kind == "int8":
        hdus = [primary(noisy((240, 320), np.float64, 1, 100.0, 2.0).clip(0, 255).astype(np.uint8))]
    elif kind == "int16":
        hdus = [primary(noisy(shape, np.int16, 2))]
    elif kind == "int32":
        hdus = [primary(noisy(shape, np.int32, 3, 200000.0, 40.0))]
    elif kind == "float32":
        hdus = [primary(with_nans(np.round(noisy(shape, np.float32, 4))))]
    elif kind == "float64":
        hdus = [primary(with_nans(np.round(noisy(shape, np.float64, 5), 1)))]
    elif kind == "bzero":
        # Unsigned 16-bit as cameras write it (BZERO 32768), and a scaled one beside it.
        hdu = primary(noisy(shape, np.uint16, 6, 30000.0, 20.0))
        scaled = fits.ImageHDU(noisy(shape, np.int16, 7), name="SCALED")
        scaled.header["BSCALE"] = 0.5
        scaled.header["BZERO"] = 100.0
        hdus = [hdu, scaled]
    elif kind == "cube":
        hdus = [primary(noisy((3, 40, 50), np.int16, 8))]
    elif kind == "table":
        table = fits.BinTableHDU.from_columns([
            fits.Column(name="STAR", format="20A", array=np.array(["Betelgeuse", "Rigel"])),
            fits.Column(name="FLUX", format="E", array=np.array([1.5, 2.25], dtype=np.float32)),
            fits.Column(name="FLUXES", format="PJ()", array=np.array(
                [np.arange(5, dtype=np.int32), np.arange(9, dtype=np.int32)], dtype=object)),
        ], name="STARS")
        hdus = [primary(noisy(shape, np.int16, 9)), table]
    elif kind == "big":
        hdus = [primary(noisy((2000, 2000), np.int16, 11))]
    elif kind == "tricky":
        # Header text a spreadsheet would take for a formula, with a comma and quotes.
        hdus = [primary(noisy(shape, np.int16, 10), object='=HYPERLINK("x"),1')]
        hdus[0].header["FILTER"] = "-L 'wide'"
        del hdus[0].header["EXPTIME"]
    elif kind == "header-only":
        hdus = [primary(None)]
    elif kind == "cut":
        make("int16", path)
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - 4000)
        return
    elif kind == "not-fits":
        with open(path, "wb") as f:
            f.write(b"SIMPLE  = F / not what it seems\n" + os.urandom(5000))
        return
    else:
        raise SystemExit("unknown kind " + kind)
    fits.HDUList(hdus).writeto(path, overwrite=True, checksum=False)


def data_bytes(hdu):
    # The stored values, unscaled: bit for bit what the file holds.
    if isinstance(hdu, (fits.BinTableHDU, fits.TableHDU)) and not isinstance(hdu, fits.CompImageHDU):
        return bytes(hdu.data.tobytes()) if hdu.data is not None else b""
    data = hdu.data
    if data is None:
        return b""
    # Compared as unsigned integers in FITS's byte order, so that a NaN's bits count too.
    order = data.dtype.byteorder if data.dtype.byteorder in "<>" else "="
    as_bits = np.ascontiguousarray(data).view(np.dtype("u%d" % data.dtype.itemsize).newbyteorder(order))
    return as_bits.astype(">u%d" % data.dtype.itemsize).tobytes()


def cards(hdu):
    # The structural cards of a compressed image are the format's own; funpack gives them back.
    skip = {"CHECKSUM", "DATASUM", "", "COMMENT", "SIMPLE", "XTENSION", "EXTEND", "PCOUNT",
            "GCOUNT"}
    return [(c.keyword, str(c.value)) for c in hdu.header.cards if c.keyword not in skip]


def same(original_path, path, compressed):
    o_file = fits.open(original_path, do_not_scale_image_data=True)
    c_file = fits.open(path, do_not_scale_image_data=True)
    originals, copies = list(o_file), list(c_file)
    # A compressed primary image sits behind an empty primary header, as the format has it.
    if compressed and originals[0].data is not None and len(copies) == len(originals) + 1 \
            and copies[0].data is None and isinstance(copies[1], fits.CompImageHDU):
        copies = copies[1:]
    problems = []
    if len(originals) != len(copies):
        problems.append("HDU count %d, not %d" % (len(copies), len(originals)))
    for i, (o, c) in enumerate(zip(originals, copies)):
        if data_bytes(o) != data_bytes(c):
            problems.append("HDU %d: data differs" % i)
        missing = [k for k in cards(o) if k not in cards(c)]
        if missing:
            problems.append("HDU %d: cards missing: %s" % (i, missing[:3]))
    o_file.close()
    c_file.close()
    return problems


def check(original, fz):
    result = {}
    result["astropy"] = same(original, fz, True)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "unpacked.fits")
        run = subprocess.run(["funpack", "-O", out, fz], capture_output=True, text=True)
        result["funpack"] = [run.stderr.strip()] if run.returncode else same(original, out, False)
    verify = subprocess.run(["fitsverify", "-q", "-e", fz], capture_output=True, text=True)
    result["fitsverify"] = verify.stdout.strip()
    result["fitsverify_ok"] = verify.returncode == 0 and "verification OK" in verify.stdout
    with fits.open(fz, checksum=True) as opened:
        result["checksums"] = all("CHECKSUM" in h.header and "DATASUM" in h.header for h in opened)
    print(json.dumps(result))


def unpack(archive, folder):
    with zipfile.ZipFile(archive) as z:
        entries = [{"name": i.filename, "method": i.compress_type, "size": i.file_size}
                   for i in z.infolist()]
        bad = z.testzip()
        z.extractall(folder)
    print(json.dumps({"entries": entries, "crc_ok": bad is None}))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "unpack":
        unpack(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2], sys.argv[3])
