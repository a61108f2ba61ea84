#!/usr/bin/env python3
"""Writes the binary seeds of upgrade_header_fuzz: small upgrade files in the format of
update/image.h (2048-byte header of 80-byte entries, then the images). Run from this folder."""
import struct
import zlib


def entry(offset, size, version, name, data_crc, date=2019 << 16 | 3 << 8 | 7):
    return struct.pack("<6I52sI", offset, size, version, 0x80008000, 0, date,
                       name.encode(), data_crc)


def upgrade(images, broken_crc=()):
    """images: list of (slot, name, data, version); returns the whole file."""
    entries = [b"\0" * 80] * 8
    body = b""
    offset = 2048
    for slot, name, data, version in images:
        crc = zlib.crc32(data)
        if name in broken_crc:
            crc ^= 1
        entries[slot] = entry(offset, len(data), version, name, crc)
        body += data
        offset += len(data)
    return b"".join(entries) + b"\0" * (2048 - 640) + body


def version(a, b, c, d):
    return a << 24 | b << 16 | c << 8 | d


release = [(0, "bld", b"B" * 300, version(72, 0, 1, 6)),
           (1, "ker", bytes(range(256)) * 4, version(72, 9, 0, 12)),
           (2, "fs", b"F" * 700, version(72, 9, 0, 12)),
           (3, "cmd", b"#!/bin/sh\necho new updater\n", 0),
           (4, "param", b"P" * 50, version(72, 0, 3, 2)),
           (5, "jpg", b"\xff\xd8\xff" + b"J" * 60, version(72, 0, 3, 1)),
           (6, "bld2", b"b" * 300, version(72, 0, 2, 9))]

seeds = {
    "full_release": upgrade(release),
    "kernel_and_fs": upgrade(release[1:3]),
    "bad_crc_fs": upgrade(release[1:4], broken_crc=("fs",)),
    "header_only": upgrade([]),
    # An entry that points past the end of the file.
    "truncated_image": upgrade(release[1:2])[:2048 + 100],
}
for name, data in seeds.items():
    with open(f"upgrade_header/{name}", "wb") as out:
        out.write(data)
