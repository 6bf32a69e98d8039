#!/usr/bin/env python3
"""Builds the UI's prompt icon font ("promptfont"): a key cap, a controller-button ring or an
arrow for every code point the input names use, with labels drawn from DejaVu Sans outlines.

usage: make_prompt_font.py <DejaVuSans.ttf> <output.ttf>
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

UPM = 2048
ASCENT, DESCENT = 1900, -500
CAP = (80, -300, 1968, 1588)  # key cap / ring box: x0, y0, x1, y1

KEYS = {}
for i in range(26):
    KEYS[0xFF21 + i] = ("key", chr(ord("A") + i))
for i in range(9):
    KEYS[0xFF11 + i] = ("key", str(i + 1))
KEYS[0xFF10] = ("key", "0")
for i in range(12):
    KEYS[0x2460 + i] = ("key", "F%d" % (i + 1))
for cp, label in [(0x23F5, "\u25b6"), (0x23F4, "\u25c0"), (0x23F7, "\u25bc"), (0x23F6, "\u25b2")]:
    KEYS[cp] = ("key", label)
for cp, label in [(0x242F, "Esc"), (0x242E, "Ent"), (0x242D, "Bksp"), (0x242B, "Tab"), (0x243A, "Spc"),
                  (0x242C, "Caps"), (0x2430, "PrtSc"), (0x2431, "ScrLk"), (0x2432, "Pause"), (0x2434, "Ins"),
                  (0x2435, "Home"), (0x2436, "PgUp"), (0x2437, "Del"), (0x2438, "End"), (0x2439, "PgDn"),
                  (0x2433, "NumLk"), (0x2429, "Shift")]:
    KEYS[cp] = ("key", label)
for cp, label in [(0x21A7, "A"), (0x21A6, "B"), (0x21A4, "X"), (0x21A5, "Y"), (0x21FA, "Bk"), (0x21F9, "G"),
                  (0x21FB, "St"), (0x21BA, "L3"), (0x21BB, "R3"), (0x2198, "LB"), (0x2199, "RB"),
                  (0x219F, "\u25b2"), (0x21A1, "\u25bc"), (0x219E, "\u25c0"), (0x21A0, "\u25b6"), (0x21E5, "M"),
                  (0x2276, "P1"), (0x2277, "P2"), (0x2278, "P3"), (0x2279, "P4"), (0x21E7, "TP"),
                  (0x27F5, "M1"), (0x27F7, "M2"), (0x27F6, "M3"), (0x278D, "M4"), (0x278E, "M5"), (0x27FC, "M")]:
    KEYS[cp] = ("pad", label)
for cp in [0x21C0, 0x21BC, 0x21C2, 0x21BE, 0x21C1, 0x21BD, 0x21C3, 0x21BF, 0x2196, 0x21DC, 0x2197, 0x21DD]:
    KEYS[cp] = ("arrow", chr(cp))


def rounded_rect(pen, x0, y0, x1, y1, r, clockwise):
    pts = [((x0 + r, y0), (x0, y0), (x0, y0 + r)), ((x0, y1 - r), (x0, y1), (x0 + r, y1)),
           ((x1 - r, y1), (x1, y1), (x1, y1 - r)), ((x1, y0 + r), (x1, y0), (x1 - r, y0))]
    if not clockwise:
        pts = [(c, b, a) for (a, b, c) in reversed(pts)]
    pen.moveTo(pts[0][0])
    for i, (start, corner, end) in enumerate(pts):
        if i > 0:
            pen.lineTo(start)
        pen.qCurveTo(corner, end)
    pen.closePath()


def ring(pen, x0, y0, x1, y1, r, width):
    rounded_rect(pen, x0, y0, x1, y1, r, True)
    rounded_rect(pen, x0 + width, y0 + width, x1 - width, y1 - width, max(r - width, 1), False)


def draw_label(pen, source, cmap, text, box):
    glyphs = [cmap.get(ord(c)) for c in text]
    glyphs = [g for g in glyphs if g is not None]
    if not glyphs:
        return
    gs = source.getGlyphSet()
    hmtx = source["hmtx"]
    width = sum(hmtx[g][0] for g in glyphs)
    x0, y0, x1, y1 = box
    scale = min((x1 - x0) / max(width, 1), (y1 - y0) / 1500.0)
    dx = x0 + ((x1 - x0) - width * scale) / 2
    dy = y0 + ((y1 - y0) - 1460 * scale) / 2
    for g in glyphs:
        rec = DecomposingRecordingPen(gs)
        gs[g].draw(rec)
        rec.replay(TransformPen(pen, (scale, 0, 0, scale, dx, dy)))
        dx += hmtx[g][0] * scale


def main():
    source = TTFont(sys.argv[1])
    cmap = source.getBestCmap()
    order = [".notdef"]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (UPM, 0)}
    mapping = {}
    x0, y0, x1, y1 = CAP
    for cp, (kind, label) in sorted(KEYS.items()):
        name = "uni%04X" % cp
        pen = TTGlyphPen(None)
        if kind == "key":
            ring(pen, x0, y0, x1, y1, 260, 110)
            draw_label(pen, source, cmap, label, (x0 + 230, y0 + 230, x1 - 230, y1 - 230))
        elif kind == "pad":
            ring(pen, x0, y0, x1, y1, (x1 - x0) // 2 - 1, 110)
            draw_label(pen, source, cmap, label, (x0 + 380, y0 + 380, x1 - 380, y1 - 380))
        else:
            draw_label(pen, source, cmap, label, (x0, y0, x1, y1))
        glyphs[name] = pen.glyph()
        order.append(name)
        metrics[name] = (UPM, 0)
        mapping[cp] = name
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(mapping)
    fb.setupGlyf(glyphs)
    for name in order:
        g = glyphs[name]
        g.recalcBounds(fb.font["glyf"])
        metrics[name] = (UPM, getattr(g, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular",
                       "copyright": "Label outlines from DejaVu Sans (see DejaVu-LICENSE.txt)"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    fb.setupPost()
    fb.save(sys.argv[2])


if __name__ == "__main__":
    main()
