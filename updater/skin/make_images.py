#!/usr/bin/python3
"""Draws the update prompt's pictures into image/ beside this script.

Every picture is drawn at four times its size and scaled down, which smooths the edges of the
shapes and the letters: to its own size (NAME.png), and to one and a half and twice its size
(NAME@1.5x.png, NAME@2x.png), which the prompt uses on displays scaled above 100 % so that its
letters and edges stay sharp there (sides rounded half up, as the prompt scales its layout). Run it again after changing a colour or a size; the PNGs it writes are
committed, so the build needs neither PIL nor the fonts.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "image")
FONT_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
FONT_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_INDEX_SC = 2  # the simplified Chinese face inside the collection
S = 4  # drawing scale

W, H = 350, 292
BAND = 30  # fully transparent rows at the top; the mascot's head reaches into them
BANNER_BOTTOM = 150
RADIUS = 10

PURPLE_TOP = (132, 76, 236)
PURPLE_BOTTOM = (94, 46, 190)
PURPLE_TEXT = (106, 56, 206)
WHITE = (255, 255, 255)


def font(path, size):
    return ImageFont.truetype(path, size * S, index=FONT_INDEX_SC)


def big(w, h, colour=(0, 0, 0, 0)):
    return Image.new("RGBA", (w * S, h * S), colour)


def shrink(img, scale=1):
    """The picture drawn at S times its size, at `scale` times its size."""
    if scale == 1:
        return img.resize((img.width // S, img.height // S), Image.LANCZOS)
    return img.resize((int(img.width // S * scale + 0.5), int(img.height // S * scale + 0.5)), Image.LANCZOS)


def box(*v):
    return [round(x * S) for x in v]


def vertical_gradient(w, h, top, bottom):
    grad = Image.new("RGBA", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        grad.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    return grad.resize((w, h))


def centred_text(draw, rect, text, fnt, fill):
    l, t, r, b = draw.textbbox((0, 0), text, font=fnt)
    x = (rect[0] + rect[2]) / 2 - (l + r) / 2
    y = (rect[1] + rect[3]) / 2 - (t + b) / 2
    draw.text((x, y), text, font=fnt, fill=fill)


def mascot(img, cx, cy, r):
    """A round purple-and-white creature with antennae, big eyes and a grin."""
    d = ImageDraw.Draw(img)
    # antennae
    for side in (-1, 1):
        x0, y0 = cx + side * 0.35 * r, cy - 0.85 * r
        x1, y1 = cx + side * 0.62 * r, cy - 1.35 * r
        d.line(box(x0, y0, x1, y1), fill=(250, 250, 255, 255), width=round(3 * S))
        d.ellipse(box(x1 - 5, y1 - 5, x1 + 5, y1 + 5), fill=(255, 214, 74, 255))
    # ears
    for side in (-1, 1):
        ex = cx + side * 0.95 * r
        d.ellipse(box(ex - 0.28 * r, cy - 0.2 * r, ex + 0.28 * r, cy + 0.36 * r),
                  fill=(250, 250, 255, 255), outline=(70, 30, 150, 255), width=round(2 * S))
    # head with an outline and a lighter face
    d.ellipse(box(cx - r, cy - r, cx + r, cy + r), fill=(70, 30, 150, 255))
    d.ellipse(box(cx - r + 3, cy - r + 3, cx + r - 3, cy + r - 3), fill=(250, 250, 255, 255))
    d.ellipse(box(cx - 0.78 * r, cy - 0.45 * r, cx + 0.78 * r, cy + 0.86 * r), fill=(236, 228, 255, 255))
    # eyes
    for side in (-1, 1):
        ex, ey = cx + side * 0.36 * r, cy + 0.02 * r
        d.ellipse(box(ex - 0.2 * r, ey - 0.24 * r, ex + 0.2 * r, ey + 0.24 * r), fill=(40, 20, 80, 255))
        d.ellipse(box(ex - 0.05 * r + side * 2, ey - 0.17 * r, ex + 0.07 * r + side * 2, ey - 0.03 * r),
                  fill=(255, 255, 255, 255))
    # cheeks
    for side in (-1, 1):
        bx, by = cx + side * 0.62 * r, cy + 0.36 * r
        d.ellipse(box(bx - 0.14 * r, by - 0.08 * r, bx + 0.14 * r, by + 0.08 * r), fill=(255, 150, 190, 255))
    # open grin
    d.chord(box(cx - 0.3 * r, cy + 0.2 * r, cx + 0.3 * r, cy + 0.62 * r), 0, 180, fill=(200, 40, 90, 255),
            outline=(40, 20, 80, 255), width=round(2 * S))
    # a waving hand at the side
    hx, hy = cx + 1.05 * r, cy + 0.75 * r
    d.ellipse(box(hx - 0.22 * r, hy - 0.22 * r, hx + 0.22 * r, hy + 0.22 * r), fill=(250, 250, 255, 255),
              outline=(70, 30, 150, 255), width=round(2 * S))


def sparkle(d, cx, cy, r, colour):
    pts = []
    for i in range(8):
        a = math.pi / 4 * i - math.pi / 2
        rr = r if i % 2 == 0 else r * 0.32
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    d.polygon([(x * S, y * S) for x, y in pts], fill=colour)


def background():
    img = big(W, H)
    # the card: banner and body share one rounded shape below the transparent band
    shape = big(W, H)
    ImageDraw.Draw(shape).rounded_rectangle(box(0, BAND, W - 1, H - 1), radius=RADIUS * S, fill=(255,) * 4)
    card = big(W, H, WHITE + (255,))
    banner = vertical_gradient(W * S, (BANNER_BOTTOM - BAND) * S, PURPLE_TOP, PURPLE_BOTTOM)
    card.paste(banner, (0, BAND * S))
    # soft circles and sparkles, kept inside the banner
    overlay = big(W, H)
    od = ImageDraw.Draw(overlay)
    for x, y, r, a in ((300, 132, 46, 28), (238, 60, 22, 24), (24, 140, 30, 22), (330, 58, 16, 30)):
        od.ellipse(box(x - r, y - r, x + r, y + r), fill=(255, 255, 255, a))
    clip = big(W, H)
    ImageDraw.Draw(clip).rectangle(box(0, BAND, W, BANNER_BOTTOM), fill=(255,) * 4)
    overlay = Image.composite(overlay, big(W, H), clip)
    card = Image.alpha_composite(card, overlay)
    overlay = big(W, H)
    od = ImageDraw.Draw(overlay)
    for x, y, r in ((172, 52, 7), (318, 112, 5), (150, 128, 4), (206, 132, 6)):
        sparkle(od, x, y, r, (255, 226, 120, 235))
    card = Image.alpha_composite(card, overlay)
    # the words, with a soft shadow
    title = "新版本来啦!!"
    fnt = font(FONT_BOLD, 30)
    shadow = big(W, H)
    ImageDraw.Draw(shadow).text(box(158, 78), title, font=fnt, fill=(40, 10, 100, 150))
    shadow = shadow.filter(ImageFilter.GaussianBlur(3 * S))
    card = Image.alpha_composite(card, shadow)
    ImageDraw.Draw(card).text(box(156, 74), title, font=fnt, fill=WHITE + (255,))
    # a thin wave where the banner meets the body
    wave = big(W, H)
    wd = ImageDraw.Draw(wave)
    pts = [(0, BANNER_BOTTOM * S)]
    for x in range(0, W + 1, 2):
        pts.append((x * S, (BANNER_BOTTOM - 6 + 4 * math.sin(x / 28.0)) * S))
    pts.append((W * S, BANNER_BOTTOM * S))
    pts.append((W * S, (BANNER_BOTTOM + 2) * S))
    pts.append((0, (BANNER_BOTTOM + 2) * S))
    wd.polygon(pts, fill=WHITE + (255,))
    card = Image.alpha_composite(card, wave)
    img.paste(card, (0, 0), shape)
    # the mascot sits on the banner's left side, its antennae rising into the band
    m = big(W, H)
    mascot(m, 84, 88, 42)
    img = Image.alpha_composite(img, m)
    # faint dots in the body's lower corners
    dots = big(W, H)
    dd = ImageDraw.Draw(dots)
    for i in range(4):
        for j in range(3):
            for x0 in (14, W - 14 - 3 * 9):
                x, y = x0 + i * 9, 180 + j * 9
                dd.ellipse(box(x - 1.5, y - 1.5, x + 1.5, y + 1.5), fill=(200, 184, 240, 255))
    img = Image.alpha_composite(img, dots)
    return img


def button(w, h, fill, outline, text, text_colour, size, weight=FONT_BOLD):
    img = big(w, h)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(box(0.5, 0.5, w - 0.5, h - 0.5), radius=(h / 2) * S, fill=fill,
                        outline=outline, width=round(1.5 * S) if outline else 0)
    centred_text(d, box(0, 0, w, h), text, font(weight, size), text_colour)
    return img


def close(colour, width):
    img = big(11, 11)
    d = ImageDraw.Draw(img)
    m = 1.5
    d.line(box(m, m, 11 - m, 11 - m), fill=colour, width=round(width * S))
    d.line(box(m, 11 - m, 11 - m, m), fill=colour, width=round(width * S))
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {
        "bk.png": background(),
        "close_default.png": close((255, 255, 255, 210), 1.6),
        "close_hover.png": close((255, 226, 120, 255), 2.0),
        "close_click.png": close((200, 170, 255, 255), 2.0),
        "no_default.png": button(110, 38, (255, 255, 255, 255), PURPLE_TEXT + (255,), "否，重启时安装",
                                 PURPLE_TEXT + (255,), 13, FONT_REGULAR),
        "no_hover.png": button(110, 38, (234, 224, 255, 255), PURPLE_TEXT + (255,), "否，重启时安装",
                               PURPLE_TEXT + (255,), 13, FONT_REGULAR),
        "no_click.png": button(110, 38, (206, 186, 250, 255), (80, 36, 170, 255), "否，重启时安装",
                               (80, 36, 170, 255), 13, FONT_REGULAR),
        "yes_default.png": button(151, 38, PURPLE_BOTTOM + (255,), None, "是，立即安装", WHITE + (255,), 15),
        "yes_hover.png": button(151, 38, (146, 96, 244, 255), None, "是，立即安装", WHITE + (255,), 15),
        "yes_click.png": button(151, 38, (70, 30, 150, 255), None, "是，立即安装", (230, 220, 255, 255), 15),
    }
    for name, img in images.items():
        stem = os.path.splitext(name)[0]
        shrink(img).convert("RGBA").save(os.path.join(OUT, name), optimize=True)
        for scale, suffix in ((1.5, "@1.5x"), (2, "@2x")):
            shrink(img, scale).convert("RGBA").save(os.path.join(OUT, stem + suffix + ".png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
