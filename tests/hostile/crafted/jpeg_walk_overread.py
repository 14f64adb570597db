#!/usr/bin/env python3
# A 1280 x H baseline JPEG (Y 4x2, Cb 1x1, Cr 1x1: ten blocks an MCU) whose Huffman tables
# have 16-bit codes only, the all-zero code meaning "DC of category 15" and "AC of size 15".
# Its last MCU is cut short and followed by zero bits: a walk of the codes that trusts the
# data to end on an MCU keeps decoding that MCU from the zero padding after the data (31 bits
# a coefficient, 63 coefficients a block, ten blocks, about 2.5 KB). H=720 gives 72 KB of
# coded data, H=2000 (the default) 200 KB; libjpeg refuses every H ("premature end of data
# segment").
#   python3 jpeg_walk_overread.py over.jpg [H=2000]
import struct, sys
def seg(m, p): return bytes([0xFF, m]) + struct.pack('>H', len(p) + 2) + p
class Bits:
    def __init__(s): s.out, s.acc, s.n = bytearray(), 0, 0
    def put(s, v, n):
        s.acc = (s.acc << n) | (v & ((1 << n) - 1)); s.n += n
        while s.n >= 8:
            s.n -= 8; b = (s.acc >> s.n) & 0xFF; s.out.append(b)
            if b == 0xFF: s.out.append(0)
        s.acc &= (1 << s.n) - 1
W, H = 1280, int(sys.argv[2]) if len(sys.argv) > 2 else 2000
dqt = seg(0xDB, b'\x00' + bytes([1] * 64))
sof = seg(0xC0, b'\x08' + struct.pack('>HH', H, W) + b'\x03' + b'\x01\x42\x00' + b'\x02\x11\x00' + b'\x03\x11\x00')
# DC: one 16-bit code 0x0000 = category 15, one 0x0001 = category 0.
# AC: 0x0000 = size 15 run 0, 0x0001 = end of block.
counts16 = lambda n: bytes([0] * 15 + [n])
dht = seg(0xC4, b'\x00' + counts16(2) + bytes([15, 0]) + b'\x10' + counts16(2) + bytes([0x0F, 0x00]))
sos = seg(0xDA, b'\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00')
bits = Bits()
mcus = (W // 32) * (H // 16)
for m in range(mcus):
    for b in range(10):
        if m == mcus - 1 and b == 1:
            break                                   # the last MCU stops here
        bits.put(0x0001, 16)                        # DC: category 0
        bits.put(0x0001, 16)                        # AC: end of block
if bits.n: bits.put(0, 8 - bits.n)                  # zero bits to the byte's end
open(sys.argv[1], 'wb').write(b'\xff\xd8' + dqt + sof + dht + sos + bytes(bits.out) + b'\xff\xd9')
