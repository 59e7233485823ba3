#!/usr/bin/env python3
"""Writes the editor's SVG artwork into resources/.

Every icon, both backgrounds and the logo are drawn here from simple shapes; captions
are outlined from the Roboto Condensed faces under resources/fonts (the renderer draws
no <text>). Only features the framework's SVG parser draws are used: paths, rects,
circles, linear and radial gradients, transforms, strokes; no filters or masks.

Each document has width/height equal to its viewBox (the logo has a viewBox only) and
starts with a fully transparent rectangle over the whole canvas, so a drawable made
from it reports the canvas as its bounds and image buttons place every state alike.

Run: python3 scripts/make_artwork.py   (standard library only)
"""

import math
from pathlib import Path

from ttf_outline import TrueTypeFont

ROOT = Path(__file__).resolve().parent.parent
RES = ROOT / 'resources'
FONTS = RES / 'fonts'

BOLD = TrueTypeFont(FONTS / 'RobotoCondensed-Bold.ttf')
REGULAR = TrueTypeFont(FONTS / 'RobotoCondensed-Regular.ttf')
LIGHT = TrueTypeFont(FONTS / 'RobotoCondensed-Light.ttf')

# Palette
BLUE = '#00c0ff'
ACCENT = '#4facfe'
LIGHT_GREY = '#D5D5D5'
YELLOW = '#E4D30E'
SOLO_BLUE = '#3EC1EA'
RED = '#e8303a'
GREEN = '#39c46b'
ORANGE = '#f2a219'
RING = '#3a424c'
DISC_TOP = '#2c323a'
DISC_BOTTOM = '#15181c'


def n(v):
    s = ('%.3f' % v).rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def svg(w, h, body, defs='', viewbox_only=False):
    size = '' if viewbox_only else ' width="%s" height="%s"' % (n(w), n(h))
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.1"%s viewBox="0 0 %s %s">' % (size, n(w), n(h)),
           '<rect x="0" y="0" width="%s" height="%s" fill="#000000" fill-opacity="0"/>' % (n(w), n(h))]
    if defs:
        out.append('<defs>%s</defs>' % defs)
    out.append(body)
    out.append('</svg>')
    return '\n'.join(out) + '\n'


def text(font, s, x, baseline, size, fill, anchor='start', tracking=0.0, extra=''):
    return '<path fill="%s"%s d="%s"/>' % (fill, extra, font.text_path(s, x, baseline, size, anchor, tracking))


def linear(id_, x1, y1, x2, y2, stops):
    st = ''.join('<stop offset="%s" stop-color="%s"%s/>' % (
        n(o), c, '' if op is None else ' stop-opacity="%s"' % n(op)) for o, c, op in stops)
    return ('<linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="%s" y1="%s" x2="%s" y2="%s">%s'
            '</linearGradient>' % (id_, n(x1), n(y1), n(x2), n(y2), st))


def radial(id_, cx, cy, r, stops):
    st = ''.join('<stop offset="%s" stop-color="%s"%s/>' % (
        n(o), c, '' if op is None else ' stop-opacity="%s"' % n(op)) for o, c, op in stops)
    return ('<radialGradient id="%s" gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="%s">%s'
            '</radialGradient>' % (id_, n(cx), n(cy), n(r), st))


def circle(cx, cy, r, fill='none', stroke=None, width=None, extra=''):
    s = '' if stroke is None else ' stroke="%s" stroke-width="%s"' % (stroke, n(width))
    return '<circle cx="%s" cy="%s" r="%s" fill="%s"%s%s/>' % (n(cx), n(cy), n(r), fill, s, extra)


def rect(x, y, w, h, fill='none', rx=0, stroke=None, width=None, extra=''):
    s = '' if stroke is None else ' stroke="%s" stroke-width="%s"' % (stroke, n(width))
    r = '' if not rx else ' rx="%s" ry="%s"' % (n(rx), n(rx))
    return '<rect x="%s" y="%s" width="%s" height="%s"%s fill="%s"%s%s/>' % (n(x), n(y), n(w), n(h), r, fill, s, extra)


def path(d, fill='none', stroke=None, width=None, cap='round', join='round', extra=''):
    s = '' if stroke is None else (' stroke="%s" stroke-width="%s" stroke-linecap="%s" stroke-linejoin="%s"'
                                   % (stroke, n(width), cap, join))
    return '<path fill="%s"%s%s d="%s"/>' % (fill, s, extra, d)


