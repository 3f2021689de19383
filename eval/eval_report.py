#!/usr/bin/python3
"""Accuracy report of the analysis engine on the project's own labelled music set.

Writes the set's MIDI songs and labels (the eval_songs program), renders them with fluidsynth and
the TimGM6mb General MIDI soundfont, encodes them into several containers and bit rates with
ffmpeg (both cached in the output folder), analyses them with `sorvana-cli analyze` and prints
tempo and key accuracy, speed and a table of misses with the diagnostics that decided them. The
set is split by a seed into a development part and a held-out third; both are reported.

    eval_report.py --build build [--out ~/.cache/sorvana-eval] [--jobs N] [--seed 16]
"""

import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
RENDER_RECIPE = "fluidsynth 44100 s16 gain 0.5; ffmpeg encode v1"
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
ENCODERS = {
    "wav": ["-c:a", "pcm_s16le"],
    "aiff": ["-c:a", "pcm_s16be"],
    "flac": ["-c:a", "flac"],
    "mp3": ["-c:a", "libmp3lame"],
    "m4a": ["-c:a", "aac"],
    "ogg": ["-c:a", "libvorbis"],
    "opus": ["-c:a", "libopus"],
}
TEMPO_TOLERANCE = 0.04
# Ratios of estimate to truth that name a tempo miss (the octave ones count for Acc2).
RATIO_CLASSES = [("x2", 2.0), ("x1/2", 0.5), ("x3", 3.0), ("x1/3", 1 / 3), ("x2/3", 2 / 3), ("x3/2", 1.5),
                 ("x4/3", 4 / 3), ("x3/4", 0.75)]
ACC2_RATIOS = [1.0, 2.0, 0.5, 3.0, 1 / 3]


def key_name(root, minor):
    return f"{NOTE_NAMES[root]} {'Minor' if minor else 'Major'}"


def parse_key(name):
    root, mode = name.split(" ")
    return NOTE_NAMES.index(root), mode == "Minor"


def key_relation(truth, est):
    """exact, fifth, relative, parallel or other (MIREX categories)."""
    (tr, tm), (er, em) = truth, est
    if (tr, tm) == (er, em):
        return "exact"
    if tm == em and (er - tr) % 12 in (5, 7):
        return "fifth"
    if not tm and em and (er - tr) % 12 == 9:
        return "relative"
    if tm and not em and (er - tr) % 12 == 3:
        return "relative"
    if tr == er:
        return "parallel"
    return "other"


MIREX = {"exact": 1.0, "fifth": 0.5, "relative": 0.3, "parallel": 0.2, "other": 0.0}


def held_out(piece_id, seed):
    digest = hashlib.sha256(f"{seed}:{piece_id}".encode()).digest()
    return digest[0] % 3 == 0


def audio_name(label):
    return f"{label['id']}.{label['format']}"


def render_one(label, midi_path, audio_dir):
    """Renders and encodes one piece unless an audio file of the same recipe is present."""
    out = os.path.join(audio_dir, audio_name(label))
    with open(midi_path, "rb") as f:
        midi = f.read()
    stamp_text = hashlib.sha256(
        midi + f"|{label['format']}|{label['kbps']}|{RENDER_RECIPE}|{os.path.getsize(SOUNDFONT)}".encode()
    ).hexdigest()
    stamp = out + ".stamp"
    if os.path.isfile(out) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read().strip() == stamp_text:
                return False
    with tempfile.TemporaryDirectory(prefix="sorvana-eval-") as tmp:
        wav = os.path.join(tmp, "render.wav")
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-g", "0.5", "-r", "44100", "-T", "wav", "-O", "s16",
                        "-F", wav, SOUNDFONT, midi_path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        encoded = os.path.join(tmp, "encoded." + label["format"])
        args = ["ffmpeg", "-v", "error", "-y", "-i", wav] + ENCODERS[label["format"]]
        if label["kbps"]:
            args += ["-b:a", f"{label['kbps']}k"]
        subprocess.run(args + [encoded], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        shutil.move(encoded, out)
    with open(stamp, "w") as f:
        f.write(stamp_text + "\n")
    return True


def render_all(labels, out_dir, jobs):
    audio_dir = os.path.join(out_dir, "audio")
    os.makedirs(audio_dir, exist_ok=True)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(render_one, l, os.path.join(out_dir, "midi", l["id"] + ".mid"), audio_dir)
                   for l in labels]
        rendered = sum(1 for f in futures if f.result())
    print(f"Rendered {rendered} of {len(labels)} pieces ({len(labels) - rendered} cached) in "
          f"{time.monotonic() - started:.1f} s; audio in {audio_dir}")
    return [os.path.join(audio_dir, audio_name(l)) for l in labels]


