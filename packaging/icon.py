#!/usr/bin/env python3
"""Draws the program's icon: a page of documentation with a heading, lines of text and the
letter Z, on a blue tile. Writes the scalable icon and the usual sizes as PNG in the folder
layout of the freedesktop icon theme (hicolor/<n>x<n>/apps/zabrel.png, hicolor/scalable/apps/
zabrel.svg), the PNGs drawn from the SVG by rsvg-convert.

    packaging/icon.py <output folder>
"""
import os
import subprocess
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3b82f6"/>
      <stop offset="1" stop-color="#1e40af"/>
    </linearGradient>
    <linearGradient id="sheet" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="1" stop-color="#e8eefb"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="52" fill="url(#tile)"/>
  <path d="M70 36 H160 L198 74 V206 Q198 220 184 220 H70 Q56 220 56 206 V50 Q56 36 70 36 Z" fill="#1e3a8a" opacity="0.35" transform="translate(5 7)"/>
  <path d="M70 36 H160 L198 74 V206 Q198 220 184 220 H70 Q56 220 56 206 V50 Q56 36 70 36 Z" fill="url(#sheet)"/>
  <path d="M160 36 V62 Q160 74 172 74 H198 Z" fill="#bcd0f5"/>
  <rect x="78" y="64" width="62" height="14" rx="7" fill="#1d4ed8"/>
  <rect x="78" y="92" width="96" height="9" rx="4.5" fill="#c3d3f2"/>
  <rect x="78" y="110" width="82" height="9" rx="4.5" fill="#c3d3f2"/>
  <path d="M86 146 H166 L92 196 H172" fill="none" stroke="#f59e0b" stroke-width="17" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.join(sys.argv[1], "hicolor")
    scalable = os.path.join(out, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    svg = os.path.join(scalable, "zabrel.svg")
    with open(svg, "w", encoding="utf-8") as file:
        file.write(SVG)
    for size in SIZES:
        folder = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", os.path.join(folder, "zabrel.png"), svg],
                       check=True)


if __name__ == "__main__":
    main()
