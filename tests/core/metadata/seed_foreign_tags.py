#!/usr/bin/python3
"""Tags a file the way a DJ's library arrives from other programs (written with mutagen): two
artists, several comments, a key and BPM of another tagger, MusicBrainz ids, Serato and Traktor
data; for ID3 also the v2.4-only frames TMOO and TDRL. The metadata tests write such a file
through every path and check that only the fields the path owns changed.

Usage: seed_foreign_tags.py FILE [--id3v23]
"""
import sys

import mutagen
from mutagen import id3
from mutagen.mp4 import MP4, MP4FreeForm, AtomDataType

SERATO = b"application/octet-stream\x00\x00Serato Markers2\x00\x01\x01AQFDT0xPUgAAAAAEAP///w=="


def seed_id3(f, v23):
    if f.tags is None:
        f.add_tags()
    t = f.tags
    t.add(id3.TIT2(encoding=3, text=["Nguồn sáng"]))
    t.add(id3.TPE1(encoding=3, text=["Artist One", "Artist Two"]))
    t.add(id3.TPUB(encoding=3, text=["Real Label"]))
    t.add(id3.TKEY(encoding=3, text=["Ebm"]))
    t.add(id3.TBPM(encoding=3, text=["124"]))
    t.add(id3.COMM(encoding=3, lang="eng", desc="", text=["Plain comment"]))
    t.add(id3.COMM(encoding=3, lang="deu", desc="", text=["Deutscher Kommentar"]))
    t.add(id3.COMM(encoding=3, lang="eng", desc="Songs-DB_Custom1", text=["Custom one"]))
    t.add(id3.TXXX(encoding=3, desc="MusicBrainz Album Id", text=["4c5e-album"]))
    t.add(id3.UFID(owner="http://musicbrainz.org", data=b"1f9d-recording"))
    t.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="", desc="Serato Markers2",
                   data=SERATO))
    t.add(id3.PRIV(owner="TRAKTOR4", data=b"DMRT\x00\x01\x02\x03"))
    if not v23:
        t.add(id3.TMOO(encoding=3, text=["Euphoric"]))
        t.add(id3.TDRL(encoding=3, text=["2021-04-05"]))
    f.save(v2_version=3 if v23 else 4)


def seed_vorbis(f):
    if f.tags is None:
        f.add_tags()
    t = f.tags
    t["TITLE"] = ["Nguồn sáng"]
    t["ARTIST"] = ["Artist One", "Artist Two"]
    t["ORGANIZATION"] = ["Real Label"]
    t["INITIALKEY"] = ["Ebm"]
    t["BPM"] = ["124"]
    t["COMMENT"] = ["Plain comment", "Second comment"]
    t["MUSICBRAINZ_TRACKID"] = ["1f9d-recording"]
    t["SERATO_MARKERS_V2"] = ["YXBwbGljYXRpb24vb2N0ZXQtc3RyZWFtAABTZXJhdG8gTWFya2VyczIAAQE="]
    f.save()


def seed_mp4(path):
    f = MP4(path)
    if f.tags is None:
        f.add_tags()
    t = f.tags
    t["\xa9nam"] = ["Nguồn sáng"]
    t["\xa9ART"] = ["Artist One", "Artist Two"]
    t["\xa9cmt"] = ["Plain comment"]
    t["tmpo"] = [124]
    # Another tagger's spelling of the key atom, and of the label.
    t["----:com.apple.iTunes:INITIALKEY"] = [MP4FreeForm(b"Ebm")]
    t["----:com.apple.iTunes:Label"] = [MP4FreeForm(b"Real Label")]
    t["----:com.apple.iTunes:MusicBrainz Track Id"] = [MP4FreeForm(b"1f9d-recording")]
    t["----:com.serato.dj:markersv2"] = [MP4FreeForm(SERATO, dataformat=AtomDataType.IMPLICIT)]
    f.save()


def main(path, v23):
    f = mutagen.File(path)
    if isinstance(f, MP4):
        seed_mp4(path)
    elif path.lower().endswith((".mp3", ".wav", ".wave", ".aif", ".aiff")):
        seed_id3(f, v23)
    else:
        seed_vorbis(f)


if __name__ == "__main__":
    main(sys.argv[1], "--id3v23" in sys.argv[2:])
