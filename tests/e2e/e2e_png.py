"""PNG files for the end-to-end tests to open."""
import struct
import zlib


def write_png(path, w, h, rows, depth=8, colour=2):
    """Writes a PNG of w x h pixels from its filtered rows: `rows` is the
    image data before compression (each row a filter byte 0 and its samples),
    `depth` the bits per sample, `colour` the PNG colour type (2: RGB)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
