#!/usr/bin/python3
"""The held-out labelled set: a second composer, written apart from eval_pieces.cpp and to other
habits, whose pieces the engine's rules are never tuned on.

Where the development set opens on its tonic, keeps one groove and ends on a held tonic chord,
these pieces open on ii, IV, vi or V, on a bass riff or on drums alone; they have drum-only intros
and breakdowns, verse/chorus/bridge forms (some with a key change), borrowed chords and secondary
dominants, Dorian and Mixolydian vamps (labelled as a DJ tag names them: Dorian by its minor tonic,
Mixolydian by its major tonic), swung and straight feels, fade-outs and endings on chords other
than the tonic, tempi from 60 to 200, and contrapuntal pieces (canons, fugues, arpeggiated piano)
whose voices crowd the beat with onsets at 3/4, 4/3 or 5/3 of it. Each piece names the soundfont
it is rendered with and whether it goes through a mastering chain (compression and limiting).

    heldout_songs.py OUT_DIR   ->   OUT_DIR/midi/<id>.mid, OUT_DIR/labels.json

Deterministic: the same bytes on every run (random.Random with integer seeds, no clock).
"""

import json
import os
import random
import struct
import sys

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
SOUNDFONTS = ["FluidR3_GM", "TimGM6mb"]
DELIVERIES = [("flac", 0), ("mp3", 256), ("wav", 0), ("m4a", 192), ("ogg", 128), ("mp3", 160), ("opus", 128),
              ("aiff", 0)]
DRUMS = 9
TPQ = 960


# ---------------------------------------------------------------------------------------- MIDI

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Song:
    """A format-1 song: a conductor track and one track per channel; times in beats."""

    def __init__(self):
        self.meta = []  # (tick, bytes)
        self.tracks = {}  # channel -> list of (tick, order, bytes)

    def tick(self, beat):
        return max(0, int(round(beat * TPQ)))

    def tempo(self, bpm, beat=0.0):
        us = int(round(60_000_000 / bpm))
        self.meta.append((self.tick(beat), b"\xff\x51\x03" + us.to_bytes(3, "big")))

    def meter(self, num, beat=0.0):
        self.meta.append((self.tick(beat), bytes([0xFF, 0x58, 0x04, num, 2, 24, 8])))

    def _ev(self, ch, beat, order, data):
        self.tracks.setdefault(ch, []).append((self.tick(beat), order, data))

    def program(self, ch, prog, beat=0.0):
        self._ev(ch, beat, 0, bytes([0xC0 | ch, prog]))

    def cc(self, ch, number, value, beat):
        self._ev(ch, beat, 1, bytes([0xB0 | ch, number, max(0, min(127, int(value)))]))

    def note(self, ch, key, vel, beat, length):
        if not (0 <= key <= 127) or length <= 0:
            return
        vel = max(1, min(127, int(vel)))
        self._ev(ch, beat, 3, bytes([0x90 | ch, key, vel]))
        self._ev(ch, beat + length, 2, bytes([0x80 | ch, key, 0]))

    def bytes(self):
        def chunk(events):
            events = sorted(events, key=lambda e: (e[0], e[1]))
            body, last = b"", 0
            for tick, _, data in events:
                body += varlen(tick - last) + data
                last = tick
            body += b"\x00\xff\x2f\x00"
            return b"MTrk" + struct.pack(">I", len(body)) + body

        tracks = [chunk([(t, 0, d) for t, d in self.meta])]
        for ch in sorted(self.tracks):
            tracks.append(chunk(self.tracks[ch]))
        return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ) + b"".join(tracks)


# ------------------------------------------------------------------------------------ Harmony

