#!/usr/bin/python3
"""Accuracy report of the analysis engine on two labelled music sets.

The development set: the eval_songs program's MIDI songs and labels, split by a seed into a
development part and a held-out third (the rules are tuned on this set). The held-out set: the
songs of heldout_songs.py, a second composer written to other habits, never tuned on. Both are
rendered with fluidsynth and General MIDI soundfonts (part of the held-out set through a mastering
chain of compression and limiting), encoded into several containers and bit rates with ffmpeg
(cached in the output folder), analysed with `sorvana-cli analyze` and reported: tempo and key
accuracy, the confidence the user sees (a run without --diagnostics), accuracy with each piece's
conventional BPM range, what each decision rule of the engine did (fired, fixed, broke), speed,
and the misses with the diagnostics that decided them.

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

from heldout_songs import conventional_band

SOUNDFONT_DIR = "/usr/share/sounds/sf2"
SOUNDFONT_PACKAGES = {"TimGM6mb": "timgm6mb-soundfont", "FluidR3_GM": "fluid-soundfont-gm"}
DEFAULT_SOUNDFONT = "TimGM6mb"
RENDER_RECIPE = "fluidsynth 44100 s16 gain 0.5; ffmpeg encode v1"
# Club loudness: a compressor, make-up gain and a brick-wall limiter.
MASTERING = "acompressor=threshold=0.1:ratio=4:attack=5:release=80:makeup=2,volume=7dB,alimiter=limit=0.95:level=false"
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
                 ("x4/3", 4 / 3), ("x3/4", 0.75), ("x5/3", 5 / 3), ("x3/5", 0.6), ("x5/6", 5 / 6), ("x6/5", 1.2)]
FIVE_THIRDS = ("x5/3", "x3/5", "x5/6", "x6/5")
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


def soundfont_path(label):
    return os.path.join(SOUNDFONT_DIR, label.get("soundfont", DEFAULT_SOUNDFONT) + ".sf2")


def render_one(label, midi_path, audio_dir):
    """Renders and encodes one piece unless an audio file of the same recipe is present."""
    out = os.path.join(audio_dir, audio_name(label))
    with open(midi_path, "rb") as f:
        midi = f.read()
    soundfont = soundfont_path(label)
    recipe = f"|{label['format']}|{label['kbps']}|{RENDER_RECIPE}|{os.path.getsize(soundfont)}"
    if label.get("soundfont"):
        recipe += f"|{label['soundfont']}"
    if label.get("mastered"):
        recipe += "|" + MASTERING
    stamp_text = hashlib.sha256(midi + recipe.encode()).hexdigest()
    stamp = out + ".stamp"
    if os.path.isfile(out) and os.path.isfile(stamp):
        with open(stamp) as f:
            if f.read().strip() == stamp_text:
                return False
    with tempfile.TemporaryDirectory(prefix="sorvana-eval-") as tmp:
        wav = os.path.join(tmp, "render.wav")
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-g", "0.5", "-r", "44100", "-T", "wav", "-O", "s16",
                        "-F", wav, soundfont, midi_path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        encoded = os.path.join(tmp, "encoded." + label["format"])
        args = ["ffmpeg", "-v", "error", "-y", "-i", wav]
        if label.get("mastered"):
            args += ["-af", MASTERING]
        args += ENCODERS[label["format"]]
        if label["kbps"]:
            args += ["-b:a", f"{label['kbps']}k"]
        subprocess.run(args + [encoded], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        shutil.move(encoded, out)
    with open(stamp, "w") as f:
        f.write(stamp_text + "\n")
    return True


def render_all(labels, out_dir, jobs, title):
    audio_dir = os.path.join(out_dir, "audio")
    os.makedirs(audio_dir, exist_ok=True)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(render_one, l, os.path.join(out_dir, "midi", l["id"] + ".mid"), audio_dir)
                   for l in labels]
        rendered = sum(1 for f in futures if f.result())
    print(f"{title}: rendered {rendered} of {len(labels)} pieces ({len(labels) - rendered} cached) in "
          f"{time.monotonic() - started:.1f} s; audio in {audio_dir}")
    return [os.path.join(audio_dir, audio_name(l)) for l in labels]


def analyse_all(cli, paths, jobs, diagnostics=True, bpm_range=None):
    started = time.monotonic()
    args = [cli, "analyze", "--format", "json", "--no-progress", "--jobs", str(jobs)]
    if diagnostics:
        args.append("--diagnostics")
    if bpm_range:
        args += ["--bpm-range", bpm_range]
    proc = subprocess.run(args + ["--"] + paths, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
    row["ratio_53"] = row["steady"] and row["ratio"] in FIVE_THIRDS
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


def tempo_class(est, truth):
    """2 within 0.05 BPM of the truth or an octave of it, 1 within 4 % of one, 0 otherwise."""
    if not est or est <= 0:
        return 0
    if any(abs(est - truth * m) <= 0.05 + 1e-9 for m in (1.0, 2.0, 0.5)):
        return 2
    if any(abs(est - truth * m) <= TEMPO_TOLERANCE * truth * m for m in (1.0, 2.0, 0.5)):
        return 1
    return 0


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
    steady_53 = sum(1 for r in steady if r.get("ratio_53"))
    out = {
        "pieces": n,
        "tempo Acc1": pct(sum(r["acc1"] for r in rows), n),
        "tempo Acc2": pct(sum(r["acc2"] for r in rows), n),
        "steady pieces": len(steady),
        "steady within 0.05 BPM": pct(sum(r["within005"] for r in steady), len(steady)),
        "steady within 0.5 BPM": pct(sum(r["within05"] for r in steady), len(steady)),
        "steady within 0.05 BPM of an octave": pct(sum(r["octave005"] for r in steady), len(steady)),
        "steady 2/3, 3/2, 4/3, 3/4 misses": steady_23,
        "steady 5/3, 3/5 misses": steady_53,
        "Acc1 misses by ratio": ", ".join(f"{k} {v}" for k, v in sorted(classes.items())) or "none",
        "key exact": pct(keys["exact"], n),
        "key relative": pct(keys["relative"], n),
        "key fifth": pct(keys["fifth"], n),
        "key parallel": pct(keys["parallel"], n),
        "key other": pct(keys["other"], n),
        "key MIREX score": f"{mirex:.3f}",
    }
    # What the user sees: the confidence of a run without diagnostics.
    plain = [r for r in rows if r.get("plain_confidence") is not None]
    right = [r["plain_confidence"] for r in plain if r["key_class"] == "exact"]
    wrong = [r["plain_confidence"] for r in plain if r["key_class"] != "exact"]
    out["key confidence, exact keys (mean)"] = f"{sum(right) / len(right):.3f}" if right else "-"
    out["key confidence, missed keys (mean)"] = f"{sum(wrong) / len(wrong):.3f}" if wrong else "-"
    out["missed keys shown at confidence >= 0.6"] = sum(1 for c in wrong if c >= 0.6)
    out["keys flagged ambiguous"] = pct(sum(1 for r in plain if r.get("plain_ambiguous")), len(plain))
    banded = [r for r in rows if r.get("banded_acc1") is not None]
    out["tempo Acc1, each piece's conventional BPM range"] = (
        pct(sum(r["banded_acc1"] for r in banded), len(banded)) if banded else "-")
    return out


def rule_counts(rows):
    """Per decision rule of the master's chain: how often it ran, fired, fixed or broke the result,
    and which guards refused it."""
    table = {}
    for r in rows:
        chains = ((r["result"] or {}).get("diagnostics") or {}).get("rules") or {}
        for domain, steps in chains.items():
            for step in steps:
                key = (domain, step["name"])
                t = table.setdefault(key, {"since": step.get("since", "?"), "ran": 0, "fired": 0, "fixed": 0,
                                           "broke": 0, "refused": {}})
                if not step.get("ran"):
                    continue
                t["ran"] += 1
                if step.get("refused"):
                    t["refused"][step["refused"]] = t["refused"].get(step["refused"], 0) + 1
                if not step.get("fired"):
                    continue
                t["fired"] += 1
                before, after = step.get("before"), step.get("after")
                if domain == "key" and "truth_key" in r:
                    truth = main_key(r["label"])
                    was = key_relation(truth, parse_key(before)) == "exact"
                    now = key_relation(truth, parse_key(after)) == "exact"
                elif domain == "tempo" and isinstance(r.get("truth_bpm"), (int, float)):
                    was, now = tempo_class(before, r["truth_bpm"]), tempo_class(after, r["truth_bpm"])
                else:
                    continue
                t["fixed"] += now > was
                t["broke"] += now < was
    return [[domain, name, t["since"], t["ran"], t["fired"], t["fixed"], t["broke"],
             ", ".join(f"{k} {v}" for k, v in sorted(t["refused"].items())) or "-"]
            for (domain, name), t in table.items()]


def tempo_miss_row(r):
    res, d = r["result"], (r["result"] or {}).get("diagnostics", {})
    tempo = d.get("tempo", {})
    truth = r.get("truth_bpm")
    truth_text = "→".join(f"{t:g}" for t in truth) if isinstance(truth, list) else f"{truth:g}"
    return [r["id"], truth_text, f"{res['bpm']:.2f}" if res else "-", r["ratio"],
            f"{tempo.get('grid_confidence', 0):.2f}", tempo.get("type", ""),
            " ".join(f"{v:.1f}" for v in tempo.get("rolling_30s", [])), fired_rules(res, "tempo")]


def key_miss_row(r):
    res = r["result"] or {}
    k = res.get("diagnostics", {}).get("key", {})
    top = k.get("top_candidates", [])
    tops = " ".join(f"{t['camelot']}:{t['score']:.2f}" for t in top[:3])
    pair = lambda name: f"{k[name][0]:.2f}" if name in k and k[name] else "-"
    return [r["id"], r["truth_key"], res.get("musical_key", "-"), r["key_class"],
            f"{res.get('confidence', 0):.2f}{'?' if res.get('key_ambiguous') else ''}", tops,
            f"{k.get('number_margin', 0):.2f}", f"{k.get('minor_evidence', 0):.2f}", pair("downbeat"),
            pair("cadence"), pair("section"), pair("profile"), k.get("bars", "-"), fired_rules(res, "key")]


def fired_rules(result, domain):
    steps = ((result or {}).get("diagnostics") or {}).get("rules", {}).get(domain, [])
    return " ".join(f"{s['name']}:{s.get('before')}→{s.get('after')}" for s in steps if s.get("fired")) or "-"


def cli_options(cli):
    proc = subprocess.run([cli, "analyze", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc.stdout


def load_set(title, labels_dir, labels, out_dir, jobs):
    return {"title": title, "labels": labels, "paths": render_all(labels, out_dir, jobs, title)}


def report_set(s, args):
    rows = s["rows"]
    sums = [(name, summary(rs)) for name, rs in s["parts"]]
    metrics = list(sums[0][1].keys())
    print_table(f"{s['title']}: accuracy", [[m] + [x[m] for _, x in sums] for m in metrics],
                ["figure"] + [n for n, _ in sums])
    styles = sorted({r["label"]["style"] for r in rows})
    by_style = []
    for st in styles:
        rs = [r for r in rows if r["label"]["style"] == st]
        x = summary(rs)
        by_style.append([st, len(rs), x["tempo Acc1"], x["tempo Acc2"], x["steady within 0.05 BPM"], x["key exact"],
                         x["key MIREX score"]])
    print_table(f"{s['title']}: by style", by_style, ["style", "pieces", "Acc1", "Acc2", "±0.05", "key exact", "MIREX"])
    if any("soundfont" in r["label"] for r in rows):
        groups = []
        for name, pick in [("TimGM6mb", lambda l: l.get("soundfont") == "TimGM6mb"),
                           ("FluidR3_GM", lambda l: l.get("soundfont") == "FluidR3_GM"),
                           ("mastered", lambda l: l.get("mastered")), ("not mastered", lambda l: not l.get("mastered")),
                           ("key change", lambda l: len(l["keys"]) > 1), ("drumless", lambda l: not l["drums"]),
                           ("swung", lambda l: l.get("swing"))]:
            rs = [r for r in rows if pick(r["label"])]
            if rs:
                x = summary(rs)
                groups.append([name, len(rs), x["tempo Acc1"], x["tempo Acc2"], x["steady within 0.05 BPM"],
                               x["key exact"], x["key MIREX score"]])
        print_table(f"{s['title']}: by rendering and form", groups,
                    ["group", "pieces", "Acc1", "Acc2", "±0.05", "key exact", "MIREX"])
    counts = rule_counts(rows)
    if counts:
        print_table(f"{s['title']}: decision rules (the master's chain; fixed/broke against the label)", counts,
                    ["domain", "rule", "since", "ran", "fired", "fixed", "broke", "refused by"])
    tempo_misses = [tempo_miss_row(r) for r in rows if not r["acc1"] or (r.get("steady") and not r["within05"])]
    print_table(f"{s['title']}: tempo misses (outside 4 %, or a steady piece outside ±0.5 BPM)", tempo_misses,
                ["piece", "truth", "bpm", "ratio", "grid", "type", "local tempi", "rules"])
    key_misses = [key_miss_row(r) for r in rows if r["key_class"] != "exact"]
    print_table(f"{s['title']}: key misses (deciding diagnostics: Camelot scores, number margin, minor evidence and "
                "the minor share of the downbeat, cadence, section and profile pairs; the rules that fired)",
                key_misses, ["piece", "truth", "read", "class", "conf", "top numbers", "margin", "minor ev",
                             "downbeat", "cadence", "section", "profile", "bars", "rules"])
    failed = [r["id"] for r in rows if r["failed"]]
    if failed:
        print(f"{s['title']}: failed analyses: " + ", ".join(failed))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "sorvana-eval")
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"), help="CMake build folder")
    ap.add_argument("--out", default=default_out, help="folder for MIDI, audio and results (outside the repo)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel renders and analyses")
    ap.add_argument("--seed", type=int, default=16, help="seed of the development set's held-out third")
    ap.add_argument("--render-only", action="store_true", help="render the sets and stop")
    ap.add_argument("--set", choices=["both", "development", "held-out"], default="both", help="the sets to report")
    args = ap.parse_args()

    songs = os.path.join(args.build, "eval", "eval_songs")
    cli = os.path.join(args.build, "src", "cli", "sorvana-cli")
    for program in (songs, cli):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build the targets eval_songs and sorvana-cli first")
    for program in ("fluidsynth", "ffmpeg"):
        if not shutil.which(program):
            sys.exit(f"{program} is not installed (scripts/install-deps.sh installs it)")
    for name, package in SOUNDFONT_PACKAGES.items():
        if not os.path.isfile(os.path.join(SOUNDFONT_DIR, name + ".sf2")):
            sys.exit(f"{SOUNDFONT_DIR}/{name}.sf2 is missing (Debian package {package})")

    sets = []
    if args.set in ("both", "development"):
        os.makedirs(args.out, exist_ok=True)
        subprocess.run([songs, args.out], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(args.out, "labels.json")) as f:
            labels = json.load(f)
        sets.append(load_set("Development set", args.out, labels, args.out, args.jobs))
    if args.set in ("both", "held-out"):
        held_dir = os.path.join(args.out, "heldout")
        os.makedirs(held_dir, exist_ok=True)
        subprocess.run([sys.executable, os.path.join(here, "heldout_songs.py"), held_dir], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(held_dir, "labels.json")) as f:
            labels = json.load(f)
        sets.append(load_set("Held-out set", held_dir, labels, held_dir, args.jobs))
    if args.render_only:
        return

    all_paths = [p for s in sets for p in s["paths"]]
    results, wall = analyse_all(cli, all_paths, args.jobs)
    plain, _ = analyse_all(cli, all_paths, args.jobs, diagnostics=False)
    banded = {}
    if "--bpm-range" in cli_options(cli):
        by_band = {}
        for s in sets:
            for l, p in zip(s["labels"], s["paths"]):
                by_band.setdefault(l.get("band") or conventional_band(l["tempo"][0]["bpm"]), []).append(p)
        for band, paths in by_band.items():
            got, _ = analyse_all(cli, paths, args.jobs, diagnostics=False, bpm_range=band)
            banded.update(got)
    with open(os.path.join(args.out, "results.jsonl"), "w") as f:
        for p in all_paths:
            f.write(json.dumps(results.get(os.path.realpath(p))) + "\n")

    version = next((r["analysis_engine_version"] for r in results.values() if r and r.get("analysis_engine_version")),
                   "?")
    print(f"\nEngine {version}; development set's held-out third by seed {args.seed}\n")
    for s in sets:
        rows = []
        for l, p in zip(s["labels"], s["paths"]):
            key = os.path.realpath(p)
            r = score(l, results.get(key))
            pr = plain.get(key) or {}
            if pr and not pr.get("error"):
                r["plain_confidence"] = pr.get("confidence")
                r["plain_ambiguous"] = pr.get("key_ambiguous")
            br = banded.get(key)
            if br is not None and not br.get("error") and not r["failed"]:
                r["banded_acc1"] = any(abs((br["bpm"] or 0) - t) <= TEMPO_TOLERANCE * t for t in tempo_truths(l))
            rows.append(r)
        s["rows"] = rows
        if s["title"] == "Development set":
            for r in rows:
                r["held_out"] = held_out(r["id"], args.seed)
            s["parts"] = [("all", rows), ("development part", [r for r in rows if not r["held_out"]]),
                          ("held-out third", [r for r in rows if r["held_out"]])]
        else:
            s["parts"] = [("all", rows)]
        report_set(s, args)

    labels = [l for s in sets for l in s["labels"]]
    audio_minutes = sum(min(l["seconds"], 360.0) for l in labels) / 60.0
    processing = sum((r or {}).get("diagnostics", {}).get("processing_seconds", 0.0) for r in results.values())
    print(f"Speed: {processing / audio_minutes:.3f} s of analysis per audio minute (per-file time with "
          f"diagnostics, {args.jobs} jobs at once); wall {wall:.1f} s for {audio_minutes:.1f} audio minutes\n")


if __name__ == "__main__":
    main()
