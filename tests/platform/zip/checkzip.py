"""Reads a ZIP archive with Python's zipfile and prints what the tests check, as JSON.

Besides zipfile's own view (names, method, flags, sizes, dates, CRC test of every entry) it
reads each local header itself, because zipfile trusts the central directory: the local
header must carry the same CRC, sizes and extra fields, with no data descriptor, and the
archive must have no Zip64 end record or locator unless the writer needed one. An entry whose
local header holds Zip64 sizes has them there in full (the central record holds only those
that do not fit its own fields). It also decodes the Info-ZIP Unicode Path
extra field, and says whether an entry's compressed bytes are exactly what zlib's raw
Deflate at level 1 makes of its content (the writer's promise of the fastest level).
"""
import hashlib
import json
import struct
import sys
import zipfile
import zlib


def extra_fields(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[at:at + 4])
        yield tag, extra[at + 4:at + 4 + size]
        at += 4 + size


def extra_tags(extra):
    return [tag for tag, _ in extra_fields(extra)]


def unicode_path(extra, raw_name):
    """The Unicode Path field (0x7075): version, whether its CRC is that of the name field,
    and the UTF-8 name it holds; None when the entry has none."""
    for tag, body in extra_fields(extra):
        if tag == 0x7075 and len(body) >= 5:
            version, crc = struct.unpack("<BI", body[:5])
            return {"version": version, "crc_ok": crc == zlib.crc32(raw_name),
                    "name": body[5:].decode("utf-8", "replace")}
    return None


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    out = {"size": len(data), "entries": []}
    with zipfile.ZipFile(path) as z:
        out["testzip"] = z.testzip()
        for info in z.infolist():
            at = info.header_offset
            (sig, _ver, flags, method, _t, _d, crc, csize, usize, nlen, xlen) = struct.unpack(
                "<IHHHHHIIIHH", data[at:at + 30])
            raw_name = data[at + 30:at + 30 + nlen]
            local_extra = data[at + 30 + nlen:at + 30 + nlen + xlen]
            local_zip64 = None
            for tag, body in extra_fields(local_extra):
                if tag == 0x0001:
                    local_zip64 = body
            if local_zip64 is not None:
                # The local sizes point to the Zip64 field, which holds both.
                sizes_ok = (csize == usize == 0xFFFFFFFF and len(local_zip64) == 16
                            and struct.unpack("<QQ", local_zip64) == (info.file_size,
                                                                       info.compress_size))
            else:
                sizes_ok = csize == info.compress_size and usize == info.file_size
            # A central record may carry a Zip64 field for its offset alone; the other extra
            # fields are the same in both headers.
            extras_ok = ([f for f in extra_fields(local_extra) if f[0] != 1]
                         == [f for f in extra_fields(info.extra) if f[0] != 1])
            local_ok = (sig == 0x04034B50 and flags == info.flag_bits
                        and method == info.compress_type and crc == info.CRC
                        and sizes_ok and extras_ok)
            content = z.read(info)
            packed = data[at + 30 + nlen + xlen:at + 30 + nlen + xlen + info.compress_size]
            level1 = zlib.compressobj(1, zlib.DEFLATED, -15)
            out["entries"].append({
                "name": info.filename,
                "raw_name": raw_name.hex(),
                "made_by": [info.create_system, info.create_version],
                "method": info.compress_type,
                "flags": info.flag_bits,
                "size": info.file_size,
                "date_time": list(info.date_time),
                "extra_tags": extra_tags(info.extra),
                "unicode_path": unicode_path(info.extra, raw_name),
                "local_ok": local_ok,
                "local_zip64": local_zip64 is not None,
                "compressed_size": info.compress_size,
                "level1_bytes": packed == level1.compress(content) + level1.flush(),
                "packed_sha256": hashlib.sha256(packed).hexdigest(),
                "sha256": hashlib.sha256(content).hexdigest(),
            })
    # Without a comment the end record is the last 22 bytes; a Zip64 locator would precede it.
    out["zip64"] = data[-42:-38] == b"PK\x06\x07" or data[-22:-18] != b"PK\x05\x06"
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
