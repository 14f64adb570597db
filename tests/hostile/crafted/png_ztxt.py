#!/usr/bin/env python3
# A valid 16 x 16 RGB PNG with COUNT zTXt chunks (one by default; keyword "Comment") whose
# text inflates to MIB mebibytes of 'a' each (16 by default; 16 KB on disk at that size),
# before the image data or after it (WHERE), with samples of DEPTH bits (8 by default, or 16).
#   python3 png_ztxt.py big-text.png [MIB] [before|after] [8|16] [COUNT]
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 16
where = sys.argv[3] if len(sys.argv) > 3 else 'before'
depth = int(sys.argv[4]) if len(sys.argv) > 4 else 8
count = int(sys.argv[5]) if len(sys.argv) > 5 else 1
raw = b''.join(b'\0' + bytes(range(48 * depth // 8)) for _ in range(16))
text = chunk(b'zTXt', b'Comment\x00\x00' + zlib.compress(b'a' * (mib << 20), 9)) * count
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, depth, 2, 0, 0, 0)) +
       (text if where == 'before' else b'') + chunk(b'IDAT', zlib.compress(raw)) +
       (text if where == 'after' else b'') + chunk(b'IEND', b''))
open(sys.argv[1], 'wb').write(png)
