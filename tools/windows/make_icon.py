#!/usr/bin/env python3
"""Makes icons/icon.ico, the icon of the program, its installer and its
uninstaller, from the PNGs beside it: 256, 128, 64 and 32 px as drawn, and the
sizes Windows asks for besides (48 for large icons, 24 and 20 for the taskbar
and menus at 150 and 125 % scaling, 16 for small icons and title bars), scaled
down from the 256 px image.

    tools/windows/make_icon.py [OUT]      writes OUT (default icons/icon.ico)

Each entry has 8 bits per channel and alpha. The 256 px one is stored as PNG,
the others as bitmaps (what every Windows API and tool reads). ImageMagick
scales and converts; no date or time goes in, so the same PNGs give the same
file, byte for byte.
"""

import pathlib
import struct
import subprocess
import sys

ICONS = pathlib.Path(__file__).resolve().parents[2] / "icons"
DRAWN = (256, 128, 64, 32)
SCALED = (48, 24, 20, 16)


def magick(size: int, out_format: str) -> bytes:
    """The image of one size, as an 8-bit RGBA PNG (png32) or raw RGBA bytes."""
    source = ICONS / f"icon-{size}.png" if size in DRAWN else ICONS / "icon-256.png"
    args = ["convert", str(source)]
    if size not in DRAWN:
        args += ["-filter", "Lanczos", "-resize", f"{size}x{size}"]
    args += ["-depth", "8", "-strip", "-define", "png:exclude-chunks=date,time", f"{out_format}:-"]
    data = subprocess.run(args, check=True, capture_output=True).stdout
    if out_format == "rgba" and len(data) != size * size * 4:
        sys.exit(f"make_icon: {source} did not give a {size}x{size} image")
    return data


def bitmap(size: int, rgba: bytes) -> bytes:
    """An icon bitmap: header (twice the height: colour and mask), the BGRA
    rows bottom-up, then the AND mask (set where fully transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        row = rgba[y * size * 4 : (y + 1) * size * 4]
        rows.append(b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, len(row), 4)))
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits))
    return header + b"".join(rows) + b"".join(mask_rows)


def main() -> None:
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ICONS / "icon.ico"
    for size in DRAWN:
        if not (ICONS / f"icon-{size}.png").is_file():
            sys.exit(f"make_icon: {ICONS / f'icon-{size}.png'} is missing")
    sizes = sorted(DRAWN + SCALED, reverse=True)
    images = [magick(s, "png32") if s == 256 else bitmap(s, magick(s, "rgba")) for s in sizes]
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    tmp = out.with_name(out.name + ".tmp")
    tmp.write_bytes(directory + b"".join(images))
    tmp.replace(out)


if __name__ == "__main__":
    main()
