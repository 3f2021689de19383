#!/usr/bin/python3
"""Prints what an independent tag reader (mutagen) sees in an audio file, as one JSON object.

Used by the metadata tests to confirm what the TagLib-based writer stored. Binary payloads
(cover images) appear as their MD5 and size.
Usage: dump_tags.py FILE
"""
import base64
import hashlib
import json
import sys

import mutagen
from mutagen.flac import Picture
from mutagen.id3 import ID3
from mutagen._vorbis import VComment
from mutagen.mp4 import MP4Cover, MP4FreeForm, MP4Tags


def blob(data):
    return {"md5": hashlib.md5(bytes(data)).hexdigest(), "size": len(data)}


def picture(p):
    return {"type": int(p.type), "mime": p.mime, "desc": p.desc, **blob(p.data)}


def id3_frames(tags):
    frames = []
    for frame in tags.values():
        entry = {"id": frame.FrameID}
        for attr in ("desc", "lang", "mime"):
            if hasattr(frame, attr):
                entry[attr] = getattr(frame, attr)
        if hasattr(frame, "encoding"):
            entry["encoding"] = int(frame.encoding)
        if hasattr(frame, "text"):
            entry["text"] = [str(t) for t in frame.text]
        if frame.FrameID == "APIC":
            entry["type"] = int(frame.type)
            entry.update(blob(frame.data))
        frames.append(entry)
    return frames


def mp4_value(value):
    if isinstance(value, MP4Cover):
        return {"format": "png" if value.imageformat == MP4Cover.FORMAT_PNG else "jpeg", **blob(value)}
    if isinstance(value, MP4FreeForm):
        return {"freeform": bytes(value).decode("utf-8", "replace"), "dataformat": int(value.dataformat)}
    if isinstance(value, tuple):
        return list(value)
    return value


def main(path):
    f = mutagen.File(path)
    out = {"type": type(f).__name__ if f is not None else None}
    if f is None:
        print(json.dumps(out))
        return
    info = f.info
    out["info"] = {k: getattr(info, k) for k in ("sample_rate", "channels", "bitrate", "length", "codec",
                                                 "bits_per_sample") if hasattr(info, k)}
    tags = f.tags
    if isinstance(tags, ID3):
        out["id3_version"] = list(tags.version)
        out["frames"] = id3_frames(tags)
    elif isinstance(tags, MP4Tags):
        out["atoms"] = {key: [mp4_value(v) for v in values] for key, values in tags.items()}
    elif isinstance(tags, VComment) or hasattr(f, "pictures"):
        comments = {}
        for key, value in (tags or []):
            comments.setdefault(key.lower(), []).append(value)
        out["comments"] = comments
        out["pictures"] = [picture(p) for p in getattr(f, "pictures", [])]
        block_pictures = []
        for value in comments.get("metadata_block_picture", []):
            try:
                block_pictures.append(picture(Picture(base64.b64decode(value))))
            except Exception as exc:  # a damaged value is reported, not fatal
                block_pictures.append({"error": str(exc)})
        out["block_pictures"] = block_pictures
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
