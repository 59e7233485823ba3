"""Turns text into SVG path data by reading glyph outlines from a TrueType file.

The artwork carries its captions as shapes (the SVG renderer draws no text), so
captions are outlined here from the fonts under resources/fonts. Standard library
only: reads the cmap (format 4), hmtx, loca and glyf tables, simple and composite
glyphs, quadratic contours. No kerning or hinting.
"""

import struct


class TrueTypeFont:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        num_tables = struct.unpack_from('>H', self.data, 4)[0]
        self.tables = {}
        for i in range(num_tables):
            tag, _, offset, length = struct.unpack_from('>4sIII', self.data, 12 + 16 * i)
            self.tables[tag.decode('latin-1')] = (offset, length)

        head = self.tables['head'][0]
        self.units_per_em = struct.unpack_from('>H', self.data, head + 18)[0]
        self.long_loca = struct.unpack_from('>h', self.data, head + 50)[0] == 1
        self.num_glyphs = struct.unpack_from('>H', self.data, self.tables['maxp'][0] + 4)[0]
        self.num_hmetrics = struct.unpack_from('>H', self.data, self.tables['hhea'][0] + 34)[0]
        self.cmap = self._read_cmap()
        self._glyph_cache = {}

    # --- tables --------------------------------------------------------------------
    def _read_cmap(self):
        base = self.tables['cmap'][0]
        count = struct.unpack_from('>H', self.data, base + 2)[0]
        for i in range(count):
            platform, encoding, offset = struct.unpack_from('>HHI', self.data, base + 4 + 8 * i)
            sub = base + offset
            if platform == 3 and encoding == 1 and struct.unpack_from('>H', self.data, sub)[0] == 4:
                return self._read_format4(sub)
        raise ValueError('no Unicode BMP cmap')

    def _read_format4(self, sub):
        seg_count = struct.unpack_from('>H', self.data, sub + 6)[0] // 2
        ends = sub + 14
        starts = ends + 2 * seg_count + 2
        deltas = starts + 2 * seg_count
        range_offsets = deltas + 2 * seg_count
        mapping = {}
        for s in range(seg_count):
            end = struct.unpack_from('>H', self.data, ends + 2 * s)[0]
            start = struct.unpack_from('>H', self.data, starts + 2 * s)[0]
            delta = struct.unpack_from('>h', self.data, deltas + 2 * s)[0]
            ro_pos = range_offsets + 2 * s
            ro = struct.unpack_from('>H', self.data, ro_pos)[0]
            for c in range(start, min(end, 0x2FFF) + 1):
                if ro == 0:
                    g = (c + delta) & 0xFFFF
                else:
                    g = struct.unpack_from('>H', self.data, ro_pos + ro + 2 * (c - start))[0]
                    if g:
                        g = (g + delta) & 0xFFFF
                mapping[c] = g
        return mapping

    def advance(self, glyph):
        hmtx = self.tables['hmtx'][0]
        index = min(glyph, self.num_hmetrics - 1)
        return struct.unpack_from('>H', self.data, hmtx + 4 * index)[0]

    def _glyph_range(self, glyph):
        loca = self.tables['loca'][0]
        if self.long_loca:
            a, b = struct.unpack_from('>II', self.data, loca + 4 * glyph)
        else:
            a, b = (2 * v for v in struct.unpack_from('>HH', self.data, loca + 2 * glyph))
        return self.tables['glyf'][0] + a, b - a

    # --- outlines ----------------------------------------------------------------
    def contours(self, glyph):
        """List of contours; each a list of (x, y, on_curve) in font units."""
        if glyph in self._glyph_cache:
            return self._glyph_cache[glyph]
        offset, length = self._glyph_range(glyph)
        result = []
        if length > 0:
            n = struct.unpack_from('>h', self.data, offset)[0]
            result = self._simple(offset, n) if n >= 0 else self._composite(offset)
        self._glyph_cache[glyph] = result
        return result

    def _simple(self, offset, num_contours):
        p = offset + 10
        end_points = struct.unpack_from('>%dH' % num_contours, self.data, p)
        p += 2 * num_contours
        instruction_length = struct.unpack_from('>H', self.data, p)[0]
        p += 2 + instruction_length
        count = end_points[-1] + 1 if num_contours else 0
        flags = []
        while len(flags) < count:
            f = self.data[p]
            p += 1
            flags.append(f)
            if f & 8:
                repeat = self.data[p]
                p += 1
                flags.extend([f] * repeat)
        xs, ys = [], []
        for coords, short_bit, same_bit in ((xs, 2, 16), (ys, 4, 32)):
            v = 0
            for f in flags:
                if f & short_bit:
                    d = self.data[p]
                    p += 1
                    v += d if f & same_bit else -d
                elif not f & same_bit:
                    v += struct.unpack_from('>h', self.data, p)[0]
                    p += 2
                coords.append(v)
        contours, start = [], 0
        for end in end_points:
            contours.append([(xs[i], ys[i], bool(flags[i] & 1)) for i in range(start, end + 1)])
            start = end + 1
        return contours

    def _composite(self, offset):
        p = offset + 10
        contours = []
        while True:
            flags, glyph = struct.unpack_from('>HH', self.data, p)
            p += 4
            if flags & 1:
                dx, dy = struct.unpack_from('>hh', self.data, p)
                p += 4
            else:
                dx, dy = struct.unpack_from('>bb', self.data, p)
                p += 2
            a, b, c, d = 1.0, 0.0, 0.0, 1.0
            if flags & 8:
                a = d = struct.unpack_from('>h', self.data, p)[0] / 16384.0
                p += 2
            elif flags & 0x40:
                a, d = (v / 16384.0 for v in struct.unpack_from('>hh', self.data, p))
                p += 4
            elif flags & 0x80:
                a, b, c, d = (v / 16384.0 for v in struct.unpack_from('>hhhh', self.data, p))
                p += 8
            if not flags & 2:
                dx = dy = 0  # point matching is not used by the faces we outline
            for contour in self.contours(glyph):
                contours.append([(a * x + c * y + dx, b * x + d * y + dy, on) for x, y, on in contour])
            if not flags & 0x20:
                return contours

    # --- text --------------------------------------------------------------------
    def glyph_for(self, ch):
        return self.cmap.get(ord(ch), 0)

    def text_width(self, text, size, tracking=0.0):
        scale = size / self.units_per_em
        total = sum(self.advance(self.glyph_for(ch)) for ch in text) * scale
        return total + tracking * size * max(len(text) - 1, 0)

    def text_path(self, text, x, baseline, size, anchor='start', tracking=0.0):
        """SVG path data for text whose em is `size` units, baseline at `baseline`."""
        scale = size / self.units_per_em
        width = self.text_width(text, size, tracking)
        if anchor == 'middle':
            x -= width / 2
        elif anchor == 'end':
            x -= width
        parts = []
        for ch in text:
            glyph = self.glyph_for(ch)
            for contour in self.contours(glyph):
                pts = [(x + px * scale, baseline - py * scale, on) for px, py, on in contour]
                parts.append(_contour_to_path(pts))
            x += self.advance(glyph) * scale + tracking * size
        return ' '.join(p for p in parts if p)


