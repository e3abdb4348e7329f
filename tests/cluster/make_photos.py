#!/usr/bin/env python3
"""make_photos.py SAMPLE OUTDIR COUNT: COUNT photos with one face made from SAMPLE in three
folders (sizes, small turns and crops vary), their stems clashing across extensions: p0.jpg
beside p0.png and p0.jpeg, for the output-name rule."""
import os
import sys

from PIL import Image

src, out, count = Image.open(sys.argv[1]).convert("RGB"), sys.argv[2], int(sys.argv[3])
for k in range(count):
    folder = os.path.join(out, "set%d" % (k % 3))
    os.makedirs(folder, exist_ok=True)
    size = 220 + (k * 7) % 200
    im = src.rotate((k % 9) - 4, resample=Image.BILINEAR, fillcolor=(128, 128, 128))
    m = k % 5
    im = im.crop((m * 6, m * 4, 512 - m * 5, 512 - m * 3)).resize((size, size))
    ext = ["jpg", "png", "jpeg"][(k // 3) % 3]
    im.save(os.path.join(folder, "p%d.%s" % (k // 9, ext)), quality=85 + k % 10)