def analyse_all(cli, paths, jobs):
    started = time.monotonic()
    proc = subprocess.run([cli, "analyze", "--format", "json", "--diagnostics", "--no-progress", "--jobs",
                           str(jobs), "--"] + paths, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    results = {}
    for line in proc.stdout.splitlines():
        if line.strip():
            j = json.loads(line)
            results[os.path.realpath(j["path"])] = j
    if proc.returncode not in (0, 1):
        sys.exit(f"sorvana-cli analyze failed ({proc.returncode}): {proc.stderr}")
    return results, wall


def tempo_truths(label):
    return [t["bpm"] for t in label["tempo"]]


def main_key(label):
    longest = max(label["keys"], key=lambda k: k["end"] - k["start"])
    return longest["root"], longest["minor"]


def ratio_class(est, truth):
    r = est / truth
    for name, value in RATIO_CLASSES:
        if abs(r / value - 1) <= TEMPO_TOLERANCE:
            return name
    return "other"


def score(label, result):
    """One row of figures for a piece: tempo and key outcome."""
    row = {"id": label["id"], "label": label, "result": result}
    if result is None or result.get("error"):
        row.update(failed=True, acc1=False, acc2=False, within005=False, within05=False, octave005=False,
                   key_class="other", ratio="failed")
        return row
    est = result["bpm"] or 0.0
    truths = tempo_truths(label)
    row["failed"] = False
    row["steady"] = len(truths) == 1
    row["truth_bpm"] = truths[0] if len(truths) == 1 else truths
    # A piece with a tempo change counts as right when the master matches either of its tempi.
    row["acc1"] = any(abs(est - t) <= TEMPO_TOLERANCE * t for t in truths)
    row["acc2"] = any(abs(est - t * m) <= TEMPO_TOLERANCE * t * m for t in truths for m in ACC2_RATIOS)
    row["within005"] = len(truths) == 1 and abs(est - truths[0]) <= 0.05 + 1e-9
    row["within05"] = len(truths) == 1 and abs(est - truths[0]) <= 0.5 + 1e-9
    # The 120-centred octave preference reads 174 as 87 on purpose: precision within that octave.
    row["octave005"] = len(truths) == 1 and any(abs(est - truths[0] * m) <= 0.05 + 1e-9 for m in (1.0, 2.0, 0.5))
    row["ratio"] = "" if row["acc1"] else (ratio_class(est, truths[0]) if est > 0 else "no tempo")
    truth_key = main_key(label)
    est_key = parse_key(result["musical_key"])
    row["key_class"] = key_relation(truth_key, est_key)
    row["truth_key"] = key_name(*truth_key)
    return row


def pct(n, d):
    return f"{n / d:.3f}" if d else "-"


def print_table(title, rows, headers):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) if rows else len(str(h))
              for i, h in enumerate(headers)]
    print(title)
    print("  " + "  ".join(str(h).ljust(w) for h, w in zip(headers, widths)))
    for r in rows:
        print("  " + "  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    print()


def summary(rows):
    n = len(rows)
    steady = [r for r in rows if not r["failed"] and r.get("steady")]
    misses = [r for r in rows if not r["acc1"]]
    classes = {}
    for r in misses:
        classes[r["ratio"]] = classes.get(r["ratio"], 0) + 1
    keys = {c: sum(1 for r in rows if r["key_class"] == c) for c in MIREX}
    mirex = sum(MIREX[r["key_class"]] for r in rows) / n if n else 0.0
    steady_23 = sum(1 for r in steady if r["ratio"] in ("x2/3", "x3/2", "x4/3", "x3/4"))
    return {
        "pieces": n,
        "tempo Acc1": pct(sum(r["acc1"] for r in rows), n),
        "tempo Acc2": pct(sum(r["acc2"] for r in rows), n),
        "steady pieces": len(steady),
        "steady within 0.05 BPM": pct(sum(r["within005"] for r in steady), len(steady)),
        "steady within 0.5 BPM": pct(sum(r["within05"] for r in steady), len(steady)),
        "steady within 0.05 BPM of an octave": pct(sum(r["octave005"] for r in steady), len(steady)),
        "steady 2/3, 3/2, 4/3, 3/4 misses": steady_23,
        "Acc1 misses by ratio": ", ".join(f"{k} {v}" for k, v in sorted(classes.items())) or "none",
        "key exact": pct(keys["exact"], n),
        "key relative": pct(keys["relative"], n),
        "key fifth": pct(keys["fifth"], n),
        "key parallel": pct(keys["parallel"], n),
        "key other": pct(keys["other"], n),
        "key MIREX score": f"{mirex:.3f}",
    }


def tempo_miss_row(r):
    res, d = r["result"], (r["result"] or {}).get("diagnostics", {})
    tempo = d.get("tempo", {})
    truth = r.get("truth_bpm")
    truth_text = "→".join(f"{t:g}" for t in truth) if isinstance(truth, list) else f"{truth:g}"
    return [r["id"], truth_text, f"{res['bpm']:.2f}" if res else "-", r["ratio"],
            f"{tempo.get('grid_confidence', 0):.2f}", tempo.get("type", ""),
            " ".join(f"{v:.1f}" for v in tempo.get("rolling_30s", []))]


def key_miss_row(r):
    res = r["result"] or {}
    k = res.get("diagnostics", {}).get("key", {})
    top = k.get("top_candidates", [])
    tops = " ".join(f"{t['camelot']}:{t['score']:.2f}" for t in top[:3])
    pair = lambda name: f"{k[name][0]:.2f}" if name in k and k[name] else "-"
    return [r["id"], r["truth_key"], res.get("musical_key", "-"), r["key_class"],
            f"{res.get('confidence', 0):.2f}{'?' if res.get('key_ambiguous') else ''}", tops,
            f"{k.get('number_margin', 0):.2f}", f"{k.get('minor_evidence', 0):.2f}", pair("downbeat"),
            pair("cadence"), pair("section"), pair("profile"), k.get("bars", "-")]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "sorvana-eval")
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"), help="CMake build folder")
    ap.add_argument("--out", default=default_out, help="folder for MIDI, audio and results (outside the repo)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel renders and analyses")
    ap.add_argument("--seed", type=int, default=16, help="seed of the held-out third")
    ap.add_argument("--render-only", action="store_true", help="render the set and stop")
    args = ap.parse_args()

    songs = os.path.join(args.build, "eval", "eval_songs")
    cli = os.path.join(args.build, "src", "cli", "sorvana-cli")
    for program in (songs, cli):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build the targets eval_songs and sorvana-cli first")
    for program in ("fluidsynth", "ffmpeg"):
        if not shutil.which(program):
            sys.exit(f"{program} is not installed (scripts/install-deps.sh installs it)")
    if not os.path.isfile(SOUNDFONT):
        sys.exit(f"{SOUNDFONT} is missing (Debian package timgm6mb-soundfont)")

    os.makedirs(args.out, exist_ok=True)
    subprocess.run([songs, args.out], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(args.out, "labels.json")) as f:
        labels = json.load(f)
    paths = render_all(labels, args.out, args.jobs)
    if args.render_only:
        return

    results, wall = analyse_all(cli, paths, args.jobs)
    with open(os.path.join(args.out, "results.jsonl"), "w") as f:
        for p in paths:
            f.write(json.dumps(results.get(os.path.realpath(p))) + "\n")
    rows = [score(l, results.get(os.path.realpath(p))) for l, p in zip(labels, paths)]
    for r in rows:
        r["held_out"] = held_out(r["id"], args.seed)

    version = next((r["result"]["analysis_engine_version"] for r in rows if r["result"]), "?")
    print(f"\nEngine {version}; {len(rows)} pieces; held-out third by seed {args.seed}\n")
    parts = [("all", rows), ("development", [r for r in rows if not r["held_out"]]),
             ("held-out", [r for r in rows if r["held_out"]])]
    sums = [(name, summary(rs)) for name, rs in parts]
    metrics = list(sums[0][1].keys())
    print_table("Accuracy", [[m] + [s[m] for _, s in sums] for m in metrics], ["figure"] + [n for n, _ in sums])

    styles = sorted({r["label"]["style"] for r in rows})
    by_style = []
    for st in styles:
        rs = [r for r in rows if r["label"]["style"] == st]
        s = summary(rs)
        by_style.append([st, len(rs), s["tempo Acc1"], s["tempo Acc2"], s["steady within 0.05 BPM"], s["key exact"],
                         s["key MIREX score"]])
    print_table("By style", by_style, ["style", "pieces", "Acc1", "Acc2", "±0.05", "key exact", "MIREX"])

    audio_minutes = sum(min(l["seconds"], 360.0) for l in labels) / 60.0
    processing = sum((r["result"] or {}).get("diagnostics", {}).get("processing_seconds", 0.0) for r in rows)
    print(f"Speed: {processing / audio_minutes:.3f} s of analysis per audio minute (per-file time with "
          f"diagnostics, {args.jobs} jobs at once); wall {wall:.1f} s for {audio_minutes:.1f} audio minutes\n")

    tempo_misses = [tempo_miss_row(r) for r in rows if not r["acc1"] or (r.get("steady") and not r["within05"])]
    print_table("Tempo misses (outside 4 %, or a steady piece outside ±0.5 BPM)", tempo_misses,
                ["piece", "truth", "bpm", "ratio", "grid", "type", "local tempi"])
    key_misses = [key_miss_row(r) for r in rows if r["key_class"] != "exact"]
    print_table("Key misses (deciding diagnostics: Camelot scores, number margin, minor evidence and the minor "
                "share of the downbeat, cadence, section and profile pairs)", key_misses,
                ["piece", "truth", "read", "class", "conf", "top numbers", "margin", "minor ev", "downbeat",
                 "cadence", "section", "profile", "bars"])
    failed = [r["id"] for r in rows if r["failed"]]
    if failed:
        print("Failed analyses: " + ", ".join(failed))


if __name__ == "__main__":
    main()
