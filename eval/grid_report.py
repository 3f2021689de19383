#!/usr/bin/python3
"""Beat-grid accuracy on the synthesised grid set (the grid_songs program): the first downbeat
within 10 ms, the grid's drift over the whole track and the bar phase, for a development part and
a held-out third (every third piece, chosen by the seed), never tuned on.

    grid_report.py --build build [--out ~/.cache/sorvana-grid-eval] [--jobs N] [--seed 29]
"""

import argparse
import json
import math
import os
import subprocess
import sys

DOWNBEAT_TOLERANCE = 0.010
DRIFT_TOLERANCE = 0.010


def score(label, record):
    """(downbeat error s, drift s, max error s, bar phase right) of one analysed piece."""
    est_first = record.get("grid_first_downbeat")
    est_bpm = record.get("grid_bpm")
    if est_first is None or not est_bpm:
        return None
    period = 60.0 / label["bpm"]
    est_period = 60.0 / est_bpm
    offset = est_first - label["first_downbeat"]
    beats_off = round(offset / period)
    phase_right = beats_off % label["meter"] == 0 and abs(offset - beats_off * period) < 0.035
    # Grid beat k against true beat k, from the grid's first downbeat to the end of the music.
    errors = []
    k = 0
    while True:
        t_est = est_first + k * est_period
        if t_est > label["seconds"] - 1.0:
            break
        errors.append(t_est - (label["first_downbeat"] + (k + beats_off) * period))
        k += 1
    if not errors:
        return None
    drift = max(errors) - min(errors)
    return offset, drift, max(abs(e) for e in errors), phase_right


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default=os.path.expanduser("~/.cache/sorvana-grid-eval"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=29)
    args = ap.parse_args()

    out = os.path.join(args.out, f"seed{args.seed}")
    labels_path = os.path.join(out, "grid_labels.json")
    if not os.path.exists(labels_path):
        subprocess.run([os.path.join(args.build, "eval", "grid_songs"), out, str(args.seed)], check=True)
    labels = json.load(open(labels_path))
    files = [os.path.join(out, l["file"]) for l in labels]
    cli = os.path.join(args.build, "src", "cli", "sorvana-cli")
    run = subprocess.run([cli, "analyze", "--format", "json", "--no-progress", "--jobs", str(args.jobs)] + files,
                         capture_output=True, text=True)
    records = {}
    for line in run.stdout.splitlines():
        if line.strip().startswith("{"):
            r = json.loads(line)
            records[os.path.basename(r["path"])] = r

    rows = {"development": [], "held-out": []}
    misses = []
    for i, label in enumerate(labels):
        part = "held-out" if i % 3 == 2 else "development"
        s = score(label, records.get(label["file"], {}))
        rows[part].append((label, s))
        if s is None or abs(s[0]) > DOWNBEAT_TOLERANCE or s[1] > DRIFT_TOLERANCE or not s[3]:
            misses.append((part, label, s))

    def tempo_right(label):
        r = records.get(label["file"], {})
        return bool(r.get("grid_bpm")) and abs(r["grid_bpm"] / label["bpm"] - 1.0) <= 0.04

    print("Grid accuracy (steady 4/4, synthesised; downbeat known to the sample)")
    print("'all': every track; 'tempo right': tracks whose tempo is within 4 % (a tempo miss is the tempo's)")
    print(f"{'set':<24} {'tracks':>6} {'downbeat<=10ms':>15} {'drift<=10ms':>12} {'bar phase':>10} "
          f"{'median |err| ms':>16} {'max drift ms':>13}")
    table = {}
    for part, items in rows.items():
        table[f"{part} all"] = items
        table[f"{part} tempo right"] = [(l, s) for l, s in items if tempo_right(l)]
    for part, items in table.items():
        n = len(items)
        scored = [s for _, s in items if s is not None]
        within = sum(1 for s in scored if abs(s[0]) <= DOWNBEAT_TOLERANCE)
        steady = sum(1 for s in scored if s[1] <= DRIFT_TOLERANCE)
        phase = sum(1 for s in scored if s[3])
        errs = sorted(abs(s[0]) * 1000 for s in scored if s[3])
        median = errs[len(errs) // 2] if errs else float("nan")
        max_drift = max((s[1] * 1000 for s in scored), default=float("nan"))
        pct = lambda x: f"{100.0 * x / n:5.1f} %" if n else "  -  "
        print(f"{part:<24} {n:>6} {pct(within):>15} {pct(steady):>12} {pct(phase):>10} {median:>16.2f} {max_drift:>13.2f}")
    if misses:
        print("\nMisses:")
        for part, label, s in misses:
            r = records.get(label["file"], {})
            tempo = "" if tempo_right(label) else f" [tempo miss: {r.get('bpm')} BPM]"
            detail = "no grid" if s is None else (f"downbeat {s[0] * 1000:+.1f} ms, drift {s[1] * 1000:.1f} ms, "
                                                  f"phase {'right' if s[3] else 'wrong'}")
            print(f"  {part:<12} {label['id']} {label['style']:<7} {label['bpm']:.2f} BPM "
                  f"pickup {label['pickup_beats']} intro {label['intro_bars']} "
                  f"chord/{label['bars_per_chord']}: {detail}{tempo}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
