#!/usr/bin/python3
"""Seeds and reads Serato tags with mutagen, an independent reader, for the metadata tests.

Usage: serato_tags.py seed FILE   adds a "Serato Markers2" tag (bytes 01 01 + "AQFDT0xPUgAAAAAEAP///w==" + 00)
       serato_tags.py dump FILE   prints {"beatgrid": hex or null, "markers2": hex or null}
FLAC and Ogg keep the base64 envelope (application/octet-stream, NUL, NUL, name, NUL, bytes) in
SERATO_* fields; MP4 in ----:com.serato.dj:* items; MP3, WAVE and AIFF in ID3 GEOB frames.
"""
import base64
import json
import sys

import mutagen
from mutagen.id3 import GEOB, ID3
from mutagen.mp4 import MP4, MP4FreeForm

MARKERS2 = b"\x01\x01AQFDT0xPUgAAAAAEAP///w==\x00"
NAMES = {"beatgrid": ("Serato BeatGrid", "SERATO_BEATGRID", "----:com.serato.dj:beatgrid"),
         "markers2": ("Serato Markers2", "SERATO_MARKERS_V2", "----:com.serato.dj:markersv2")}


def envelope(name, data):
    return b"application/octet-stream\x00\x00" + name.encode() + b"\x00" + data


def unwrap(name, text):
    text = text.replace("\n", "")
    text += "A" if len(text) % 4 == 1 else ""
    raw = base64.b64decode(text + "=" * (-len(text) % 4))
    head = envelope(name, b"")
    if not raw.startswith(head):
        return "bad envelope: " + raw.hex()
    data = raw[len(head):]
    # Serato closes the decoded BeatGrid with one NUL after the tag's 8n + 7 bytes.
    if name == "Serato BeatGrid" and len(data) % 8 == 0 and data.endswith(b"\0"):
        data = data[:-1]
    return data.hex()


def main(action, path):
    f = mutagen.File(path)
    if f.tags is None and action == "seed":
        f.add_tags()
    if isinstance(f, MP4):
        if action == "seed":
            data = base64.b64encode(envelope(NAMES["markers2"][0], MARKERS2)).decode().rstrip("=")
            f.tags[NAMES["markers2"][2]] = [MP4FreeForm(data.encode())]
            f.save()
            return
        out = {}
        for key, (name, _, atom) in NAMES.items():
            values = f.tags.get(atom) if f.tags else None
            out[key] = unwrap(name, bytes(values[0]).decode()) if values else None
        print(json.dumps(out))
    elif isinstance(f.tags, ID3) or (f.tags is None and not hasattr(f, "vc")):
        if action == "seed":
            f.tags.add(GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers2",
                            data=MARKERS2))
            f.save()
            return
        out = {}
        for key, (name, _, _) in NAMES.items():
            frames = [g for g in f.tags.getall("GEOB") if g.desc == name] if f.tags else []
            out[key] = frames[0].data.hex() if frames else None
            if len(frames) > 1:
                out[key] = "repeated"
        print(json.dumps(out))
    else:
        if action == "seed":
            data = base64.b64encode(envelope(NAMES["markers2"][0], MARKERS2)).decode().rstrip("=")
            f.tags[NAMES["markers2"][1]] = "\n".join(data[i:i + 72] for i in range(0, len(data), 72))
            f.save()
            return
        out = {}
        for key, (name, field, _) in NAMES.items():
            values = f.tags.get(field) if f.tags else None
            out[key] = unwrap(name, values[0]) if values else None
        print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
