#!/usr/bin/env python3
# A small baseline JPEG (64 wide, 2048 high, grey, flat; 908 bytes) whose entropy-coded data
# holds 17 one bits where a DC code should start, in MCU AT: no code of any JPEG table starts
# so ("Corrupt JPEG data: bad Huffman code"). libjpeg-turbo's fast decoding path, which runs
# while more than 512 coded bytes are left, reads such a code as a zero without a warning
# (AT=20); only its slow path near the end of the data warns (AT=2040). With RESTART, a
# restart marker follows every RESTART MCUs (8: one MCU row).
#   python3 jpeg_bad_huffman_code.py bad.jpg [AT=20 [RESTART=0]]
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
    def pad(s):
        if s.n: s.put((1 << (8 - s.n)) - 1, 8 - s.n)
at = int(sys.argv[2]) if len(sys.argv) > 2 else 20
restart = int(sys.argv[3]) if len(sys.argv) > 3 else 0
dri = seg(0xDD, struct.pack('>H', restart)) if restart else b''
dqt = seg(0xDB, b'\x00' + bytes([8] * 64))
sof = seg(0xC0, b'\x08' + struct.pack('>HH', 2048, 64) + b'\x01\x01\x11\x00')
# DC table: one code '00' for category 0; AC table: one code '0' for EOB.
dht = seg(0xC4, b'\x00' + bytes([0, 1] + [0] * 14) + b'\x00' + b'\x10' + bytes([1] + [0] * 15) + b'\x00')
sos = seg(0xDA, b'\x01\x01\x00\x00\x3f\x00')
bits = Bits()
for mcu in range(2048):
    if restart and mcu and mcu % restart == 0:
        bits.pad(); bits.out += bytes([0xFF, 0xD0 + (mcu // restart - 1) % 8])
    if mcu == at:
        bits.put(0x1FFFF, 17)      # no code of any length starts with 17 one bits
    bits.put(0b00, 2)              # DC: difference 0
    bits.put(0b0, 1)               # AC: end of block
bits.pad()
open(sys.argv[1], 'wb').write(b'\xff\xd8' + dqt + sof + dht + dri + sos + bytes(bits.out) + b'\xff\xd9')
