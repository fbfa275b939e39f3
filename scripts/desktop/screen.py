# SPDX-License-Identifier: MIT
"""Reading pictures of the screen: pixels and their colours, and text read
by tesseract. For what only the screen shows; what a program says it shows
is read from its accessibility tree (desktop.tree)."""

import hashlib
import os
import subprocess
from collections import Counter

from PIL import Image, ImageChops, ImageOps, ImageStat

# Darker than this grey (0 to 255) is dark.
MID_GREY = 128


def load(path):
    with Image.open(path) as image:
        return image.convert("RGB")


def colour(text):
    """(r, g, b) of '#RRGGBB'."""
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def dark_pixels(image, box=None):
    """The number of pixels darker than mid grey in box (left, top, right,
    bottom), or in the whole picture."""
    grey = (image.crop(box) if box else image).convert("L")
    return sum(1 for v in grey.getdata() if v < MID_GREY)


def colours(image, box=None):
    """The number of distinct colours there."""
    return len(set((image.crop(box) if box else image).getdata()))


def colour_pixels(image, wanted, box=None, fuzz=20):
    """The number of pixels there within fuzz of the colour '#RRGGBB' in
    every channel."""
    r, g, b = colour(wanted)
    return sum(1 for p in (image.crop(box) if box else image).getdata()
               if abs(p[0] - r) <= fuzz and abs(p[1] - g) <= fuzz and abs(p[2] - b) <= fuzz)


def colour_box(image, wanted, box=None, fuzz=20):
    """The box (left, top, right, bottom) in the picture of the pixels
    within fuzz of the colour '#RRGGBB' in every channel, looked for in box
    or everywhere; None if there are none."""
    r, g, b = colour(wanted)
    left, top = box[:2] if box else (0, 0)
    part = image.crop(box) if box else image
    found = Image.new("L", part.size)
    found.putdata([255 if abs(p[0] - r) <= fuzz and abs(p[1] - g) <= fuzz
                   and abs(p[2] - b) <= fuzz else 0 for p in part.getdata()])
    inner = found.getbbox()
    return None if inner is None else (left + inner[0], top + inner[1],
                                       left + inner[2], top + inner[3])


def pixels_hash(image, box=None):
    return hashlib.sha1((image.crop(box) if box else image).tobytes()).hexdigest()


def drawn_box(image):
    """The box (left, top, right, bottom) of what is drawn on a ground of
    one colour: what differs from the corner's colour; None if nothing."""
    ground = Image.new("RGB", image.size, image.getpixel((0, 0)))
    return ImageChops.difference(image, ground).getbbox()


