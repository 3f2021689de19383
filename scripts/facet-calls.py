#!/usr/bin/env python3
"""Counts calls from one main-window facet file into methods another facet file defines.

A facet is one src/gui/main_window/main_window_*.cpp file. A call is a use of a MainWindow
method name (called, or taken as &MainWindow::name) outside the file that defines it and outside
its definition line. Prints one line per facet (calls out, facets reached) and the total.
Usage: scripts/facet-calls.py [--detail] [SOURCE_DIR]
"""
import pathlib
import re
import sys

args = [a for a in sys.argv[1:] if not a.startswith("--")]
detail = "--detail" in sys.argv
root = pathlib.Path(args[0] if args else "src/gui/main_window")
facets = sorted(root.glob("main_window_*.cpp"))
definition = re.compile(r"^[^\s/#].*?\bMainWindow::(~?\w+)\s*\(", re.M)


def strip(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return text


owner = {}
for path in facets:
    for name in definition.findall(path.read_text()):
        if name.startswith("~") or name == "MainWindow":
            continue
        owner.setdefault(name, path.name)

total = 0
for path in facets:
    text = strip(path.read_text())
    lines = [l for l in text.split("\n") if not definition.match(l)]
    body = "\n".join(lines)
    calls = {}
    for name, home in owner.items():
        if home == path.name:
            continue
        # Not a member of another object (x.name, x->name), unless it is &MainWindow::name.
        pattern = r"(?:&MainWindow::|(?<![\w.>:]))" + re.escape(name) + r"\b(?!\s*=[^=])"
        count = len(re.findall(pattern, body))
        if count:
            calls.setdefault(home, []).append((name, count))
    out = sum(c for v in calls.values() for _, c in v)
    total += out
    print(f"{path.name}: {out} calls into {len(calls)} facets")
    if detail:
        for home, names in sorted(calls.items()):
            print("    " + home + ": " + ", ".join(f"{n}×{c}" for n, c in names))
print(f"total: {total}")
