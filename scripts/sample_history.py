#!/usr/bin/env python3
"""Writes a sample library for screenshots and demos: short audio files made by ffmpeg in
MUSIC_FOLDER and a history file listing them with analysis results (30 tracks, among them a
missing file, a low-quality file and an ambiguous key).

usage: sample_history.py MUSIC_FOLDER HISTORY_FILE
"""
import json
import os
import subprocess
import sys
import time

NAMES = [
    "Sơn Tùng - Lạc Trôi", "Đen - Đi Về Nhà", "Midnight Drive", "Sunrise Over Saigon", "Bass Theory",
    "Neon Lights (Extended Mix)", "Hà Anh Tuấn - Tháng Tư", "Deep Ocean", "Warehouse 1997", "Afterglow",
    "Mỹ Tâm - Đâu Chỉ Riêng Em", "Velvet Groove", "Kick & Snare", "Golden Hour", "Tropical Rain",
    "Bassline Junkie", "Cloud Nine", "Hoàng Thùy Linh - See Tình", "Moonwalk", "Paper Planes",
    "Electric Feel", "Running Up That Hill (Edit)", "Late Night Jazz", "Starlight", "Analog Dreams",
    "Vũ - Lạ Lùng", "Heatwave", "Crystal Caves", "Downtown Funk", "Last Call",
]
KEYS = [("8A", "A Minor"), ("9B", "G Major"), ("5A", "C Minor"), ("12B", "E Major"), ("4A", "F Minor"),
        ("1B", "B Major"), ("11A", "F# Minor"), ("7B", "F Major"), ("2A", "D# Minor"), ("10B", "D Major"),
        ("6A", "G Minor"), ("3B", "C# Major")]


def sample_peaks(seed):
    """256 peaks of a track's overview, base64: intro, build, drop, breakdown, drop, outro."""
    import base64
    import math
    import random
    rng = random.Random(seed)
    shape = [(0.12, 0.35), (0.22, 0.55), (0.45, 0.9), (0.58, 0.42), (0.86, 0.95), (1.0, 0.3)]
    out = bytearray()
    for k in range(256):
        x = k / 256
        level = next(v for end, v in shape if x < end) if x < 1.0 else shape[-1][1]
        level *= 0.82 + 0.18 * math.sin(k * 1.7) ** 2 + rng.uniform(-0.05, 0.05)
        out.append(max(0, min(255, int(level * 255))))
    return base64.b64encode(bytes(out)).decode()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    music = os.path.abspath(sys.argv[1])
    history = os.path.abspath(sys.argv[2])
    os.makedirs(music, exist_ok=True)
    os.makedirs(os.path.dirname(history), exist_ok=True)
    now = time.time()
    tracks = []
    for i, name in enumerate(NAMES):
        low = i == 5
        lossless = i % 7 == 3
        ext = ".flac" if lossless else ".mp3"
        path = os.path.join(music, name + ext)
        missing = i == 8
        if not missing:
            bitrate = "128k" if low else "320k"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency={220 + 20 * i}:duration=1",
                            "-ar", "44100"] + ([] if lossless else ["-b:a", bitrate]) + [path], check=True)
        camelot, key = KEYS[i % len(KEYS)]
        bpm = [128.0, 124.0, 174.0, 122.5, 140.0, 126.0, 92.33, 118.0, 130.0, 100.0][i % 10]
        duration = 180.0 + 7.3 * i
        first_downbeat = round(0.12 + 0.037 * i, 3)
        tracks.append({
            "path": path, "original_path": path, "status": "Đã tự sửa tag + tên file",
            "bpm": bpm, "bpm_type": "Straight", "bpm_min": bpm - 0.5, "bpm_max": bpm + 0.5, "bpm_transition_at": None,
            "grid_confidence": 0.91, "time_signature": "4/4", "bpm_note": f"Tempo ổn định quanh {bpm:g} BPM",
            "musical_key": key, "camelot": camelot, "energy": 3 + (i * 7) % 8, "duration": duration,
            "confidence": 0.31 if i == 2 else 0.52 + (i % 5) * 0.04, "key_ambiguous": i == 2,
            "analysis_engine_version": "2.5.0", "error": "", "added_at": now - 3600 * (len(NAMES) - i),
            "grid_first_downbeat": first_downbeat, "grid_bpm": bpm,
            "grid_segments": [{"start": first_downbeat, "bpm": bpm, "beats_per_bar": 4}],
            "waveform_peaks": sample_peaks(i),
            "features": {},
            "quality": {
                "codec": "FLAC" if lossless else "MP3", "bitrate": None if lossless else (128000 if low else 320000),
                "sample_rate": 44100, "bit_depth": 16 if lossless else None, "channels": 1, "duration": duration,
                "lossless": lossless, "state": "valid", "error": "",
            },
        })
    with open(history, "w", encoding="utf-8") as out:
        json.dump({"version": 5, "saved_at": "2026-12-15T08:00:00+00:00", "tracks": tracks}, out, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