def off_centre(image):
    """None if what is drawn is in the middle of the picture; else the
    margins beside it. The ink of the first and last digits sits apart from
    their advance by different amounts ("1" far more than "0"), up to a
    fifth of their height in common faces, so the margins may differ by
    that much, and two pixels at small sizes."""
    box = drawn_box(image)
    left, right = (box[0], image.width - box[2]) if box else (0, 0)
    slack = max(2, (box[3] - box[1]) // 5) if box else 0
    if left > 0 and right > 0 and abs(left - right) <= slack:
        return None
    return f"{left} and {right} pixels beside it"


def black_on_white(image):
    """None if the picture is black, white and grey only, with white the
    commonest colour around the text however many greys its edges are
    shaded in; else what it is."""
    saturated = sum(1 for r, g, b in image.getdata() if not r == g == b)
    white = Image.new("RGB", image.size, (255, 255, 255))
    text = ImageChops.difference(image, white).getbbox() or (0, 0) + image.size
    ground = "#%02X%02X%02X" % max(image.crop(text).getcolors(image.width * image.height))[1]
    if saturated == 0 and ground == "#FFFFFF":
        return None
    return f"{saturated} coloured pixels, commonest behind the text {ground}"


def dark_row_runs(image):
    """The runs of rows that hold pixels darker than mid grey, top to
    bottom, as (first, last) pairs."""
    grey = image.convert("L")
    width, height = grey.size
    pixels = grey.load()
    runs, start = [], None
    for y in range(height):
        dark = any(pixels[x, y] < MID_GREY for x in range(width))
        if dark and start is None:
            start = y
        if not dark and start is not None:
            runs.append((start, y - 1))
            start = None
    if start is not None:
        runs.append((start, height - 1))
    return runs


def dark_column_runs(image, threshold=120):
    """The runs of columns whose darkest pixel is darker than threshold,
    left to right, as (first, last) pairs."""
    grey = image.convert("L")
    width, height = grey.size
    pixels = grey.load()
    runs, start = [], None
    for x in range(width + 1):
        dark = x < width and min(pixels[x, y] for y in range(height)) < threshold
        if dark and start is None:
            start = x
        if not dark and start is not None:
            runs.append((start, x - 1))
            start = None
    return runs


def tesseract(image, *options):
    """What tesseract prints for the picture."""
    result = subprocess.run(["tesseract", "stdin", "-", *options],
                            input=_png(image), capture_output=True,
                            env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return result.stdout.decode(errors="replace")


def _png(image):
    from io import BytesIO
    buffer = BytesIO()
    image.save(buffer, format="PNG")
    return buffer.getvalue()


def read_text(image, box, text_colour, characters):
    """The line of text in that colour ('#RRGGBB') within box, read by
    tesseract, which may only see those characters; None if nothing there
    has that colour.

    The text is cut out by its colour, whatever lies behind it, and read at
    three heights around the one tesseract reads best (24 pixels: at 48,
    DejaVu Serif Bold's 5 read as a 3 one time in ten); what at least two
    of them read is the text. With no such majority, the three readings
    are given, joined by slashes."""
    part = image.crop(box)
    r, g, b = colour(text_colour)
    # Every pixel's distance from the text colour, its largest difference
    # in any channel: the text is black, anything else light.
    distance = Image.new("L", part.size)
    distance.putdata([max(abs(p[0] - r), abs(p[1] - g), abs(p[2] - b))
                      for p in part.getdata()])
    ink = distance.point(lambda v: 255 if v < MID_GREY else 0)
    bounds = ink.getbbox()
    if bounds is None:
        return None
    text = ImageOps.expand(distance.crop(bounds), 2, fill=255)
    rows = []
    for height in (24, 28, 32):
        width = max(1, round(text.width * height / text.height))
        scaled = text.resize((width, height), Image.LANCZOS)
        scaled = scaled.point(lambda v: 0 if v < MID_GREY else 255)
        rows.append(ImageOps.expand(scaled, 24, fill=255))
    sheet = Image.new("L", (max(r.width for r in rows), sum(r.height for r in rows)), 255)
    top = 0
    for row in rows:
        sheet.paste(row, (0, top))
        top += row.height
    lines = [line.replace(" ", "") for line in
             tesseract(sheet, "--psm", "6", "-c",
                       f"tessedit_char_whitelist={characters}").splitlines()]
    lines = [line for line in lines if line]
    if not lines:
        return ""
    text, count = Counter(lines).most_common(1)[0]
    return text if count >= 2 else "/".join(lines)


def read_shaded(image, box=None, *options, scale=4):
    """What tesseract (with options) reads in box of the picture, in
    whatever font and colours the text is drawn. The part is made grey,
    dark on light (the ground, most of it, is the lighter), stretched from
    its darkest to its lightest shade and enlarged (four times unless
    scale says), with a margin: tesseract then cuts it into black and white
    where this picture's own shades divide, and a thin font drawn in greys
    is not wiped out as by a fixed threshold."""
    grey = (image.crop(box) if box else image).convert("L")
    if ImageStat.Stat(grey).mean[0] < 128:
        grey = ImageOps.invert(grey)
    grey = ImageOps.autocontrast(grey)
    grey = grey.resize((grey.width * scale, grey.height * scale), Image.BICUBIC)
    return tesseract(ImageOps.expand(grey, 40, fill=255), *options)


def words(image, psm=11):
    """The words tesseract reads in the picture (dark on light), each as
    (word, (left, top, width, height)) within the picture."""
    grey = image.convert("L")
    big = grey.resize((grey.width * 3, grey.height * 3))
    big = big.point(lambda v: 0 if v < 153 else 255)
    found = []
    for line in tesseract(big, "--psm", str(psm), "tsv").splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 12 and fields[0] == "5" and fields[11].strip():
            left, top, width, height = (int(v) // 3 for v in fields[6:10])
            found.append((fields[11].strip(), (left, top, width, height)))
    return found


def find_word(image, word):
    """Where a person would click to hit the word in the picture: (x, y)
    within it, or None."""
    for found, (left, top, width, height) in words(image):
        if found == word:
            return left + width // 2, top + height // 2
    return None
