#!/bin/sh
# Checks with a real client that Serato BeatGrid tags written by sorvana-cli are imported:
# renders a steady piece with a known first downbeat (eval/grid_songs), encodes it into several
# containers, analyses them with `sorvana-cli analyze --write-tags --serato-grid`, lets Mixxx (the
# Debian package) scan them headless under Xvfb, and compares the grid Mixxx stored in its library
# with ours. Uses a private Mixxx settings folder; never touches ~/.mixxx.
#
#     scripts/check-mixxx-serato-grid.sh [BUILD_DIR] [DISPLAY_NUMBER]
set -eu
BUILD=${1:-build}
DISPLAY_NUMBER=${2:-29}
for tool in mixxx Xvfb xdotool sqlite3 ffmpeg; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install mixxx xvfb xdotool sqlite3 ffmpeg)"; exit 2; }
done
WORK=$(mktemp -d /tmp/sorvana-mixxx-XXXXXX)
MUSIC="$WORK/Nhạc thử"
SETTINGS="$WORK/mixxx-settings"
mkdir -p "$MUSIC" "$SETTINGS"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
MIXXX=
cleanup() {
    [ -n "$MIXXX" ] && kill "$MIXXX" 2>/dev/null || true
    kill "$XVFB" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$DISPLAY_NUMBER"

"$BUILD/eval/grid_songs" "$WORK/set" 29 >/dev/null
PIECE=grid_04
for ext in mp3 flac m4a aiff ogg; do
    ffmpeg -loglevel error -y -i "$WORK/set/$PIECE.wav" "$MUSIC/Lưới $ext.$ext"
done
"$BUILD/src/cli/sorvana-cli" analyze --write-tags --serato-grid --format json --no-progress "$MUSIC" >"$WORK/ours.json"

# Mixxx asks for a music folder on its first start: let it create its library, then name the folder.
run_mixxx() {
    mixxx --settingsPath "$SETTINGS/" --logLevel debug --logFlushLevel debug --safeMode >"$WORK/mixxx.out" 2>&1 &
    MIXXX=$!
}
run_mixxx
for _ in $(seq 30); do [ -s "$SETTINGS/mixxxdb.sqlite" ] && grep -q "TrackAnalysisScheduler" "$SETTINGS/mixxx.log" 2>/dev/null && break; sleep 1; done
kill "$MIXXX"; wait "$MIXXX" 2>/dev/null || true; MIXXX=
sqlite3 "$SETTINGS/mixxxdb.sqlite" "INSERT OR IGNORE INTO directories (directory) VALUES ('$MUSIC');"
run_mixxx
COUNT=$(ls "$MUSIC" | wc -l)
for _ in $(seq 60); do
    # The window without a sound card asks about it; the answer does not matter for the library.
    for w in $(xdotool search --name "No Output Devices" 2>/dev/null); do xdotool key --window "$w" Return 2>/dev/null || true; done
    saved=$(grep -c "Saving track" "$SETTINGS/mixxx.log" 2>/dev/null || true)
    [ "${saved:-0}" -ge "$COUNT" ] && break
    sleep 1
done
sleep 2
kill "$MIXXX"; wait "$MIXXX" 2>/dev/null || true; MIXXX=

sqlite3 -separator '|' "$SETTINGS/mixxxdb.sqlite" \
    "SELECT t.location, l.samplerate, l.bpm, l.beats_version, hex(l.beats) FROM library l JOIN track_locations t ON l.location = t.id" >"$WORK/mixxx.txt"
grep -E "SeratoBeatGrid|Importing Serato beats|timing offset" "$SETTINGS/mixxx.log" | cut -c1-160 >"$WORK/serato-log.txt" || true

/usr/bin/python3 - "$WORK" "$PIECE" <<'PY'
import json, os, struct, sys
work, piece = sys.argv[1], sys.argv[2]
labels = {l["id"]: l for l in json.load(open(os.path.join(work, "set", "grid_labels.json")))}
truth = labels[piece]
ours = {os.path.basename(r["path"]): r for r in map(json.loads, open(os.path.join(work, "ours.json")))}

def varint(b, i):
    v = s = 0
    while True:
        c = b[i]; i += 1; v |= (c & 0x7F) << s; s += 7
        if c < 0x80: return v, i

def fields(b):
    i, out = 0, []
    while i < len(b):
        key, i = varint(b, i); kind = key & 7
        if kind == 0: v, i = varint(b, i)
        elif kind == 1: v = struct.unpack("<d", b[i:i + 8])[0]; i += 8
        elif kind == 2: n, i = varint(b, i); v = b[i:i + n]; i += n
        elif kind == 5: v = struct.unpack("<f", b[i:i + 4])[0]; i += 4
        else: raise ValueError(kind)
        out.append((key >> 3, v))
    return out

def beats_of(version, blob, rate):
    """Beat times (s) and tempo of Mixxx's stored grid."""
    if version.startswith("BeatGrid"):
        f = dict(fields(blob))
        bpm = dict(fields(f[1]))[1] if 1 in f else 0.0
        first = dict(fields(f[2])).get(1, 0) if 2 in f else 0
        return [first / rate + k * 60.0 / bpm for k in range(2000)], bpm
    times = [dict(fields(v)).get(1, 0) / rate for k, v in fields(blob) if k == 1]
    bpm = 60.0 / ((times[-1] - times[0]) / (len(times) - 1)) if len(times) > 1 else 0.0
    return times, bpm

print(f"Piece {piece}: {truth['bpm']:.2f} BPM, first downbeat {truth['first_downbeat']:.4f} s (rendered)")
print(f"{'file':<14} {'our downbeat':>12} {'our BPM':>8} {'Mixxx grid':>12} {'Mixxx BPM':>10} {'beats':>6} "
      f"{'downbeat: Mixxx - ours (ms)':>28} {'largest over the track (ms)':>28}")
for line in open(os.path.join(work, "mixxx.txt")):
    location, rate, bpm, version, blob = line.rstrip("\n").split("|")
    name = os.path.basename(location)
    r = ours.get(name, {})
    times, grid_bpm = beats_of(version, bytes.fromhex(blob), float(rate or 44100)) if blob else ([], 0.0)
    mine = r.get("grid_first_downbeat")
    near = min(times, key=lambda t: abs(t - mine)) if times and mine is not None else None
    diff = f"{(near - mine) * 1000:+.1f}" if near is not None else "-"
    # Every Mixxx beat within the music against our grid's beat nearest to it.
    worst = "-"
    if near is not None and r.get("grid_bpm"):
        period = 60.0 / r["grid_bpm"]
        errors = [t - (mine + round((t - mine) / period) * period) for t in times if t < truth["seconds"] - 1.0]
        worst = f"{max(errors, key=abs) * 1000:+.1f}" if errors else "-"
    print(f"{name:<14} {mine if mine is not None else '-':>12} {r.get('grid_bpm', '-'):>8} {version:>12} {grid_bpm:>10.3f} "
          f"{len(times):>6} {diff:>28} {worst:>28}")
PY
echo
echo "Mixxx's log about the Serato tags:"
cat "$WORK/serato-log.txt"
echo "(work folder: $WORK)"
