#!/usr/bin/env python3
# A 16 x 16 JPEG whose frame header (SOFn) is KIND: "precision12" (default: SOF1 with 12-bit
# samples), "lossless" (SOF3), "hierarchical" (SOF5), "two" (SOF0 with two components) or
# "baseline" (SOF0, three components: a sound 8-bit JPEG). Its one scan codes every block
# as zero.
#   python3 jpeg_frame.py out.jpg [KIND]
import struct, sys
def seg(marker, body): return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body
def jpeg(sof=0xc0, precision=8, components=3, width=16, height=16):
    dqt = seg(0xdb, b'\x00' + bytes([1] * 64))
    comps = b''.join(bytes([k + 1, 0x11, 0]) for k in range(components))
    frame = seg(sof, struct.pack('>BHHB', precision, height, width, components) + comps)
    # DC table 0: one code of length 1 for category 0; AC table 0: one code for end of block.
    dht = seg(0xc4, b'\x00' + bytes([1] + [0] * 15) + b'\x00' + b'\x10' + bytes([1] + [0] * 15) + b'\x00')
    sos = seg(0xda, bytes([components]) + b''.join(bytes([k + 1, 0x00]) for k in range(components)) + b'\x00\x3f\x00')
    blocks = (width // 8) * (height // 8) * components
    data = bytes((blocks * 2 + 7) // 8)  # DC 0, then end of block: two 0 bits a block
    return b'\xff\xd8' + dqt + frame + dht + sos + data + b'\xff\xd9'
kinds = {'precision12': dict(sof=0xc1, precision=12), 'lossless': dict(sof=0xc3),
         'hierarchical': dict(sof=0xc5), 'two': dict(components=2), 'baseline': {}}
open(sys.argv[1], 'wb').write(jpeg(**kinds[sys.argv[2] if len(sys.argv) > 2 else 'precision12']))