def arc_points(cx, cy, r, a0, a1, steps=48):
    """Points along a circular arc, angles in degrees, clockwise in screen coordinates."""
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def polyline(points, closed=False):
    d = 'M' + ' L'.join('%s %s' % (n(x), n(y)) for x, y in points)
    return d + (' Z' if closed else '')


def arrow_head(tip, direction_deg, length, spread_deg=32):
    """Open arrow head (two strokes) pointing along direction_deg from tip."""
    x, y = tip
    pts = []
    for s in (-1, 1):
        a = math.radians(direction_deg + 180 + s * spread_deg)
        pts.append((x + length * math.cos(a), y + length * math.sin(a)))
    return 'M%s %s L%s %s L%s %s' % (n(pts[0][0]), n(pts[0][1]), n(x), n(y), n(pts[1][0]), n(pts[1][1]))


# --- round buttons ----------------------------------------------------------------
def round_button(w, h, glyph, colour='#ffffff', ring=RING, uid='b'):
    """A dark disc with a thin ring; the glyph is drawn in a 100-unit box centred on the disc."""
    cx, cy = w / 2, h / 2
    r = min(w, h) / 2 - 4
    defs = linear(uid + 'd', 0, cy - r, 0, cy + r, [(0, DISC_TOP, None), (1, DISC_BOTTOM, None)])
    scale = (r * 2) / 150.0
    body = [circle(cx, cy, r, 'url(#%sd)' % uid, ring, 3),
            circle(cx, cy, r - 7, 'none', '#000000', 2, ' stroke-opacity="0.35"'),
            '<g transform="translate(%s %s) scale(%s)">%s</g>' % (n(cx), n(cy), n(scale), glyph(colour))]
    return svg(w, h, '\n'.join(body), defs)


def g_reverse(c):
    # two arrows chasing each other around a circle (glyph space: centred at 0, +-50)
    top = arc_points(0, 0, 34, 200, 340)
    bottom = arc_points(0, 0, 34, 20, 160)
    return '\n'.join([
        path(polyline(top), stroke=c, width=8),
        path(arrow_head(top[-1], 340 + 90, 15), stroke=c, width=8),
        path(polyline(bottom), stroke=c, width=8),
        path(arrow_head(bottom[-1], 160 + 90, 15), stroke=c, width=8)])


def g_scramble(c):
    return '\n'.join([
        path('M-40 -22 L-18 -22 C4 -22 14 22 36 22', stroke=c, width=8),
        path('M-40 22 L-18 22 C4 22 14 -22 36 -22', stroke=c, width=8),
        path(arrow_head((40, -22), 0, 14), stroke=c, width=8),
        path(arrow_head((40, 22), 0, 14), stroke=c, width=8)])


def g_undo(c, mirror=False):
    d = path('M-30 -10 L18 -10 C40 -10 44 30 18 30 L-6 30', stroke=c, width=9) + \
        path(arrow_head((-34, -10), 180, 18, 40), stroke=c, width=9)
    return '<g transform="scale(-1 1)">%s</g>' % d if mirror else d


def g_half(c):
    return '\n'.join([
        rect(-38, -26, 76, 52, 'none', 6, c, 7),
        path('M0 -26 L0 26', stroke=c, width=7),
        rect(-38, -26, 38, 52, c, 6, extra=' fill-opacity="0.55"')])


def g_double(c):
    return '\n'.join([
        rect(-42, -22, 38, 44, 'none', 5, c, 7),
        rect(4, -22, 38, 44, c, 5),
        path('M-23 -8 L-23 8 M-31 0 L-15 0', stroke=c, width=6)])


def g_clear(c):
    return path('M-26 -26 L26 26 M26 -26 L-26 26', stroke=c, width=11)


def g_stop(c):
    return rect(-26, -26, 52, 52, c, 6)


def g_fade(c):
    return '\n'.join([
        path('M-38 -26 L38 26 L-38 26 Z', fill=c, extra=' fill-opacity="0.35"'),
        path('M-38 -26 L38 26', stroke=c, width=8),
        path('M-38 -34 L-38 30 L40 30', stroke=c, width=5)])


# --- transport ------------------------------------------------------------------
def transport_base(uid, face_colour=None):
    w = h = 433
    c = w / 2
    defs = (linear(uid + 'd', 0, 20, 0, 413, [(0, '#30363f', None), (1, '#101215', None)]) +
            radial(uid + 'g', c, c * 0.8, 200, [(0, '#ffffff', 0.10), (1, '#ffffff', 0)]))
    body = [circle(c, c, 210, 'url(#%sd)' % uid, '#4a525d', 5),
            circle(c, c, 196, 'url(#%sg)' % uid),
            circle(c, c, 186, 'none', '#000000', 4, ' stroke-opacity="0.4"')]
    if face_colour:
        body.append(circle(c, c, 186, 'none', face_colour, 6, ' stroke-opacity="0.8"'))
    return defs, body


