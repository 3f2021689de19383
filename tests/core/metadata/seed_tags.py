#!/usr/bin/python3
"""Writes tags the way other software would (with mutagen), so that the metadata tests can
check what our writer keeps and what it removes.

Usage: seed_tags.py FILE JSON
JSON for ID3 files (MP3, AIFF, WAVE): {"frames": [{"id": "COMM", "desc": "", "lang": "eng",
"text": "..."}, {"id": "TXXX", "desc": "EnergyLevel", "text": "5"}, {"id": "TPUB", "text": "..."}]}
JSON for Vorbis comments: {"comments": {"ARTIST": ["..."], ...}}
JSON for MP4: {"atoms": {"\u00a9cmt": ["..."], "----:com.apple.iTunes:LABEL": ["..."]}}
JSON to delete keys as mutagen names them: {"remove": ["TXXX:DESC", "----:mean:name", "vorbiskey"]}
"""
import json
import sys

import mutagen
import mutagen.mp3
from mutagen import id3
from mutagen.mp4 import MP4, MP4FreeForm


def seed_id3(f, frames):
    if f.tags is None:
        f.add_tags()
    for spec in frames:
        fid = spec["id"]
        if fid == "COMM":
            frame = id3.COMM(encoding=3, lang=spec.get("lang", "eng"), desc=spec.get("desc", ""), text=[spec["text"]])
        elif fid == "TXXX":
            frame = id3.TXXX(encoding=3, desc=spec["desc"], text=[spec["text"]])
        else:
            frame = getattr(id3, fid)(encoding=3, text=[spec["text"]])
        f.tags.add(frame)
    if isinstance(f, mutagen.mp3.MP3):
        f.save(v2_version=3)
    else:
        f.save()


def main(path, spec):
    f = mutagen.File(path)
    if "remove" in spec:
        for key in spec["remove"]:
            del f.tags[key]
        f.save()
    elif "frames" in spec:
        seed_id3(f, spec["frames"])
    elif "atoms" in spec:
        mp4 = MP4(path)
        if mp4.tags is None:
            mp4.add_tags()
        for key, values in spec["atoms"].items():
            if key.startswith("----:"):
                mp4.tags[key] = [MP4FreeForm(v.encode("utf-8")) for v in values]
            else:
                mp4.tags[key] = values
        mp4.save()
    else:
        if f.tags is None:
            f.add_tags()
        for key, values in spec["comments"].items():
            f.tags[key] = values
        f.save()


if __name__ == "__main__":
    main(sys.argv[1], json.loads(sys.argv[2]))
