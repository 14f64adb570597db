#!/usr/bin/env python3
# A 64 x 64 grey baseline JPEG whose AC Huffman table claims N codes of length 1 (at most one
# fits: the all-ones code is never a code), followed by 64 KiB of entropy-coded zeros, enough
# coded data for the walked banded decode. A decoder that builds its look-up tables from the
# counts before checking them writes the surplus codes past its arrays; libjpeg refuses the
# table ("Bogus Huffman table definition").
#   python3 jpeg_oversubscribed_huffman.py bad.jpg [N=255]
import struct, sys
def seg(m, p): return bytes([0xFF, m]) + struct.pack('>H', len(p) + 2) + p
n = int(sys.argv[2]) if len(sys.argv) > 2 else 255
dqt = seg(0xDB, b'\x00' + bytes([1] * 64))
sof = seg(0xC0, b'\x08' + struct.pack('>HH', 64, 64) + b'\x01' + b'\x01\x11\x00')
dc = seg(0xC4, b'\x00' + bytes([0, 1, 5, 1, 1, 1, 1, 1, 1] + [0] * 7) + bytes(range(12)))
ac = seg(0xC4, b'\x10' + bytes([n] + [0] * 15) + bytes(k & 0xFF for k in range(n)))
sos = seg(0xDA, b'\x01\x01\x00\x00\x3f\x00')
open(sys.argv[1], 'wb').write(b'\xff\xd8' + dqt + sof + dc + ac + sos + bytes(65536) + b'\xff\xd9')