# Chord symbols relative to the tonic: (semitones above the tonic, quality). Qualities: M, m, 7
# (dominant seventh), m7, M7, d (diminished).
NUMERALS = {
    "I": (0, "M"), "Imaj7": (0, "M7"), "ii": (2, "m"), "ii7": (2, "m7"), "iii": (4, "m"), "IV": (5, "M"),
    "IVmaj7": (5, "M7"), "V": (7, "M"), "V7": (7, "7"), "vi": (9, "m"), "vi7": (9, "m7"), "viio": (11, "d"),
    # borrowed from the parallel minor
    "iv": (5, "m"), "bVII": (10, "M"), "bVI": (8, "M"), "bIII": (3, "M"),
    # secondary dominants
    "V/V": (2, "7"), "V/vi": (4, "7"), "V/IV": (0, "7"), "V/ii": (9, "7"),
    # minor keys
    "i": (0, "m"), "i7": (0, "m7"), "iio": (2, "d"), "III": (3, "M"), "iv7": (5, "m7"), "v": (7, "m"),
    "VI": (8, "M"), "VII": (10, "M"), "bII": (1, "M"),
    # Dorian's major IV and Mixolydian's minor v
    "IV7": (5, "7"), "v7": (7, "m7"),
}
QUALITY = {"M": (0, 4, 7), "m": (0, 3, 7), "7": (0, 4, 7, 10), "m7": (0, 3, 7, 10), "M7": (0, 4, 7, 11),
           "d": (0, 3, 6)}

# Progressions in the modes; each is a list of bars, one chord a bar (a bar may hold two chords,
# written "A|B").
MAJOR = {
    "ii_open": ["ii", "V", "I", "I"],
    "ii_open7": ["ii7", "V7", "Imaj7", "vi7"],
    "iv_open": ["IV", "I", "V", "vi"],
    "iv_open2": ["IV", "V", "I", "I"],
    "vi_open": ["vi", "IV", "I", "V"],
    "v_open": ["V", "IV", "I", "I"],
    "pop": ["I", "V", "vi", "IV"],
    "borrowed": ["I", "bVII", "IV", "I"],
    "borrowed_iv": ["I", "IV", "iv", "I"],
    "bvi": ["I", "bVI", "bVII", "I"],
    "secondary": ["I", "V/V", "V", "I"],
    "secondary_vi": ["I", "V/vi", "vi", "IV"],
    "turnaround": ["I", "vi", "ii", "V7"],
    "doo_wop": ["I", "vi", "IV", "V"],
    "long": ["I", "iii", "IV", "V/V", "V", "vi", "ii", "V7"],
}
MINOR = {
    "iv_open": ["iv", "i", "VII", "III"],
    "vi_open": ["VI", "VII", "i", "i"],
    "v_open": ["V", "i", "iv", "i"],
    "ii_open": ["iio", "V", "i", "i"],
    "andalusian": ["i", "VII", "VI", "V"],
    "epic": ["i", "VI", "III", "VII"],
    "minor_pop": ["VI", "VII", "i", "i"],
    "harmonic": ["i", "iv", "V", "i"],
    "neapolitan": ["i", "bII", "V", "i"],
    "vamp": ["i7", "iv7", "i7", "V"],
    "long": ["i", "iv", "VII", "III", "VI", "iio", "V", "i"],
}
DORIAN = {"dorian": ["i7", "IV7", "i7", "IV7"], "dorian2": ["i", "IV", "VII", "i"], "dorian3": ["i7", "i7", "IV", "IV"]}
MIXOLYDIAN = {"mixo": ["I", "bVII", "IV", "I"], "mixo2": ["I", "v7", "bVII", "IV"], "mixo3": ["I", "I", "bVII", "bVII"]}


def chord_pcs(tonic, symbol):
    interval, quality = NUMERALS[symbol]
    root = (tonic + interval) % 12
    return root, [(root + i) % 12 for i in QUALITY[quality]]


def scale(tonic, mode):
    steps = {"major": (0, 2, 4, 5, 7, 9, 11), "minor": (0, 2, 3, 5, 7, 8, 10), "harmonic": (0, 2, 3, 5, 7, 8, 11),
             "dorian": (0, 2, 3, 5, 7, 9, 10), "mixolydian": (0, 2, 4, 5, 7, 9, 10)}[mode]
    return [(tonic + s) % 12 for s in steps]


def near(pc, centre):
    """The key of pitch class pc nearest to the MIDI key centre."""
    base = centre - 6
    return base + (pc - base) % 12


