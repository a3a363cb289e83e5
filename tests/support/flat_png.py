# Writes a flat one-bit PNG of the given size: python3 flat_png.py OUT WIDTH HEIGHT. A 30000 x
# 30000 one is about 110 KB, a real picture whose decode inflates and converts every pixel (the
# tests and benches that need a valid file whose decode takes seconds).
import struct
import sys
import zlib

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


z = zlib.compressobj(9)
row = bytes(1 + (width + 7) // 8)
data = b"".join(z.compress(row) for _ in range(height)) + z.flush()
header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
