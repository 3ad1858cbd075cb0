"""Reads a ZIP archive with Python's zipfile and prints what the tests check, as JSON.

Besides zipfile's own view (names, method, flags, sizes, dates, CRC test of every entry) it
reads each local header itself, because zipfile trusts the central directory: the local
header must carry the same CRC and sizes, with no data descriptor and no extra fields, and
the archive must have no Zip64 end record or locator.
"""
import hashlib
import json
import struct
import sys
import zipfile


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    out = {"size": len(data), "entries": []}
    with zipfile.ZipFile(path) as z:
        out["testzip"] = z.testzip()
        for info in z.infolist():
            (sig, _ver, flags, method, _t, _d, crc, csize, usize, nlen, xlen) = struct.unpack(
                "<IHHHHHIIIHH", data[info.header_offset:info.header_offset + 30])
            local_ok = (sig == 0x04034B50 and flags == info.flag_bits
                        and method == info.compress_type and crc == info.CRC
                        and csize == info.compress_size and usize == info.file_size
                        and xlen == 0)
            out["entries"].append({
                "name": info.filename,
                "method": info.compress_type,
                "flags": info.flag_bits,
                "size": info.file_size,
                "date_time": list(info.date_time),
                "extra": len(info.extra),
                "local_ok": local_ok,
                "sha256": hashlib.sha256(z.read(info)).hexdigest(),
            })
    # Without a comment the end record is the last 22 bytes; a Zip64 locator would precede it.
    out["zip64"] = data[-42:-38] == b"PK\x06\x07" or data[-22:-18] != b"PK\x05\x06"
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
