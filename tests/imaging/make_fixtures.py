"""Writes the decoder fixtures of the imaging tests with independent encoders (Pillow and
ImageMagick). For every case NAME it writes NAME.<ext> and NAME.rgb, the RGB bytes (top row
first) the file must decode to, and one line "NAME FILE WIDTH HEIGHT MAXDIFF MARGIN" in manifest.txt
(MAXDIFF is the largest per-sample difference allowed, 0 for lossless formats; MARGIN the pixels
beside 16-pixel block edges left out of the comparison).

usage: /usr/bin/python3 make_fixtures.py OUTDIR CONVERT"""
import io
import os
import subprocess
import sys

from PIL import Image

out, convert = sys.argv[1], sys.argv[2]
W, H = 64, 48
manifest = []

# Flat 16 x 16 blocks of distinct colours: lossy codecs keep them, and any channel swap, row
# flip, palette mix-up or inverted ink shows at once.
COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (255, 255, 255), (0, 0, 0), (128, 64, 32), (32, 128, 200), (200, 200, 40),
           (90, 90, 90)]


def pattern():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = COLOURS[((y // 16) * (W // 16) + x // 16) % len(COLOURS)]
    return im


def raw(im):
    return im.convert("RGB").tobytes()


def over_white(im):
    rgba = im.convert("RGBA")
    data = bytearray()
    for r, g, b, a in rgba.getdata():
        for c in (r, g, b):
            data.append((c * a + 255 * (255 - a) + 127) // 255)
    return bytes(data)


def add(name, ext, data, expected, maxdiff, size=(W, H), margin=0):
    path = os.path.join(out, name + "." + ext)
    with open(path, "wb") as f:
        f.write(data)
    with open(os.path.join(out, name + ".rgb"), "wb") as f:
        f.write(expected)
    manifest.append(f"{name} {name}.{ext} {size[0]} {size[1]} {maxdiff} {margin}")


def pil(im, fmt, **kw):
    buf = io.BytesIO()
    im.save(buf, fmt, **kw)
    return buf.getvalue()


def magick(src, ext, *args, prefix=""):
    src_path = os.path.join(out, "_src.png")
    src.save(src_path)
    dst = os.path.join(out, "_magick." + ext)
    subprocess.run([convert, src_path, *args, prefix + dst], check=True)
    with open(dst, "rb") as f:
        data = f.read()
    os.remove(dst)
    os.remove(src_path)
    return data


def with_alpha():
    im = pattern().convert("RGBA")
    px = im.load()
    for y in range(H):
        for x in range(W):
            r, g, b, _ = px[x, y]
            px[x, y] = (r, g, b, (x * 255) // (W - 1))
    return im


def cmyk_pattern():
    inks = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0), (0, 0, 0, 128),
            (0, 0, 0, 255), (128, 64, 0, 0), (20, 200, 100, 60)]
    im = Image.new("CMYK", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = inks[((y // 16) * (W // 16) + x // 16) % len(inks)]
    expected = bytearray()
    for c, m, yy, k in im.getdata():
        for ink in (c, m, yy):
            expected.append((255 - ink) * (255 - k) // 255)
    return im, bytes(expected)


p = pattern()
grey = p.convert("L")

# JPEG
add("jpeg_baseline_pil", "jpg", pil(p, "JPEG", quality=95, subsampling=0), raw(p), 12)
add("jpeg_baseline420_pil", "jpg", pil(p, "JPEG", quality=95), raw(p), 16, margin=3)
add("jpeg_progressive_pil", "jpg", pil(p, "JPEG", quality=95, progressive=True, subsampling=0),
    raw(p), 12)
add("jpeg_grey_pil", "jpg", pil(grey, "JPEG", quality=95), raw(grey), 6)
cm, cm_expected = cmyk_pattern()
add("jpeg_cmyk_adobe_pil", "jpg", pil(cm, "JPEG", quality=95), cm_expected, 12)
add("jpeg_baseline_magick", "jpg", magick(p, "jpg", "-quality", "95", "-sampling-factor", "1x1"),
    raw(p), 12)
add("jpeg_progressive_magick", "jpg",
    magick(p, "jpg", "-quality", "95", "-interlace", "JPEG", "-sampling-factor", "1x1"), raw(p), 12)
add("jpeg_grey_magick", "jpg", magick(grey, "jpg", "-quality", "95", "-type", "Grayscale"),
    raw(grey), 8)
add("jpeg_cmyk_magick", "jpg",
    magick(p, "jpg", "-quality", "95", "-colorspace", "CMYK", "-sampling-factor", "1x1"), raw(p), 16)

# PNG
a = with_alpha()
add("png_rgb_pil", "png", pil(p, "PNG"), raw(p), 0)
add("png_grey_pil", "png", pil(grey, "PNG"), raw(grey), 0)
add("png_rgba_pil", "png", pil(a, "PNG"), over_white(a), 1)
add("png_grey_alpha_pil", "png", pil(a.convert("LA"), "PNG"), over_white(a.convert("LA")), 1)
pal = p.quantize(colors=16)
add("png_palette_pil", "png", pil(pal, "PNG"), raw(pal), 0)
pal_t = pal.copy()
pal_t.info["transparency"] = 3
add("png_palette_trns_pil", "png", pil(pal_t, "PNG", transparency=3),
    bytes(b for i, px in enumerate(pal.getdata())
          for b in ((255, 255, 255) if px == 3 else pal.getpalette()[px * 3:px * 3 + 3])), 0)
bw = grey.point(lambda v: 255 if v > 100 else 0).convert("1")
add("png_1bit_pil", "png", pil(bw, "PNG"), raw(bw), 0)
add("png_interlaced_magick", "png", magick(p, "png", "-interlace", "PNG"), raw(p), 0)
add("png_16bit_magick", "png", magick(p, "png", "-depth", "16", prefix="PNG48:"), raw(p), 0)

# GIF: Pillow writes a global palette and interlaces frames of 16 rows or more by default.
gp = p.quantize(colors=16)
add("gif_interlaced_pil", "gif", pil(gp, "GIF"), raw(gp), 0)
add("gif_plain_pil", "gif", pil(gp, "GIF", interlace=0), raw(gp), 0)
add("gif_transparent_pil", "gif", pil(gp, "GIF", transparency=2),
    bytes(b for px in gp.getdata()
          for b in ((255, 255, 255) if px == 2 else gp.getpalette()[px * 3:px * 3 + 3])), 0)


def to_local_palette(gif, blank_global):
    """Moves the global colour table into the first frame's local one; with blank_global a black
    global table stays behind, so a decoder that picks the wrong table shows it."""
    flags = gif[10]
    assert flags & 0x80
    size = 3 * (2 ** ((flags & 7) + 1))
    table = gif[13:13 + size]
    head = bytearray(gif[:13])
    if blank_global:
        rest_global = bytes(size)
    else:
        head[10] = flags & 0x70
        rest_global = b""
    pos = 13 + size
    body = bytearray()
    while True:
        b = gif[pos]
        if b == 0x21:
            end = pos + 2
            while gif[end] != 0:
                end += gif[end] + 1
            body += gif[pos:end + 1]
            pos = end + 1
        elif b == 0x2C:
            desc = bytearray(gif[pos:pos + 10])
            desc[9] = (desc[9] & 0x40) | 0x80 | (flags & 7)
            body += desc + table + gif[pos + 10:]
            break
        else:
            raise ValueError("unexpected GIF block")
    return bytes(head) + rest_global + bytes(body)


add("gif_local_palette", "gif", to_local_palette(pil(gp, "GIF"), False), raw(gp), 0)
add("gif_local_over_global", "gif", to_local_palette(pil(gp, "GIF"), True), raw(gp), 0)
add("gif_magick", "gif", magick(gp.convert("RGB"), "gif"), raw(gp), 0)

# TIFF
add("tiff_rgb_pil", "tif", pil(p, "TIFF"), raw(p), 0)
add("tiff_lzw_pil", "tif", pil(p, "TIFF", compression="tiff_lzw"), raw(p), 0)
add("tiff_deflate_pil", "tif", pil(p, "TIFF", compression="tiff_adobe_deflate"), raw(p), 0)
add("tiff_grey_pil", "tif", pil(grey, "TIFF"), raw(grey), 0)
add("tiff_palette_pil", "tif", pil(pal, "TIFF"), raw(pal), 0)
add("tiff_rgba_pil", "tif", pil(a, "TIFF"), over_white(a), 2)
add("tiff_cmyk_pil", "tif", pil(cm, "TIFF"), cm_expected, 1)
add("tiff_bigendian_magick", "tif", magick(p, "tif", "-endian", "MSB", "-compress", "None"),
    raw(p), 0)
add("tiff_tiled_magick", "tif",
    magick(p, "tif", "-define", "tiff:tile-geometry=16x16", "-compress", "Zip"), raw(p), 0)
add("tiff_jpeg_magick", "tif", magick(p, "tif", "-compress", "JPEG", "-quality", "95"), raw(p), 16)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")

# EXIF orientations: the upright picture U (non-square, so a missed quarter turn shows) stored
# as a camera would store it for each orientation, so that turning the stored pixels as the
# orientation says gives U back.
U = pattern().crop((0, 0, 48, 32))
with open(os.path.join(out, "upright.rgb"), "wb") as f:
    f.write(raw(U))
# The transposition that undoes each orientation's display transform.
STORE = {1: None, 2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
         5: Image.TRANSPOSE, 6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}
for n, method in STORE.items():
    stored = U if method is None else U.transpose(method)
    exif = Image.Exif()
    exif[0x0112] = n
    with open(os.path.join(out, f"orient_{n}.jpg"), "wb") as f:
        f.write(pil(stored, "JPEG", quality=95, subsampling=0, exif=exif.tobytes()))