# ------------------------------------------------------------------------------------- Grooves

class Groove:
    """Drum patterns, one bar at a time; `swing` delays every second eighth."""

    def __init__(self, name, meter, swing, rnd):
        self.name, self.meter, self.swing, self.rnd = name, meter, swing, rnd

    def sw(self, pos):
        # pos in beats within the bar; swung eighths land on the third triplet
        if self.swing and abs((pos % 1.0) - 0.5) < 1e-6:
            return pos - 0.5 + (2.0 / 3.0 if self.swing == "triplet" else 0.6)
        return pos

    def hit(self, song, key, vel, beat):
        song.note(DRUMS, key, vel + self.rnd.randint(-8, 8), beat, 0.1)

    def bar(self, song, at, index, fill=False, sparse=False):
        n, m = self.name, self.meter
        h = lambda key, vel, pos: self.hit(song, key, vel, at + self.sw(pos))
        if index % 8 == 0:
            h(57 if index % 16 else 49, 80, 0)
        if n == "four":  # disco / garage style four on the floor, open hat offbeats
            for b in range(m):
                h(36, 110, b)
                h(46 if not sparse else 42, 60, b + 0.5)
            for b in (1, 3):
                h(39, 90, b)
        elif n == "backbeat":
            h(36, 110, 0)
            h(36, 95, 2.5 if index % 2 else 2)
            h(38, 108, 1)
            h(38, 108, 3)
            for e in range(8):
                h(42, 70 if e % 2 == 0 else 50, e * 0.5)
        elif n == "halftime":
            h(36, 112, 0)
            h(36, 90, 1.75)
            h(38, 110, 2)
            for e in range(8):
                h(42, 55, e * 0.5)
        elif n == "break":  # jungle / breakbeat: kick 1, 2.5; snare 2, 4 with ghosts
            h(36, 115, 0)
            h(36, 100, 2.5)
            h(38, 110, 1)
            h(38, 110, 3)
            h(38, 40, 1.75)
            h(38, 45, 3.5)
            for s in range(16):
                if self.rnd.random() < 0.7:
                    h(42, 45 + (15 if s % 2 == 0 else 0), s * 0.25)
        elif n == "shuffle":
            h(36, 105, 0)
            h(36, 95, 2)
            h(38, 100, 1)
            h(38, 100, 3)
            for b in range(4):
                h(51, 70, b)
                h(51, 55, b + 0.5)
        elif n == "bossa":
            for k in (0, 1.5, 2, 3.5):
                h(36, 85, k)
            for k in (0, 0.75, 1.5, 2.5, 3.25):
                h(37, 70, k)
            for e in range(8):
                h(42, 50, e * 0.5)
        elif n == "reggae":  # one drop: kick and rim on 3, hats in eighths
            h(36, 105, 2)
            h(37, 95, 2)
            for e in range(8):
                h(42, 60, e * 0.5)
        elif n == "waltz":
            h(36, 100, 0)
            h(42, 60, 1)
            h(42, 60, 2)
            h(38, 40, 2)
        elif n == "jazz":
            h(51, 75, 0)
            for b in (1, 3):
                h(51, 75, b)
                h(51, 55, b + 0.5)
                h(44, 70, b)
        if fill:
            for s in range(8):
                h(38 if s % 2 else 45, 60 + s * 6, 2 + s * 0.25)


# ----------------------------------------------------------------------------------- Arranger

CH_CHORD, CH_BASS, CH_PAD, CH_LEAD, CH_V2, CH_V3 = 0, 1, 2, 3, 4, 5

