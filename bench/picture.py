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

COLUMNS = 2  # panels side by side
PANEL_WIDTH = 560
LABEL_WIDTH = 170  # the tool names left of a panel's bars
VALUE_WIDTH = 70  # room right of the longest bar for its figure
WIDTH = 20 + COLUMNS * PANEL_WIDTH
BAR_HEIGHT = 14
BAR_GAP = 3
PANEL_GAP = 30
# A bar longer than this many times the copier's stops at the panel's edge (its
# figure still says how long): a peer ten times slower would squash every other bar.
CLIP = 4.0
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


def _panel(x: float, y: float, panel: dict) -> tuple:
    """One case on one tree at (x, y): the SVG elements and the height they take."""
    body = [_text(x, y + 12, f"{panel['case']}, {panel['tree']}", 13, weight="bold")]
    top = y + 20
    medians = panel["medians"]
    copier = medians.get("copier", 0)
    longest = max(medians.values(), default=0)
    scale_to = min(longest, CLIP * copier) if copier else longest
    scale = (PANEL_WIDTH - LABEL_WIDTH - VALUE_WIDTH) / (scale_to or 1)
    row = top
    for tool, seconds in medians.items():
        colour = COPIER_COLOUR if tool == "copier" else PEER_COLOUR
        length = min(seconds, scale_to) * scale
        body.append(_text(x + LABEL_WIDTH - 6, row + BAR_HEIGHT - 3, tool, 11, "end"))
        body.append(f'<rect x="{x + LABEL_WIDTH:.1f}" y="{row}" width="{max(length, 1):.1f}"'
                    f' height="{BAR_HEIGHT}" fill="{colour}"/>')
        clipped = seconds > scale_to
        if clipped:  # a break mark where the bar leaves the scale
            end = x + LABEL_WIDTH + length
            body.append(f'<path d="M{end - 9:.1f},{row + BAR_HEIGHT} l6,{-BAR_HEIGHT}'
                        f' M{end - 4:.1f},{row + BAR_HEIGHT} l6,{-BAR_HEIGHT}"'
                        ' stroke="white" stroke-width="2"/>')
        body.append(_text(x + LABEL_WIDTH + length + 4, row + BAR_HEIGHT - 3,
                          f"{seconds:.3f} s" + (" (cut)" if clipped else ""), 11))
        row += BAR_HEIGHT + BAR_GAP
    for tool, why in panel.get("unable", {}).items():
        body.append(_text(x + LABEL_WIDTH - 6, row + BAR_HEIGHT - 3, tool, 11, "end"))
        body.append(_text(x + LABEL_WIDTH, row + BAR_HEIGHT - 3,
                          f"cannot copy here: {why[:60]}", 11, colour="#888"))
        row += BAR_HEIGHT + BAR_GAP
    if FLOOR in medians:
        at = x + LABEL_WIDTH + min(medians[FLOOR], scale_to) * scale
        body.append(f'<line x1="{at:.1f}" y1="{top - 3}" x2="{at:.1f}" y2="{row}"'
                    f' stroke="{FLOOR_COLOUR}" stroke-width="2" stroke-dasharray="5,3"/>')
    return body, row - y


def draw(runs: list) -> str:
    """The SVG: per run (filesystem), per case and tree, one bar per tool."""
    order = ["ext4", "tmpfs", "xfs", "btrfs", "fat32", "exfat", "ntfs", "folder"]
    runs = sorted(runs, key=lambda r: order.index(r["fs"]) if r["fs"] in order else len(order))
    title = ("qmr copy benchmark: median time per tool, shorter is faster (copier in blue;"
             " red dashed line: the floor, the least a safe copy does)")
    body = [_text(10, 24, title, 15, weight="bold")]
    y = 34
    for run in runs:
        y += 28
        body.append(_text(10, y, run["fs"], 16, weight="bold"))
        body.append(_text(10, y + 16, f"{run['command']} ({run['date']})", 10, colour="#555"))
        y += 22
        panels = run["panels"]
        for first in range(0, len(panels), COLUMNS):
            tallest = 0
            for column, panel in enumerate(panels[first:first + COLUMNS]):
                elements, height = _panel(10 + column * PANEL_WIDTH, y, panel)
                body += elements
                tallest = max(tallest, height)
            y += tallest + PANEL_GAP
    height = y + 10
    return "\n".join([
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}"'
        f' viewBox="0 0 {WIDTH} {height}" font-family="sans-serif">',
        f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
        *body,
        "</svg>",
        "",
    ])
