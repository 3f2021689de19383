#!/usr/bin/env python3
"""Analysis speed in one run, every figure beside the machine's load (`uptime`):

1. sorvana-cli against the Queen Mary DSP reference pipeline (build/bench/qm_peer) on the same
   1-, 6- and 10-minute WAV, FLAC and MP3 files, runs interleaved, CPU time of the whole process
   (children included), median of ROUNDS runs, and the ratio.
2. The fixed cost of a process: CPU of `sorvana-cli analyze` on a 2-second file, and of
   `sorvana-cli --version` (program start alone).
3. Throughput of `sorvana-cli analyze --jobs J` over FILES 6-minute files for J = 1, 2, 4, 8, 14:
   files per minute, speed-up over one job, CPU per file, peak memory of the process.

    bench/speed_report.py [BUILD_DIR=build] [--rounds 3] [--files 28] [--jobs 1,2,4,8,14]
                          [--skip-peer] [--skip-jobs] [--media DIR] [--before OTHER_CLI]

--before adds another sorvana-cli (an older build) to the interleaved runs of parts 1 and 2, with
the ratio of this build's CPU to its.

CPU times come from wait4() of each child (its own and its waited-for children's), so nothing
of this script is counted. The machine is shared: read the ratios, not the seconds.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# A dance-like signal: kick on the beat, noise hats off the beat, a minor triad and its relative
# major alternating every four bars, a bass on the root.
BPM = 126
ROOT = 220.0


def music_expr(stereo):
    beat = 60.0 / BPM
    bar = beat * 16
    m3, p5, rel = ROOT * 1.189207, ROOT * 1.498307, ROOT * 1.189207
    kick = f"0.7*sin(2*PI*50*t)*exp(-mod(t,{beat})*14)"
    hat = f"0.06*(2*random(0)-1)*exp(-mod(t+{beat}/2,{beat})*45)"
    minor = f"0.09*(sin(2*PI*{ROOT}*t)+sin(2*PI*{m3}*t)+sin(2*PI*{p5}*t))+0.15*sin(PI*{ROOT}*t)"
    major = (f"0.09*(sin(2*PI*{rel}*t)+sin(2*PI*{rel}*1.259921*t)+sin(2*PI*{rel}*1.498307*t))"
             f"+0.15*sin(PI*{rel}*t)")
    left = f"{kick}+{hat}+if(lt(mod(t,2*{bar}),{bar}),{minor},{major})"
    right = f"{kick}*0.9+{hat}+if(lt(mod(t,2*{bar}),{bar}),{minor},{major})"
    return f"{left}|{right}" if stereo else left


CODECS = {
    "wav": ["-c:a", "pcm_s16le"],
    "flac": ["-c:a", "flac"],
    "mp3": ["-c:a", "libmp3lame", "-b:a", "320k"],
}


def make_file(path, seconds, codec):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    tmp = path + ".part"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"aevalsrc=exprs='{music_expr(True)}':s=44100:d={seconds}", *CODECS[codec], "-f",
                    {"wav": "wav", "flac": "flac", "mp3": "mp3"}[codec], tmp], check=True)
    os.replace(tmp, path)


def run_measured(args):
    """CPU seconds (user + system, children included), wall seconds, peak RSS in MB of one run."""
    started = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(args, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} exited with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024.0


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def section(title):
    print(f"\n== {title}\n   {uptime()}", flush=True)


def compare_with_peer(cli, peer, media, rounds, before=None):
    section(f"sorvana-cli vs the Queen Mary DSP pipeline, CPU s (median of {rounds}, interleaved)")
    extra = f"{'before':>10}{'new/before':>12}" if before else ""
    print(f"   {'file':<18}{'sorvana':>10}{'peer':>10}{'ratio':>8}{extra}")
    for minutes in (1, 6, 10):
        for codec in ("wav", "flac", "mp3"):
            path = os.path.join(media, f"music_{minutes:02d}min.{codec}")
            make_file(path, minutes * 60, codec)
            ours, theirs, old = [], [], []
            for _ in range(rounds):
                ours.append(run_measured([cli, "analyze", "--jobs", "1", "--no-progress", path])[0])
                theirs.append(run_measured([peer, path])[0])
                if before:
                    old.append(run_measured([before, "analyze", "--jobs", "1", "--no-progress", path])[0])
            a, b = statistics.median(ours), statistics.median(theirs)
            line = f"   {os.path.basename(path):<18}{a:>10.3f}{b:>10.3f}{a / b:>8.2f}"
            if before:
                c = statistics.median(old)
                line += f"{c:>10.3f}{a / c:>12.2f}"
            print(line, flush=True)


def fixed_cost(cli, media, rounds, before=None):
    section(f"fixed cost per process, CPU ms (median of {max(rounds, 5)})")
    path = os.path.join(media, "music_2s.wav")
    make_file(path, 2, "wav")
    short, start, old = [], [], []
    for _ in range(max(rounds, 5)):
        short.append(run_measured([cli, "analyze", "--jobs", "1", "--no-progress", path])[0])
        start.append(run_measured([cli, "--version"])[0])
        if before:
            old.append(run_measured([before, "analyze", "--jobs", "1", "--no-progress", path])[0])
    line = (f"   analyze of a 2 s file: {1000 * statistics.median(short):.0f} ms"
            f" (program start alone: {1000 * statistics.median(start):.0f} ms)")
    if before:
        line += f"; before: {1000 * statistics.median(old):.0f} ms"
    print(line)


def throughput(cli, media, files, job_counts):
    section(f"sorvana-cli analyze --jobs J over {files} six-minute files (WAV, FLAC, MP3 in turn)")
    folder = tempfile.mkdtemp(prefix="sorvana-jobs-")
    try:
        for i in range(files):
            codec = ("wav", "flac", "mp3")[i % 3]
            source = os.path.join(media, f"music_06min.{codec}")
            make_file(source, 360, codec)
            shutil.copy(source, os.path.join(folder, f"track {i:03d}.{codec}"))
        base = None
        print(f"   {'jobs':>4}{'wall s':>9}{'files/min':>11}{'speed-up':>10}{'CPU s/file':>12}{'peak MB':>9}"
              "   load")
        for jobs in job_counts:
            cpu, wall, rss = run_measured([cli, "analyze", "--jobs", str(jobs), "--no-progress", folder])
            rate = files * 60.0 / wall
            base = base or rate
            load = uptime().split("load average:")[-1].strip()
            print(f"   {jobs:>4}{wall:>9.1f}{rate:>11.1f}{rate / base:>10.2f}{cpu / files:>12.3f}{rss:>9.0f}"
                  f"   {load}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=28)
    parser.add_argument("--jobs", default="1,2,4,8,14")
    parser.add_argument("--media", default=os.path.join(tempfile.gettempdir(), "sorvana-speed-media"))
    parser.add_argument("--skip-peer", action="store_true")
    parser.add_argument("--skip-jobs", action="store_true")
    parser.add_argument("--before", help="another sorvana-cli to interleave (an older build)")
    args = parser.parse_args()

    cli = os.path.join(args.build, "src", "cli", "sorvana-cli")
    peer = os.path.join(args.build, "bench", "qm_peer")
    if not os.access(cli, os.X_OK):
        sys.exit(f"not built: {cli}")
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is needed to make the files")
    os.makedirs(args.media, exist_ok=True)
    print(f"sorvana-cli: {cli}\n{os.cpu_count()} logical processors")
    if not args.skip_peer:
        if os.access(peer, os.X_OK):
            compare_with_peer(cli, peer, args.media, args.rounds, args.before)
        else:
            print(f"\n(no {peer}: install libqm-dsp-dev and rebuild for the comparison)")
    fixed_cost(cli, args.media, args.rounds, args.before)
    if not args.skip_jobs:
        throughput(cli, args.media, args.files, [int(j) for j in args.jobs.split(",")])


if __name__ == "__main__":
    main()
