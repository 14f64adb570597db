#!/usr/bin/env python3
"""A 32x16 RGB PNG with one ancillary chunk of TYPE whose checksum does not match its
contents, beside a whole tEXt chunk (Title: kept). The damaged chunk holds the word
"damaged" where it has text; a damaged eXIf says Orientation 6, a damaged iCCP holds a
profile. Decoders skip such a chunk.

Usage: png_bad_crc.py OUT [TYPE=tEXt]   (TYPE: tEXt, zTXt, iTXt, eXIf, iCCP)
"""
import struct
import sys
import zlib

out = sys.argv[1]
kind = sys.argv[2] if len(sys.argv) > 2 else 'tEXt'


def chunk(kind, data, damaged=False):
    crc = zlib.crc32(kind.encode() + data) & 0xFFFFFFFF
    if damaged:
        crc ^= 0xFFFFFFFF
    return struct.pack('>I', len(data)) + kind.encode() + data + struct.pack('>I', crc)


exif = (b'MM\x00\x2a\x00\x00\x00\x08' + struct.pack('>H', 1) +
        struct.pack('>HHIHH', 0x0112, 3, 1, 6, 0) + struct.pack('>I', 0))
# A profile's header (size, RGB, XYZ, 'acsp') and no tags: the bytes are never used.
profile = struct.pack('>I', 132) + b'\x00' * 12 + b'RGB XYZ ' + b'\x00' * 12 + b'acsp' + \
    b'\x00' * 96 + struct.pack('>I', 0)
payload = {
    'tEXt': b'Author\x00damaged',
    'zTXt': b'Author\x00\x00' + zlib.compress(b'damaged'),
    'iTXt': b'Author\x00\x00\x00\x00\x00damaged',
    'eXIf': exif,
    'iCCP': b'damaged\x00\x00' + zlib.compress(profile),
}[kind]
width, height = 32, 16
rows = b''.join(b'\x00' + b''.join(bytes((x * 8, y * 16, 128)) for x in range(width))
                for y in range(height))
png = b'\x89PNG\r\n\x1a\n'
png += chunk('IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk('tEXt', b'Title\x00kept')
png += chunk(kind, payload, damaged=True)
png += chunk('IDAT', zlib.compress(rows))
png += chunk('IEND', b'')
with open(out, 'wb') as f:
    f.write(png)