def _fmt(v):
    s = '%.2f' % v
    s = s.rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def _contour_to_path(points):
    if len(points) < 2:
        return ''
    # Start on an on-curve point; when there is none, start at the midpoint of the first two.
    start = next((i for i, p in enumerate(points) if p[2]), None)
    if start is None:
        (x0, y0, _), (x1, y1, _) = points[0], points[1]
        pts = [((x0 + x1) / 2, (y0 + y1) / 2, True)] + points[1:] + points[:1]
    else:
        pts = points[start:] + points[:start]
    out = ['M%s %s' % (_fmt(pts[0][0]), _fmt(pts[0][1]))]
    pending = None
    for x, y, on in pts[1:] + [pts[0]]:
        if on:
            if pending is None:
                out.append('L%s %s' % (_fmt(x), _fmt(y)))
            else:
                out.append('Q%s %s %s %s' % (_fmt(pending[0]), _fmt(pending[1]), _fmt(x), _fmt(y)))
                pending = None
        else:
            if pending is not None:
                mx, my = (pending[0] + x) / 2, (pending[1] + y) / 2
                out.append('Q%s %s %s %s' % (_fmt(pending[0]), _fmt(pending[1]), _fmt(mx), _fmt(my)))
            pending = (x, y)
    out.append('Z')
    return ''.join(out)
