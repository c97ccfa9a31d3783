#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws doc/performance.svg from the benchmarks' own figures.

    python3 bench/plot_performance.py [--scaling bench/figures/cpu_scaling.csv]
        [--cold bench/figures/cold_reads.csv] [--output doc/performance.svg]

Left: hashing throughput (GB/s) against the number of CPUs, as
bench/cpu_scaling.py writes it, one line a tool.  Right: cold reads, as
bench/figures/cold_reads.csv records them, the median of the runs a bar.
The comment lines of each file (the machine, the load) are written under
the picture.  Standard library only; the output is the same for the same
input.
"""
import argparse
import csv
import os
import statistics
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = ["#1f77b4", "#d62728", "#7f7f7f", "#2ca02c", "#9467bd"]


def read(path):
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    notes = [line.lstrip("# ") for line in lines
             if line.startswith("#") and "SPDX-License-Identifier" not in line]
    return list(csv.DictReader(line for line in lines if not line.startswith("#"))), notes


def text(x, y, words, size=12, anchor="start", weight="normal"):
    return ('<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s" font-weight="%s">%s</text>'
            % (x, y, size, anchor, weight, escape(words)))


def axes(left, top, width, height, ymax, ystep, ylabel):
    out = ['<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#000"/>'
           % (left, top, width, height)]
    value = 0.0
    while value <= ymax + 1e-9:
        y = top + height - value / ymax * height
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>'
                   % (left, y, left + width, y))
        out.append(text(left - 6, y + 4, "%g" % value, 11, "end"))
        value += ystep
    out.append('<text x="%d" y="%d" font-size="12" text-anchor="middle" '
               'transform="rotate(-90 %d %d)">%s</text>'
               % (left - 38, top + height / 2, left - 38, top + height / 2, escape(ylabel)))
    return out


def scaling_panel(rows, left, top, width, height):
    tools = list(dict.fromkeys(r["tool"] for r in rows))
    cpus = sorted({int(r["cpus"]) for r in rows})
    ymax = max(float(r["gb_per_s"]) for r in rows)
    ystep = 2.0 if ymax > 8 else 1.0
    ymax = ystep * (int(ymax / ystep) + 1)
    out = [text(left + width / 2, top - 12, "Hashing 16 x 128 MiB in the page cache", 13,
                "middle", "bold")]
    out += axes(left, top, width, height, ymax, ystep, "GB/s")

    def x(n):
        return left + (n - cpus[0]) / (cpus[-1] - cpus[0] or 1) * width

    for n in cpus:
        out.append(text(x(n), top + height + 16, str(n), 11, "middle"))
    out.append(text(left + width / 2, top + height + 34, "CPUs the run may use", 12, "middle"))
    for i, tool in enumerate(tools):
        points = [(x(int(r["cpus"])), top + height - float(r["gb_per_s"]) / ymax * height)
                  for r in rows if r["tool"] == tool]
        colour = COLOURS[i % len(COLOURS)]
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                   % (colour, " ".join("%.1f,%.1f" % p for p in points)))
        out += ['<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (px, py, colour)
                for px, py in points]
        out.append('<rect x="%d" y="%d" width="12" height="3" fill="%s"/>'
                   % (left + 10, top + 12 + 16 * i, colour))
        out.append(text(left + 28, top + 17 + 16 * i, tool, 11))
    return out


def cold_panel(rows, left, top, width, height):
    cases = list(dict.fromkeys(r["case"] for r in rows))
    bars = []  # (case, what, GB/s)
    for case in cases:
        for what in dict.fromkeys(r["what"] for r in rows if r["case"] == case):
            speeds = [int(r["bytes"]) / float(r["seconds"]) / 1e9 for r in rows
                      if r["case"] == case and r["what"] == what]
            bars.append((case, what, statistics.median(speeds)))
    # Headroom above the tallest bar for the legend in the panel's top left.
    whats = list(dict.fromkeys(b[1] for b in bars))
    legend = 16 * len(whats) + 14
    ymax = max(b[2] for b in bars) * height / (height - legend)
    ymax = float(int(ymax) + 1)
    out = [text(left + width / 2, top - 12, "Cold reads (page cache emptied)", 13, "middle",
                "bold")]
    out += axes(left, top, width, height, ymax, 1.0, "GB/s, median of the runs")
    slot = width / (len(bars) + len(cases))
    at = slot / 2
    for case in cases:
        first = at
        for _, what, speed in (b for b in bars if b[0] == case):
            colour = COLOURS[whats.index(what) % len(COLOURS)]
            h = speed / ymax * height
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>'
                       % (left + at, top + height - h, slot * 0.9, h, colour))
            out.append(text(left + at + slot * 0.45, top + height - h - 4, "%.2f" % speed, 10,
                            "middle"))
            at += slot
        out.append(text(left + (first + at) / 2, top + height + 16, case, 11, "middle"))
        at += slot
    for i, what in enumerate(whats):
        out.append('<rect x="%d" y="%d" width="12" height="8" fill="%s"/>'
                   % (left + 10, top + 10 + 16 * i, COLOURS[i % len(COLOURS)]))
        out.append(text(left + 28, top + 18 + 16 * i, what, 11))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scaling", default=os.path.join(HERE, "figures", "cpu_scaling.csv"))
    parser.add_argument("--cold", default=os.path.join(HERE, "figures", "cold_reads.csv"))
    parser.add_argument("--output", default=os.path.join(HERE, "..", "doc", "performance.svg"))
    args = parser.parse_args()
    scaling, scaling_notes = read(args.scaling)
    cold, cold_notes = read(args.cold)
    notes = ["Left: " + " ".join(scaling_notes), "Right: " + " ".join(cold_notes)]
    width, height = 960, 420
    out = ['<!-- SPDX-License-Identifier: MIT -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="#fff"/>']
    out += scaling_panel(scaling, 70, 40, 370, 260)
    out += cold_panel(cold, 560, 40, 370, 260)
    y = 350
    for note in notes:  # wrapped at about 150 characters
        line = ""
        for word in note.split():
            if len(line) + len(word) > 150:
                out.append(text(20, y, line, 10))
                y += 13
                line = ""
            line += word + " "
        out.append(text(20, y, line, 10))
        y += 15
    out.append("</svg>")
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
