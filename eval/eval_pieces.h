// The labelled evaluation set: a fixed catalogue of arranged pieces (styles, tempi, keys,
// progressions, tempo and key changes, delivery formats), each composed as a MIDI song with its
// ground truth. Deterministic: the same build always yields the same bytes. Any thread.
#pragma once

#include <string>
#include <vector>

namespace sorvana::eval {

// A stretch of the piece with one tempo or one key; times in seconds from the start.
struct TempoSegment {
    double start_seconds = 0.0;
    double bpm = 0.0;
};
struct KeySegment {
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    int root = 0;  // pitch class, 0 = C
    bool minor = false;
};

struct EvalPiece {
    std::string id;           // unique, also the audio file's stem
    std::string style;        // house, techno, dnb, funk, hiphop, rock, ballad, waltz, drumless, pop
    int meter = 4;            // beats per bar
    bool drums = true;
    std::string progression;  // roman numerals, one chord per bar
    std::vector<TempoSegment> tempo;
    std::vector<KeySegment> keys;
    double seconds = 0.0;     // length of the music, without the release tail
    std::string format;       // delivery: wav, aiff, flac, mp3, m4a, ogg, opus
    int kbps = 0;             // lossy bit rate (0 for lossless)
    std::string midi;         // Standard MIDI File bytes
};

std::vector<EvalPiece> evaluation_pieces();

}  // namespace sorvana::eval
