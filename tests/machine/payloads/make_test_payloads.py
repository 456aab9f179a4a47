#!/usr/bin/env python3
"""Writes the raw payloads of the machine tests' deliberately odd images.

    make_test_payloads.py OUTDIR KERNEL.elf

    not_gzip.bin           no gzip magic                     -> "Not a gzip file"
    truncated_deflate.gz   a deflate stream cut in half      -> "read error"
    corrupt_deflate.gz     a block of the reserved type 3    -> "uncompression error"
    not_elf.gz             a valid member holding plain text -> "Kernel is not a valid ELF file"
    fname_kernel.gz        the kernel in a member with FNAME -> boots

Every file is the same on every build (gzip MTIME 0). Each inflates to at
most PAYLOAD_ROOM bytes, the room the images are built with, except
fname_kernel.gz, which needs the kernel's size.
"""

import struct
import sys
import zlib
from pathlib import Path

PAYLOAD_ROOM = 0x10000


def gzip_member(data, name=None):
    """One gzip member (RFC 1952): FLG 0, or FNAME with `name`."""
    flags = 0x08 if name is not None else 0
    header = struct.pack('<BBBBIBB', 0x1f, 0x8b, 8, flags, 0, 0, 3)
    if name is not None:
        header += name + b'\0'
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflate = compressor.compress(data) + compressor.flush()
    return header + deflate + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)


def text(size):
    """Deterministic lines of words that compress to many deflate blocks."""
    words = [b'alpha', b'beta', b'gamma', b'delta', b'kernel', b'page', b'table', b'memory']
    out = bytearray()
    state = 12345
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7fffffff
        out += words[state % len(words)] + (b'\n' if state % 11 == 0 else b' ')
    return bytes(out[:size])


def main():
    outdir, kernel = Path(sys.argv[1]), Path(sys.argv[2])
    outdir.mkdir(parents=True, exist_ok=True)
    member = gzip_member(text(PAYLOAD_ROOM))
    payloads = {
        'not_gzip.bin': b'This payload is not a gzip member.\n' * 4,
        # The header and half of the deflate data: the stream never ends.
        'truncated_deflate.gz': member[:10 + (len(member) - 18) // 2],
        # BFINAL 1, BTYPE 3 (reserved), then filler the inflater never reaches.
        'corrupt_deflate.gz': struct.pack('<BBBBIBB', 0x1f, 0x8b, 8, 0, 0, 0, 3) + b'\x07' + b'\0' * 31,
        'not_elf.gz': gzip_member(text(4096)),
        'fname_kernel.gz': gzip_member(kernel.read_bytes(), name=b'kernel.elf'),
    }
    for name, data in payloads.items():
        (outdir / name).write_bytes(data)


if __name__ == '__main__':
    main()