def play_svg():
    defs, body = transport_base('p', GREEN)
    body.append(path('M175 130 L305 216.5 L175 303 Z', fill=GREEN, stroke=GREEN, width=12))
    return svg(433, 433, '\n'.join(body), defs)


def record_svg():
    defs = radial('r', 200, 190, 150, [(0, '#ff6a70', None), (1, RED, None)])
    body = circle(216.5, 216.5, 120, 'url(#r)') + circle(216.5, 216.5, 120, 'none', '#ffffff', 3, ' stroke-opacity="0.25"')
    return svg(433, 433, body, defs)


def record_bg_svg():
    defs, body = transport_base('rb', RED)
    return svg(433, 433, '\n'.join(body), defs)


def overdub_svg():
    defs, body = transport_base('o', ORANGE)
    body += [circle(216.5, 216.5, 118, ORANGE),
             path('M216.5 160 L216.5 273 M160 216.5 L273 216.5', stroke='#1a1208', width=22)]
    return svg(433, 433, '\n'.join(body), defs)


def record_split_svg(caption):
    w, h = 265, 130
    body = [rect(4, 4, w - 8, h - 8, '#1a0c0d', 22, RED, 5),
            circle(46, h / 2, 20, RED),
            text(BOLD, caption, 160, 81, 48, RED, 'middle', 0.02)]
    return svg(w, h, '\n'.join(body))


# --- small icons -------------------------------------------------------------------
def feedback_svg():
    w, h = 185, 42
    return svg(w, h, text(BOLD, 'FEEDBACK', w / 2, 34, 40, '#ffffff', 'middle', 0.04))


def fb_slider_thumb_svg():
    defs = radial('t', 16, 14, 24, [(0, '#ffffff', None), (1, '#b9c3cf', None)])
    return svg(40, 40, circle(20, 20, 17, 'url(#t)', '#0f1114', 2) + circle(20, 20, 5, ACCENT), defs)


def toggle_svg(on):
    w, h = (39, 39) if on else (39, 40)
    colour = BLUE if on else '#7d848c'
    body = [rect(3, 3, w - 6, h - 6, '#0d0f12', 8, colour, 3)]
    if on:
        body.append(path('M10 20 L17 27 L29 12', stroke=colour, width=5))
    return svg(w, h, '\n'.join(body))


def chevron_svg(up):
    d = 'M4 12 L13 4 L22 12' if up else 'M4 4 L13 12 L22 4'
    return svg(26, 16, path(d, stroke='#ffffff', width=3.5))


def save_svg():
    c = LIGHT_GREY
    body = [path('M8 6 L54 6 L67 19 L67 68 L8 68 Z', fill='none', stroke=c, width=5),
            rect(20, 6, 30, 18, 'none', 2, c, 4),
            rect(41, 10, 5, 10, c),
            rect(18, 40, 39, 28, c, 3)]
    return svg(73, 74, '\n'.join(body))


def metronome_svg(colour):
    body = [path('M15 6 L36 6 L47 64 L4 64 Z', fill='none', stroke=colour, width=4),
            path('M8 48 L43 48', stroke=colour, width=4),
            path('M25.5 48 L40 14', stroke=colour, width=4),
            circle(36.5, 22, 4.5, colour)]
    return svg(51, 69, '\n'.join(body))


def settings_svg(colour):
    cx, cy, teeth = 38.5, 38, 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / 2
        r = 33 if (i % 4) in (0, 1) else 25
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    body = path(polyline(pts, True) + ' M%s %s A11 11 0 1 0 %s %s A11 11 0 1 0 %s %s Z'
                % (n(cx + 11), n(cy), n(cx - 11), n(cy), n(cx + 11), n(cy)),
                fill=colour, extra=' fill-rule="evenodd"')
    return svg(77, 76, body)


def kw_connect_svg():
    c = '#A4A4A4'
    w, h = 23.077, 30
    body = [rect(2, 2, w - 4, h - 4, 'none', 3, c, 2),
            circle(w / 2, 10, 3.2, c),
            rect(5.5, 18, w - 11, 6, c, 1.5)]
    return svg(w, h, '\n'.join(body))


