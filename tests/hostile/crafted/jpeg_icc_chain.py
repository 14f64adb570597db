#!/usr/bin/env python3
"""A 300 x 200 JPEG whose ICC profile comes in a chain of APP2 "ICC_PROFILE" chunks, 1..COUNT
of COUNT, each SIZE bytes, beside an EXIF block (Artist "tester"), an XMP packet (dc:format) and
a comment ("a comment kept"). By default the chain is the longest a JPEG can hold (255 chunks
of 65519 bytes, about 16 MB) and its assembled bytes are not a profile: the size that their
first four bytes state is not their length. With --valid they are one: the size is the
length, and the colour space an RGB one.

Usage: jpeg_icc_chain.py OUT.jpg [--count N] [--size BYTES] [--valid]
"""
import argparse
import io
import struct

from PIL import Image


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=255)
    parser.add_argument("--size", type=int, default=65519)
    parser.add_argument("--valid", action="store_true")
    args = parser.parse_args()

    picture = io.BytesIO()
    Image.new("RGB", (300, 200), (120, 30, 200)).save(picture, "JPEG", quality=90)
    jpeg = picture.getvalue()

    # EXIF: one IFD0 entry, Artist (0x013B, ASCII), its 7 bytes after the IFD.
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHII", 0x013B, 2, 7, 26) + struct.pack("<I", 0) + b"tester\0"
    xmp = (
        b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
        b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
        b'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:format>image/jpeg</dc:format>'
        b'</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>'
    )
    segments = segment(0xE1, b"Exif\0\0" + tiff)
    segments += segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp)
    segments += segment(0xFE, b"a comment kept")

    profile = bytearray()
    for i in range(1, args.count + 1):
        profile += bytes([i % 256]) * args.size
    if args.valid:
        profile[0:4] = struct.pack(">I", len(profile))
        profile[16:20] = b"RGB "
        profile[36:40] = b"acsp"
    for i in range(args.count):
        chunk = profile[i * args.size:(i + 1) * args.size]
        segments += segment(0xE2, b"ICC_PROFILE\0" + bytes([i + 1, args.count]) + chunk)

    with open(args.out, "wb") as f:
        f.write(jpeg[:2] + segments + jpeg[2:])


if __name__ == "__main__":
    main()
