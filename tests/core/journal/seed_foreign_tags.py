#!/usr/bin/python3
"""Tags a file as other DJ software and taggers would (with mutagen): two artists, several
comments, ID3v2.4-only frames, a Serato-style binary frame, an upper-case MP4 key atom.

Usage: seed_foreign_tags.py FILE
"""
import sys

import mutagen
from mutagen import id3
from mutagen.mp4 import MP4, AtomDataType, MP4Cover, MP4FreeForm


def seed_id3(f):
    if f.tags is None:
        f.add_tags()
    t = f.tags
    t.add(id3.TIT2(encoding=3, text=["Bài gốc"]))
    t.add(id3.TPE1(encoding=3, text=["Nghệ sĩ Một", "Artist Two"]))
    t.add(id3.COMM(encoding=3, lang="eng", desc="", text=["first comment"]))
    t.add(id3.COMM(encoding=3, lang="vie", desc="ghi chú", text=["second comment"]))
    t.add(id3.TMOO(encoding=3, text=["Dark"]))
    t.add(id3.TDRL(encoding=3, text=["2021-05-03"]))
    t.add(id3.TKEY(encoding=0, text=["Am"]))
    t.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers2",
                   data=b"\x01\x01" + bytes(range(200))))
    t.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG\r\n\x1a\n" + bytes(300)))
    if f.__class__.__name__ == "MP3":
        f.save(v2_version=4)
    else:
        f.save()


def main(path):
    f = mutagen.File(path)
    if isinstance(f, MP4):
        if f.tags is None:
            f.add_tags()
        f.tags["\xa9nam"] = ["Bài gốc"]
        f.tags["\xa9ART"] = ["Nghệ sĩ Một", "Artist Two"]
        f.tags["\xa9cmt"] = ["first comment"]
        f.tags["----:com.apple.iTunes:INITIALKEY"] = [MP4FreeForm(b"Am")]
        f.tags["----:com.serato.dj:markersv2"] = [MP4FreeForm(bytes(range(200)), dataformat=AtomDataType.IMPLICIT)]
        f.tags["covr"] = [MP4Cover(b"\x89PNG\r\n\x1a\n" + bytes(300), imageformat=MP4Cover.FORMAT_PNG)]
        f.save()
    elif f.__class__.__name__ in ("MP3", "WAVE", "AIFF"):
        seed_id3(f)
    else:
        if f.tags is None:
            f.add_tags()
        f.tags["TITLE"] = ["Bài gốc"]
        f.tags["ARTIST"] = ["Nghệ sĩ Một", "Artist Two"]
        f.tags["COMMENT"] = ["first comment", "second comment"]
        f.tags["MOOD"] = ["Dark"]
        f.tags["SERATO_MARKERS_V2"] = ["AQFNYXJrZXJz"]
        f.save()


if __name__ == "__main__":
    main(sys.argv[1])