STYLES = {
    # name: meter, groove, tempo range, chord program, bass, pad, lead, comping habit
    "disco": (4, "four", (112, 128), 4, 38, 50, 81, "offbeat"),
    "garage": (4, "four", (128, 136), 5, 39, 89, 80, "stabs"),
    "soul": (4, "backbeat", (70, 104), 16, 33, 61, 65, "hold"),
    "indie": (4, "backbeat", (100, 160), 27, 34, 48, 29, "strum"),
    "jungle": (4, "break", (160, 178), 88, 38, 91, 81, "hold"),
    "breaks": (4, "break", (126, 140), 5, 38, 50, 84, "stabs"),
    "shuffle": (4, "shuffle", (90, 150), 0, 32, 16, 66, "shuffle"),
    "bossa": (4, "bossa", (120, 150), 24, 32, 48, 73, "bossa"),
    "reggae": (4, "reggae", (66, 90), 17, 33, 16, 22, "skank"),
    "trap": (4, "halftime", (130, 150), 0, 38, 89, 80, "hold"),
    "jazzwaltz": (3, "waltz", (120, 200), 0, 32, 48, 65, "waltz"),
    "swing": (4, "jazz", (140, 200), 0, 32, 61, 65, "charleston"),
    "canon": (4, None, (60, 110), 48, 42, 48, 40, "canon"),
    "fugue": (4, None, (66, 100), 19, 19, 19, 19, "fugue"),
    "etude": (4, None, (60, 96), 0, 0, 0, 0, "arpeggio"),
    "ballad_piano": (4, None, (64, 84), 0, 0, 48, 0, "arpeggio16"),
}