def link_svg(colour):
    # three linked rings
    body = [circle(300, 330, 170, 'none', colour, 60),
            circle(500, 330, 170, 'none', colour, 60),
            circle(400, 500, 170, 'none', colour, 60)]
    return svg(800, 800, '\n'.join(body))


def mute_svg(colour):
    body = [rect(3, 3, 45, 63, 'none', 8, colour, 4),
            path('M11 27 L18 27 L28 18 L28 51 L18 42 L11 42 Z', fill=colour),
            path('M32 29 L41 40 M41 29 L32 40', stroke=colour, width=3.5)]
    return svg(51, 69, '\n'.join(body))


def solo_svg(colour):
    body = [rect(3, 3, 45, 63, 'none', 8, colour, 4),
            text(BOLD, 'S', 25.5, 49, 40, colour, 'middle')]
    return svg(51, 69, '\n'.join(body))


# --- logo and backgrounds ---------------------------------------------------------------
def logo_svg():
    w, h = 575.8, 107.8
    defs = linear('lg', 0, 20, 0, 90, [(0, '#ffffff', None), (1, '#c9d3de', None)])
    wave = []
    for i in range(41):
        x = 22 + i * 2.6
        env = math.sin(math.pi * i / 40)
        wave.append((x, 54 - 30 * env * math.sin(i * 1.3)))
    # mark, name and subtitle, centred as one line
    name_size, sub_size, gap = 84, 36, 18
    name_w = BOLD.text_width('KW-7', name_size, 0.02)
    sub_w = LIGHT.text_width('LIVE LOOPER', sub_size, 0.08)
    x0 = (w - (100 + gap + name_w + gap + sub_w)) / 2
    wave = [(x + x0 - 22 + 4, y) for x, y in wave]
    body = [path(polyline(wave), stroke=ACCENT, width=5),
            circle(x0 + 50, 54, 44, 'none', ACCENT, 5, ' stroke-opacity="0.55"'),
            text(BOLD, 'KW-7', x0 + 100 + gap, 84, name_size, 'url(#lg)', 'start', 0.02),
            text(LIGHT, 'LIVE LOOPER', x0 + 100 + 2 * gap + name_w, 84, sub_size, '#9aa6b2', 'start', 0.08)]
    return svg(w, h, '\n'.join(body), defs, viewbox_only=True)


def background_svg():
    w, h = 2200, 1275
    defs = (linear('bg', 0, 0, 0, h, [(0, '#1c2026', None), (1, '#0e1013', None)]) +
            linear('wv', 0, 125, 0, 531, [(0, '#12151a', None), (1, '#181c22', None)]) +
            linear('ct', 0, 585, 0, 1087, [(0, '#1f242b', None), (1, '#13161a', None)]) +
            linear('ln', 0, 0, w, 0, [(0, ACCENT, 0), (0.5, ACCENT, 0.45), (1, ACCENT, 0)]))
    body = [rect(0, 0, w, h, 'url(#bg)'),
            rect(0, 0, w, 125, '#0a0b0d'),
            path('M0 125 L2200 125', stroke='#2b3038', width=2, cap='butt'),
            rect(0, 125, w, 406, 'url(#wv)'),
            path('M0 328 L2200 328', stroke='#232830', width=2, cap='butt'),
            path('M0 531 L2200 531', stroke='#2b3038', width=2, cap='butt'),
            rect(24, 585, 2152, 502, 'url(#ct)', 26, '#2a3038', 2),
            rect(60, 588, 2080, 2, 'url(#ln)'),
            rect(12, 1146, 2176, 120, '#08090b', 16, '#2b3038', 2),
            text(LIGHT, 'TALLOWMERE AUDIO  \u00b7  KW-7 LIVE LOOPER', 2170, 1128, 26, '#4a525d', 'end', 0.12)]
    return svg(w, h, '\n'.join(body), defs)


SETTINGS_CAPTIONS = [
    # (caption, column, row) of the 3 x 4 grid of combo boxes
    ('AFTER RECORDING', 0, 0), ('TEMPO ALGORITHM', 1, 0), ('CLEAR FADE TIME', 2, 0),
    ('LOOPER GROUP', 0, 1), ('LOOP LENGTH', 1, 1), ('STOP FADE TIME', 2, 1),
    ('HARDWARE LOOPER', 0, 2), ('LOOP QUANTIZE', 1, 2),
    ('AUDIO THRU', 0, 3), ('SUBDIVISION', 1, 3)]
