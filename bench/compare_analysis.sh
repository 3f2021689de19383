#!/usr/bin/env bash
# Compares the analysis output of two builds byte for byte, the timing field aside:
#   bench/compare_analysis.sh OLD NEW [SET_DIR]
# OLD and NEW are build folders (holding src/cli/sorvana-cli) or sorvana-cli programs. The set
# of music-like files (several containers, 10 s to 10 min, mono and stereo, 44.1/48/96 kHz) is
# made with ffmpeg into SET_DIR (default: a folder under /tmp that is reused across runs).
# Exit status 0 when both builds print the same records, 1 when they differ.
set -euo pipefail

cli_of() {
    if [[ -d "$1" ]]; then echo "$1/src/cli/sorvana-cli"; else echo "$1"; fi
}
OLD=$(cli_of "${1:?old build}")
NEW=$(cli_of "${2:?new build}")
SET_DIR=${3:-/tmp/sorvana-compare-set}
for cli in "$OLD" "$NEW"; do [[ -x "$cli" ]] || { echo "not a program: $cli" >&2; exit 2; }; done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the set" >&2; exit 2; }

# name seconds channels rate bpm root_hz codec-options
SET=(
    "t010_mono_44k.wav      10  1 44100 124 220.00 -c:a pcm_s16le"
    "t030_mono_96k.aiff     30  1 96000 100 196.00 -c:a pcm_s16be"
    "t045_stereo_48k.opus   45  2 48000 140 246.94 -c:a libopus -b:a 128k"
    "t060_stereo_48k.flac   60  2 48000 128 174.61 -c:a flac"
    "t090_stereo_96k.ogg    90  2 96000 90  261.63 -c:a libvorbis -q:a 5"
    "t120_stereo_48k.m4a   120  2 48000 118 293.66 -c:a aac -b:a 192k"
    "t180_stereo_44k.mp3   180  2 44100 126 220.00 -c:a libmp3lame -b:a 192k"
    "t240_stereo_96k.wav   240  2 96000 132 185.00 -c:a pcm_s24le"
    "t360_stereo_44k.wav   360  2 44100 126 220.00 -c:a pcm_s16le"
    "t600_mono_44k.flac    600  1 44100 122 207.65 -c:a flac"
)

# A dance-like signal: kick on the beat, noise hats off the beat, a minor triad and its relative
# major alternating every four bars, with a bass on the root.
make_file() {
    local name=$1 seconds=$2 channels=$3 rate=$4 bpm=$5 root=$6
    shift 6
    local beat bar
    beat=$(echo "60/$bpm" | bc -l)
    bar=$(echo "$beat*16" | bc -l)
    local m3 p5 rel
    m3=$(echo "$root*1.189207" | bc -l); p5=$(echo "$root*1.498307" | bc -l); rel=$(echo "$root*1.189207" | bc -l)
    local kick="0.7*sin(2*PI*50*t)*exp(-mod(t,$beat)*14)"
    local hat="0.06*(2*random(0)-1)*exp(-mod(t+$beat/2,$beat)*45)"
    local minor="0.09*(sin(2*PI*$root*t)+sin(2*PI*$m3*t)+sin(2*PI*$p5*t))+0.15*sin(PI*$root*t)"
    local major="0.09*(sin(2*PI*$rel*t)+sin(2*PI*$rel*1.259921*t)+sin(2*PI*$rel*1.498307*t))+0.15*sin(PI*$rel*t)"
    local expr="$kick+$hat+if(lt(mod(t,2*$bar),$bar),$minor,$major)"
    [[ $channels == 2 ]] && expr="$expr|$kick*0.9+$hat+if(lt(mod(t,2*$bar),$bar),$minor,$major)"
    ffmpeg -v error -nostdin -y -f lavfi -i "aevalsrc=exprs='$expr':s=$rate:d=$seconds" "$@" "$SET_DIR/$name"
}

mkdir -p "$SET_DIR"
for entry in "${SET[@]}"; do
    read -r name seconds channels rate bpm root opts <<<"$entry"
    # shellcheck disable=SC2086
    [[ -s "$SET_DIR/$name" ]] || make_file "$name" "$seconds" "$channels" "$rate" "$bpm" "$root" $opts
done

run() {
    # One record per line; the timing field is the only one allowed to differ.
    "$1" analyze --jobs 1 --diagnostics --format json "$SET_DIR"/* |
        sed -E 's/"processing_seconds":[-0-9.eE+]+/"processing_seconds":0/g'
}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
run "$OLD" >"$OUT/old.json" || true
run "$NEW" >"$OUT/new.json" || true
lines=$(wc -l <"$OUT/old.json")
if cmp -s "$OUT/old.json" "$OUT/new.json"; then
    echo "identical: $lines records from $(ls "$SET_DIR" | wc -l) files"
    exit 0
fi
echo "DIFFERENT output ($lines records before, $(wc -l <"$OUT/new.json") after):"
diff <(tr ',' '\n' <"$OUT/old.json") <(tr ',' '\n' <"$OUT/new.json") | head -40
exit 1
