#!/usr/bin/env python3
"""The web page's tests' own checks, each printing what it finds.

  page_check.py wellformed FILE   every element closed in order, no stray end
                                  tag, one root, attributes once each: prints
                                  "well-formed" or the first fault and exits 1
  page_check.py colours FILE.png  the number of distinct colours of the
                                  screenshot's pixels (8-bit RGB or RGBA)
"""
import struct
import sys
import zlib
from html.parser import HTMLParser

# Elements HTML never closes.
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.roots = 0
        self.fault = None
        self.doctype = False

    def fail(self, what):
        if self.fault is None:
            line, col = self.getpos()
            self.fault = "line %d column %d: %s" % (line, col + 1, what)

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def attrs_once(self, tag, attrs):
        names = [a for a, _ in attrs]
        if len(names) != len(set(names)):
            self.fail("<%s> has an attribute twice" % tag)

    def handle_starttag(self, tag, attrs):
        self.attrs_once(tag, attrs)
        if not self.open:
            self.roots += 1
            if self.roots > 1:
                self.fail("a second root <%s>" % tag)
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.attrs_once(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.fail("</%s> closes an element that has no end" % tag)
        elif not self.open or self.open[-1] != tag:
            self.fail("</%s> where %s is open" % (tag, "<%s>" % self.open[-1] if self.open else "nothing"))
        else:
            self.open.pop()

    def handle_data(self, data):
        if not self.open and data.strip():
            self.fail("text outside the root")


def wellformed(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    c = Checker()
    c.feed(text)
    c.close()
    if not c.doctype:
        c.fail("no <!DOCTYPE html>")
    if c.open:
        c.fail("left open: " + " ".join("<%s>" % t for t in c.open))
    if c.roots != 1:
        c.fail("%d roots" % c.roots)
    print(c.fault or "well-formed")
    return 0 if c.fault is None else 1


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def colours(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        print("not a PNG")
        return 1
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace:
        print("a PNG of another kind (depth %d, colour type %d)" % (depth, colour_type))
        return 1
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    seen, previous, at = set(), bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF
        for i in range(0, stride, bpp):
            seen.add(bytes(line[i:i + 3]))
        previous = line
    print(len(seen))
    return 0


if __name__ == "__main__":
    checks = {"wellformed": wellformed, "colours": colours}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        print(__doc__)
        sys.exit(2)
    sys.exit(checks[sys.argv[1]](sys.argv[2]))