TOGGLE_CAPTIONS = ['LINK', 'IGNORE TRANSIENTS', 'SNAP TO QUANTIZE']


def settings_background_svg():
    w, h = 2199, 1130
    defs = (linear('sb', 0, 0, 0, h, [(0, '#111418', None), (1, '#08090b', None)]) +
            linear('sl', 0, 0, w, 0, [(0, ACCENT, 0), (0.5, ACCENT, 0.8), (1, ACCENT, 0)]))
    body = [rect(0, 0, w, h, 'url(#sb)'),
            text(BOLD, 'SETTINGS', 140, 262, 64, '#ffffff', 'start', 0.08),
            rect(140, 284, 1920, 3, 'url(#sl)')]
    # Grid cells: x 140 + 545 * col, y 350 + 134.5 * row, 305 x 64.5 boxes; captions just above.
    for caption, col, row in SETTINGS_CAPTIONS:
        x = 140 + 545 * col
        y = 350 + 134.5 * row
        body.append(text(REGULAR, caption, x, y - 12, 34, '#aeb8c3', 'start', 0.06))
        body.append(rect(x - 3, y - 3, 311, 70.5, 'none', 6, '#2b3038', 2))
    for i, caption in enumerate(TOGGLE_CAPTIONS):
        y = 622 + 85 * i
        body.append(text(REGULAR, caption, 1284, y + 31, 34, '#aeb8c3', 'start', 0.06))
    body.append(rect(1775, 480, 320, 300, '#0d1014', 14, '#2b3038', 2))
    body.append(text(REGULAR, 'ABOUT', 1775, 468, 34, '#aeb8c3', 'start', 0.06))
    return svg(w, h, '\n'.join(body), defs)


ASSETS = {
    'logo.svg': logo_svg,
    'settings_background.svg': settings_background_svg,
    'background.svg': background_svg,
    'toggle_off.svg': lambda: toggle_svg(False),
    'toggle_on.svg': lambda: toggle_svg(True),
    'down.svg': lambda: chevron_svg(False),
    'up.svg': lambda: chevron_svg(True),
    'reverse.svg': lambda: round_button(167, 165, g_reverse, uid='rv'),
    'reverse_on.svg': lambda: round_button(167, 165, g_reverse, BLUE, BLUE, uid='ro'),
    'scramble.svg': lambda: round_button(167, 165, g_scramble, uid='sc'),
    'redo.svg': lambda: round_button(167, 165, lambda c: g_undo(c, True), uid='re'),
    'undo.svg': lambda: round_button(167, 165, g_undo, uid='un'),
    'half.svg': lambda: round_button(167, 165, g_half, uid='ha'),
    'double.svg': lambda: round_button(167, 165, g_double, uid='do'),
    'clear.svg': lambda: round_button(230, 230, g_clear, uid='cl'),
    'fade.svg': lambda: round_button(150, 150, g_fade, uid='fa'),
    'stop.svg': lambda: round_button(230, 230, g_stop, uid='st'),
    'feedback.svg': feedback_svg,
    'play.svg': play_svg,
    'record.svg': record_svg,
    'record_bg.svg': record_bg_svg,
    'record_master.svg': lambda: record_split_svg('MASTER'),
    'record_slave.svg': lambda: record_split_svg('SLAVE'),
    'overdub.svg': overdub_svg,
    'fb_slider_thumb.svg': fb_slider_thumb_svg,
    'save.svg': save_svg,
    'metro_disabled.svg': lambda: metronome_svg(LIGHT_GREY),
    'metro_enabled.svg': lambda: metronome_svg(YELLOW),
    'settings_disabled.svg': lambda: settings_svg(LIGHT_GREY),
    'settings_enabled.svg': lambda: settings_svg('#ffffff'),
    'kw_connect.svg': kw_connect_svg,
    'link_disabled.svg': lambda: link_svg('#7a7b7c'),
    'link_enabled.svg': lambda: link_svg('#100f0d'),
    'mute_enabled.svg': lambda: mute_svg(LIGHT_GREY),
    'mute_disabled.svg': lambda: mute_svg(YELLOW),
    'solo_enabled.svg': lambda: solo_svg(SOLO_BLUE),
    'solo_disabled.svg': lambda: solo_svg(LIGHT_GREY),
}


def main():
    for name, make in ASSETS.items():
        data = make().encode('utf-8')
        (RES / name).write_bytes(data)
        print('%-28s %7d bytes' % (name, len(data)))


if __name__ == '__main__':
    main()
