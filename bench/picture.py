"""The benchmark's picture: each tool's median time as a bar, the floor as a line.

Every run keeps its medians in results-FS.json (one file per filesystem, the
latest run's), and the picture is drawn from all the kept files: one panel per
filesystem, case and tree, so runs with different --fs end up side by side. The
SVG is written by hand (a few rectangles and lines), so no plotting package is
needed.
"""

import glob
import json
import os
import statistics
from xml.sax.saxutils import escape

from tools import FLOOR

WIDTH = 960
LABEL_WIDTH = 250  # the tool names left of the bars
BAR_HEIGHT = 16
BAR_GAP = 4
PANEL_GAP = 26
COPIER_COLOUR, PEER_COLOUR, FLOOR_COLOUR = "#1f77b4", "#9aa5b1", "#d62728"
# Panels in the order the cases run; memory has one figure and no peers, so no bars.
CASES = ["full copy", "re-run, unchanged", "re-run, 1% touched"]


def figures(fs: str, command: str, date: str, results: list, names: dict) -> dict:
    """What one run measured, as kept on disk: medians per tool, case and tree."""
    panels = []
    for measured in results:
        if measured.case not in CASES:
            continue
        panels.append({
            "case": measured.case,
            "tree": names.get(measured.tree, measured.tree),
            "medians": {name: statistics.median(s.seconds for s in samples)
                        for name, samples in measured.samples.items() if samples},
            "unable": dict(measured.unable),
        })
    return {"fs": fs, "command": command, "date": date, "panels": panels}


def keep(folder: str, fs: str, command: str, date: str, results: list, names: dict) -> tuple:
    """Keeps this run's figures and redraws the picture of all kept ones; returns
    (figures file, picture file)."""
    os.makedirs(folder, exist_ok=True)
    kept = os.path.join(folder, f"results-{fs}.json")
    with open(kept, "w") as out:
        json.dump(figures(fs, command, date, results, names), out, indent=1)
    runs = []
    for path in sorted(glob.glob(os.path.join(folder, "results-*.json"))):
        with open(path) as f:
            runs.append(json.load(f))
    picture = os.path.join(folder, "bench.svg")
    with open(picture, "w") as out:
        out.write(draw(runs))
    return kept, picture


def _text(x, y, text, size=12, anchor="start", weight="normal", colour="#222") -> str:
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}"'
            f' font-weight="{weight}" fill="{colour}">{escape(text)}</text>')


def draw(runs: list) -> str:
    """The SVG: per run (filesystem), per case and tree, one bar per tool."""
    order = ["ext4", "tmpfs", "xfs", "btrfs", "fat32", "exfat", "ntfs", "folder"]
    runs = sorted(runs, key=lambda r: order.index(r["fs"]) if r["fs"] in order else len(order))
    body = []
    y = 30
    body.append(_text(10, y, "qmr copy benchmark: median time per tool (shorter is faster);"
                      " red line: the floor, the least a safe copy does", 15, weight="bold"))
    y += 14
    for run in runs:
        y += 22
        body.append(_text(10, y, f"{run['fs']}: {run['command']} ({run['date']})", 14,
                          weight="bold"))
        for panel in run["panels"]:
            y += PANEL_GAP
            body.append(_text(10, y - 6, f"{panel['case']}, {panel['tree']}", 13))
            medians = panel["medians"]
            longest = max(medians.values(), default=0) or 1
            scale = (WIDTH - LABEL_WIDTH - 90) / longest
            top = y
            for tool, seconds in medians.items():
                colour = COPIER_COLOUR if tool == "copier" else PEER_COLOUR
                body.append(_text(LABEL_WIDTH - 6, y + BAR_HEIGHT - 4, tool, 11, "end"))
                body.append(f'<rect x="{LABEL_WIDTH}" y="{y}" width="{max(seconds * scale, 1):.1f}"'
                            f' height="{BAR_HEIGHT}" fill="{colour}"/>')
                body.append(_text(LABEL_WIDTH + seconds * scale + 4, y + BAR_HEIGHT - 4,
                                  f"{seconds:.3f} s", 11))
                y += BAR_HEIGHT + BAR_GAP
            for tool, why in panel.get("unable", {}).items():
                body.append(_text(LABEL_WIDTH - 6, y + BAR_HEIGHT - 4, tool, 11, "end"))
                body.append(_text(LABEL_WIDTH, y + BAR_HEIGHT - 4,
                                  f"cannot copy here: {why[:90]}", 11, colour="#888"))
                y += BAR_HEIGHT + BAR_GAP
            if FLOOR in medians:
                x = LABEL_WIDTH + medians[FLOOR] * scale
                body.append(f'<line x1="{x:.1f}" y1="{top - 3}" x2="{x:.1f}" y2="{y}"'
                            f' stroke="{FLOOR_COLOUR}" stroke-width="2" stroke-dasharray="5,3"/>')
    height = y + 20
    return "\n".join([
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}"'
        f' viewBox="0 0 {WIDTH} {height}" font-family="sans-serif">',
        f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
        *body,
        "</svg>",
        "",
    ])