class Piece:
    def __init__(self, number, style, bpm, tonic, mode, seed):
        self.number, self.style, self.bpm, self.tonic, self.mode = number, style, bpm, tonic, mode
        self.rnd = random.Random(seed)
        meter, groove, _, cp, bp, pp, lp, comp = STYLES[style]
        self.meter, self.comp = meter, comp
        self.song = Song()
        self.song.tempo(bpm)
        self.song.meter(meter)
        for ch, prog in ((CH_CHORD, cp), (CH_BASS, bp), (CH_PAD, pp), (CH_LEAD, lp), (CH_V2, cp), (CH_V3, bp)):
            self.song.program(ch, prog)
        swing = None
        if style in ("shuffle", "swing", "jazzwaltz") or (style in ("garage", "soul") and self.rnd.random() < 0.5):
            swing = "triplet"
        self.swing = swing
        self.groove = Groove(groove, meter, swing, self.rnd) if groove else None
        self.bar_index = 0
        self.keys = []  # (start bar, tonic, minor)
        self.sections = []

    @property
    def beat(self):
        return self.bar_index * self.meter

    def v(self, vel):
        return vel + self.rnd.randint(-7, 7)

    # -- layers of one bar
    def comping(self, at, pcs, root, bar):
        m, s, c = self.meter, self.song, self.comp
        keys = sorted(near(p, 62 + i) for i, p in enumerate(pcs))
        low = sorted(near(p, 55) for p in pcs)
        sw = self.groove.sw if self.groove else (lambda x: x)
        if c == "offbeat":
            for b in range(m):
                for k in keys:
                    s.note(CH_CHORD, k, self.v(72), at + b + 0.5, 0.35)
        elif c == "stabs":
            for pos in (0.0, 1.5, 2.75) if bar % 2 else (0.75, 2.0, 3.5):
                for k in keys:
                    s.note(CH_CHORD, k, self.v(80), at + sw(pos), 0.25)
        elif c == "hold":
            for k in keys:
                s.note(CH_PAD, k, self.v(64), at, m - 0.1)
        elif c == "strum":
            for e in range(m * 2):
                for j, k in enumerate(keys + [keys[0] + 12]):
                    s.note(CH_CHORD, k, self.v(70 if e % 2 == 0 else 55), at + e * 0.5 + j * 0.012, 0.45)
        elif c == "shuffle":
            for b in range(m):
                for pos in (b, b + 0.5):
                    for k in low[:2]:
                        s.note(CH_CHORD, k + 12, self.v(68), at + sw(pos), 0.3)
        elif c == "bossa":
            for pos in (0.0, 1.5, 2.5, 3.0):
                for k in keys:
                    s.note(CH_CHORD, k, self.v(58), at + pos, 0.4)
        elif c == "skank":
            for b in range(m):
                for k in keys:
                    s.note(CH_CHORD, k + 12, self.v(70), at + b + 0.5, 0.2)
        elif c == "waltz":
            for b in (1, 2):
                for k in keys:
                    s.note(CH_CHORD, k, self.v(60), at + b, 0.7)
        elif c == "charleston":
            for pos in (0.0, 1.5):
                for k in keys:
                    s.note(CH_CHORD, k, self.v(66), at + sw(pos), 0.4)
        elif c == "arpeggio":
            # triplet arpeggio over two octaves: three notes a beat, so onsets at 3x the beat
            tones = low + keys + [keys[0] + 12]
            for b in range(m):
                for t in range(3):
                    k = tones[(b * 3 + t) % len(tones)]
                    s.note(CH_CHORD, k, self.v(62 if t else 76), at + b + t / 3.0, 0.45)
        elif c == "arpeggio16":
            tones = low + keys
            for q in range(m * 4):
                k = tones[q % len(tones)] if (q // len(tones)) % 2 == 0 else tones[-1 - q % len(tones)]
                s.note(CH_CHORD, k, self.v(70 if q % 4 == 0 else 52), at + q * 0.25, 0.3)
            for k in low:
                s.note(CH_PAD, k, self.v(40), at, m - 0.1)

    def bassline(self, at, root, pcs, riff=False):
        s, m = self.song, self.meter
        r = near(root, 40)
        style = self.style
        if riff:  # a pentatonic riff with no chord above it
            pent = [0, 3, 5, 7, 10] if self.mode in ("minor", "dorian") else [0, 2, 4, 7, 9]
            for e in range(m * 2):
                if self.rnd.random() < 0.75:
                    s.note(CH_BASS, r + pent[self.rnd.randrange(5)], self.v(90), at + e * 0.5, 0.4)
            return
        if style in ("disco",):
            for b in range(m):
                s.note(CH_BASS, r, self.v(96), at + b, 0.4)
                s.note(CH_BASS, r + 12, self.v(86), at + b + 0.5, 0.4)
        elif style in ("jungle", "trap"):
            s.note(CH_BASS, r - 12 if r > 36 else r, self.v(100), at, 1.8)
            s.note(CH_BASS, r, self.v(90), at + 2.5, 1.2)
        elif style == "reggae":
            s.note(CH_BASS, r, self.v(100), at, 0.9)
            s.note(CH_BASS, r + 7, self.v(88), at + 1.5, 0.4)
            s.note(CH_BASS, r + 12, self.v(80), at + 2.5, 0.4)
        elif style in ("swing", "jazzwaltz", "shuffle"):
            walk = [0, 4 if (pcs[1] - root) % 12 == 4 else 3, 7, 9]
            for b in range(m):
                s.note(CH_BASS, r + walk[b % 4], self.v(90), at + b, 0.9)
        elif style == "bossa":
            s.note(CH_BASS, r, self.v(92), at, 1.4)
            s.note(CH_BASS, r + 7, self.v(84), at + 1.5, 0.4)
            s.note(CH_BASS, r + 7, self.v(84), at + 2, 1.4)
            s.note(CH_BASS, r, self.v(84), at + 3.5, 0.4)
        elif style in ("canon", "fugue", "etude", "ballad_piano"):
            s.note(CH_BASS if style != "etude" else CH_CHORD, r - 12 if r >= 40 else r, self.v(70), at, m - 0.1)
        else:
            for e in range(m * 2):
                s.note(CH_BASS, r if e != m * 2 - 1 else r + 7, self.v(94 if e % 2 == 0 else 78),
                       at + (self.groove.sw(e * 0.5) if self.groove else e * 0.5), 0.4)

    def melody(self, at, pcs, sc):
        s, m = self.song, self.meter
        t = 0.0
        while t < m - 1e-6:
            strong = abs(t - round(t)) < 1e-6
            pc = self.rnd.choice(pcs) if strong or self.rnd.random() < 0.35 else self.rnd.choice(sc)
            length = self.rnd.choice((0.5, 0.5, 1.0, 0.25, 1.5))
            length = min(length, m - t)
            if self.rnd.random() > 0.2:
                pos = self.groove.sw(t) if self.groove else t
                s.note(CH_LEAD, near(pc, 74), self.v(76), at + pos, length * 0.85)
            t += length

    # -- sections
    def harmony_bars(self, prog, tonic, bars, riff=False, drums=True, lead=False, fill_last=False, sc_mode=None,
                     fade=None):
        sc = scale(tonic, sc_mode or self.mode)
        for i in range(bars):
            at = self.beat
            chords = prog[i % len(prog)].split("|")
            if self.groove and drums:
                self.groove.bar(self.song, at, self.bar_index, fill=fill_last and i == bars - 1)
            for j, sym in enumerate(chords):
                root, pcs = chord_pcs(tonic, sym)
                span = self.meter / len(chords)
                if riff:
                    if j == 0:
                        self.bassline(at, tonic, pcs, riff=True)
                    continue
                self.comping(at + j * span, pcs, root, self.bar_index)
                if j == 0:
                    self.bassline(at, root, pcs)
                if lead and j == 0:
                    self.melody(at, pcs, sc)
            self.bar_index += 1

    def drums_only(self, bars, sparse=True):
        for i in range(bars):
            if self.groove:
                self.groove.bar(self.song, self.beat, self.bar_index, sparse=sparse, fill=i == bars - 1)
            self.bar_index += 1

    def fade(self, start_bar, bars):
        for step in range(bars * 4 + 1):
            beat = (start_bar * self.meter) + step * self.meter / 4.0
            value = 100 * (1.0 - step / (bars * 4.0))
            for ch in (CH_CHORD, CH_BASS, CH_PAD, CH_LEAD, CH_V2, CH_V3, DRUMS):
                self.song.cc(ch, 7, value, beat)

    def ending_chord(self, tonic, symbol):
        root, pcs = chord_pcs(tonic, symbol)
        at = self.beat
        for k in sorted(near(p, 62 + i) for i, p in enumerate(pcs)):
            self.song.note(CH_PAD, k, 70, at, self.meter * 2)
            self.song.note(CH_CHORD, k, 74, at, self.meter * 2)
        self.song.note(CH_BASS, near(root, 40), 84, at, self.meter * 2)
        if self.groove:
            self.song.note(DRUMS, 49, 90, at, 0.5)
        self.bar_index += 2

    def counterpoint(self, bars, kind):
        """A canon (one melody in three voices, each two bars later) or a fugue-like texture (a subject
        with dotted and sixteenth rhythms answered at the fifth) over a slow bass."""
        tonic, mode = self.tonic, self.mode
        sc = scale(tonic, "harmonic" if mode == "minor" else "major")
        prog = (["i", "iv", "V", "i", "VI", "iv", "V", "i"] if mode == "minor"
                else ["I", "IV", "V", "I", "vi", "ii", "V", "I"])
        # the subject: degrees and lengths, two bars long
        if kind == "canon":
            rhythm = [1, 0.5, 0.5, 1, 1, 0.5, 0.5, 0.5, 0.5, 1, 1]
        else:
            rhythm = [0.75, 0.25, 0.5, 0.5, 0.75, 0.25, 1, 0.5, 0.25, 0.25, 0.5, 0.5, 1, 1]
        total = sum(rhythm)
        rhythm = [r * 8 / total for r in rhythm]
        degrees = [0]
        for _ in rhythm[1:]:
            degrees.append(max(-3, min(9, degrees[-1] + self.rnd.choice((-2, -1, -1, 1, 1, 2, 3)))))
        degrees[-1] = 0

        def play(ch, start_beat, transpose_degrees, centre, vel):
            t = start_beat
            for d, r in zip(degrees, rhythm):
                deg = d + transpose_degrees
                pc = sc[deg % 7]
                octave = deg // 7
                s_key = near(sc[0], centre) + (pc - sc[0]) % 12 + 12 * octave
                self.song.note(ch, s_key, self.v(vel), t, r * 0.92)
                t += r

        start = self.beat
        voices = [(CH_LEAD, 0, 74, 80), (CH_V2, 4 if kind == "fugue" else 0, 62, 72), (CH_CHORD, 0, 55, 70)]
        entry = 2 if kind == "canon" else 2
        for b in range(bars):
            at = start + b * self.meter
            root, pcs = chord_pcs(tonic, prog[b % len(prog)])
            self.song.note(CH_BASS, near(root, 40), self.v(70), at, self.meter - 0.1)
            if kind == "fugue" and b % 2 == 1:
                self.song.note(CH_BASS, near(root, 40) + 7, self.v(60), at + 2, 1.9)
        for vi, (ch, transpose, centre, vel) in enumerate(voices):
            first = vi * entry
            for b in range(first, bars - 1, 2):
                # free counter-material after the entry: the subject moved by a third
                play(ch, start + b * self.meter, transpose + (0 if (b - first) % 4 == 0 else 2), centre, vel)
        self.bar_index += bars


def intro_kind(rnd, style):
    if STYLES[style][1] is None:
        return "none"
    return rnd.choice(["drums", "drums", "riff", "chords", "chords", "none"])


def ending_kind(rnd):
    return rnd.choice(["fade", "fade", "tonic", "non_tonic", "non_tonic", "cut"])


def compose(number, style, bpm, tonic, mode, prog_name, rnd_seed, key_change):
    """One piece and its label."""
    rnd = random.Random(rnd_seed)
    p = Piece(number, style, bpm, tonic, mode, rnd_seed + 1)
    table = {"major": MAJOR, "minor": MINOR, "dorian": DORIAN, "mixolydian": MIXOLYDIAN}[mode]
    verse = table[prog_name]
    others = [k for k in table if k != prog_name]
    chorus = table[rnd.choice(others)] if others else verse
    bridge = table[rnd.choice(others)] if others else verse
    label_minor = mode in ("minor", "dorian")
    keys = []  # (start beat, tonic)
    ending = ending_kind(rnd)
    intro = intro_kind(rnd, style)
    lead = rnd.random() < 0.75
    form = []
    if style in ("canon", "fugue"):
        keys.append((0, tonic))
        p.counterpoint(rnd.choice((16, 20, 24)) if bpm < 90 else 28, style)
        ending = rnd.choice(["tonic", "fade", "non_tonic"])
        if ending == "fade":
            p.fade(max(0, p.bar_index - 4), 4)
        elif ending == "tonic":
            p.ending_chord(tonic, "I" if not label_minor else "i")
        else:
            p.ending_chord(tonic, "V")
        form = [style]
    else:
        keys.append((0, tonic))
        if intro == "drums":
            p.drums_only(4)
            form.append("drum intro")
        elif intro == "riff":
            p.harmony_bars(verse, tonic, 4, riff=True)
            form.append("riff intro")
        elif intro == "chords":
            p.harmony_bars(verse, tonic, 4, drums=False)
            form.append("chord intro")
        bars_per_section = 8 if bpm < 150 else 16
        p.harmony_bars(verse, tonic, bars_per_section, lead=lead, fill_last=True)
        p.harmony_bars(chorus, tonic, bars_per_section, lead=lead)
        form += ["verse", "chorus"]
        if rnd.random() < 0.5:
            p.drums_only(4 if bpm < 150 else 8, sparse=False)
            form.append("breakdown")
        p.harmony_bars(bridge, tonic, bars_per_section // 2, lead=False, fill_last=True)
        form.append("bridge")
        last_tonic = tonic
        if key_change:
            last_tonic = (tonic + key_change) % 12
            keys.append((p.beat, last_tonic))
            form.append(f"chorus +{key_change}")
        else:
            form.append("chorus")
        p.harmony_bars(chorus, last_tonic, bars_per_section, lead=lead)
        if ending == "fade":
            p.harmony_bars(chorus, last_tonic, 8, lead=lead)
            p.fade(p.bar_index - 8, 8)
        elif ending == "tonic":
            p.ending_chord(last_tonic, "i" if label_minor else "I")
        elif ending == "non_tonic":
            p.ending_chord(last_tonic, rnd.choice(["IV", "V", "vi"] if not label_minor else ["iv", "VI", "VII"]
                                                  if mode == "minor" else ["IV", "VII"]))
        form.append(ending)
    meter = p.meter
    seconds_per_beat = 60.0 / bpm
    total_beats = p.bar_index * meter
    seconds = total_beats * seconds_per_beat
    key_segments = []
    for i, (start, t) in enumerate(keys):
        end = keys[i + 1][0] if i + 1 < len(keys) else total_beats
        key_segments.append({"start": round(start * seconds_per_beat, 3), "end": round(end * seconds_per_beat, 3),
                             "root": t, "minor": label_minor})
    return p.song.bytes(), {
        "style": style, "meter": meter, "drums": STYLES[style][1] is not None,
        "progression": "-".join(verse) + f" ({mode}; {', '.join(form)})", "seconds": round(seconds, 3),
        "tempo": [{"start": 0.0, "bpm": bpm}], "keys": key_segments, "mode": mode, "swing": bool(p.swing),
        "ending": ending, "intro": intro,
    }


def conventional_band(bpm):
    """The BPM range a DJ of the style would pick, so that the piece reads at its own tempo (also
    the report's rule for the development set's pieces)."""
    if bpm < 88:
        return "70-140"
    if bpm > 175:
        return "100-200"
    if bpm > 150:
        return "88-175"
    return "70-180"


def plans():
    out = []
    rnd = random.Random(20261218)
    style_names = list(STYLES)
    per_style = 10
    n = 0
    for si, style in enumerate(style_names):
        lo, hi = STYLES[style][2]
        for j in range(per_style):
            frac = ((j * 0.7548776662) + si * 0.291) % 1.0
            bpm = round(lo + frac * (hi - lo), rnd.choice((0, 0, 1, 2)))
            if rnd.random() < 0.2:
                bpm = round(bpm * 4) / 4
            if style in ("canon", "fugue", "etude", "ballad_piano"):
                mode = rnd.choice(["major", "minor"])
            else:
                mode = rnd.choice(["major", "major", "minor", "minor", "dorian", "mixolydian"])
            table = {"major": MAJOR, "minor": MINOR, "dorian": DORIAN, "mixolydian": MIXOLYDIAN}[mode]
            names = list(table)
            # openings away from the tonic are the habit here: more than half of the verses
            opening = [k for k in names if k.endswith("_open") or k.endswith("_open2") or k.endswith("_open7")]
            prog = rnd.choice(opening) if opening and rnd.random() < 0.55 else rnd.choice(names)
            tonic = (n * 5 + si) % 12
            key_change = rnd.choice((1, 2, 0, 0, 0, 0, 0)) if style not in ("canon", "fugue") else 0
            out.append((n, style, bpm, tonic, mode, prog, 7919 * n + 13, key_change))
            n += 1
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: heldout_songs.py OUT_DIR")
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "midi"), exist_ok=True)
    labels = []
    for n, style, bpm, tonic, mode, prog, seed, key_change in plans():
        midi, label = compose(n, style, bpm, tonic, mode, prog, seed, key_change)
        key_name = NOTE_NAMES[tonic] + ("m" if mode in ("minor", "dorian") else "")
        piece_id = f"h{n:03d}_{style}_{bpm:g}_{key_name}_{mode[:3]}"
        fmt, kbps = DELIVERIES[n % len(DELIVERIES)]
        label = {"id": piece_id, **label, "format": fmt, "kbps": kbps,
                 "soundfont": SOUNDFONTS[(n * 7 // 3) % 2], "mastered": (n % 5) in (1, 3),
                 "band": conventional_band(bpm)}
        path = os.path.join(out, "midi", piece_id + ".mid")
        old = open(path, "rb").read() if os.path.isfile(path) else None
        if old != midi:
            with open(path + ".tmp", "wb") as f:
                f.write(midi)
            os.replace(path + ".tmp", path)
        labels.append(label)
    text = json.dumps(labels, indent=1) + "\n"
    labels_path = os.path.join(out, "labels.json")
    if not os.path.isfile(labels_path) or open(labels_path).read() != text:
        with open(labels_path + ".tmp", "w") as f:
            f.write(text)
        os.replace(labels_path + ".tmp", labels_path)
    print(f"{len(labels)} pieces in {out}")


if __name__ == "__main__":
    main()
