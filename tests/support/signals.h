// Synthetic test audio: the start-up self-check signal, additive tones, chords and chord
// progressions with bass and drums, at 22 050 Hz mono. Deterministic; any thread.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace sorvana::test {

inline constexpr int SIGNAL_RATE = 22050;

// The self-check signal: 12 s of an A minor triad (A3, C4, E4 sines) plus a 1500 Hz click on
// every beat at 120 BPM, clipped to -1 ... +1; 264 600 samples.
std::vector<float> self_check_signal();

// Writes 16-bit mono PCM WAV; samples scaled by 32 767 and truncated toward zero.
void write_wav_pcm16(const std::filesystem::path& path, std::span<const float> samples, int sr = SIGNAL_RATE);

double midi_to_hz(double midi);

// One note of an additive voice (harmonics 1 ... `harmonics` at 1/h amplitude), with a short
// attack and release and a gentle decay.
struct Note {
    double midi = 60.0;
    double start = 0.0;     // seconds
    double duration = 1.0;  // seconds
    double amplitude = 0.1;
    int harmonics = 6;
};

// Sums the notes into a signal of `seconds` (notes past the end are cut).
std::vector<float> render_notes(std::span<const Note> notes, double seconds, int sr = SIGNAL_RATE);

// Pure sine of `hz` at `amplitude`.
std::vector<float> sine(double hz, double seconds, double amplitude = 0.5, int sr = SIGNAL_RATE);

// A triad by pitch class of its root; minor or major.
struct ChordSpec {
    int root = 0;  // pitch class 0 = C ... 11 = B
    bool minor = false;
};

struct ProgressionOptions {
    double bpm = 120.0;
    int beats_per_chord = 4;
    int repeats = 4;          // the whole progression is played this many times
    bool bass = true;         // the chord root in octave 2 on every beat
    bool drums = true;        // kick on every beat, hi-hat between beats
    double chord_level = 0.08;
    double bass_level = 0.2;
};

// Renders the chords one after another (each `beats_per_chord` beats long), repeated.
std::vector<float> chord_progression(std::span<const ChordSpec> chords, const ProgressionOptions& options = {},
                                     int sr = SIGNAL_RATE);

// I - IV - V - I in a major key; i - VI - iv - V - i in a minor key (major dominant), on `tonic`.
std::vector<ChordSpec> cadence_chords(int tonic, bool minor);

// Kick and hi-hat pattern at `bpm` (deterministic noise).
std::vector<float> drum_track(double bpm, double seconds, double level = 0.5, int sr = SIGNAL_RATE);

// Sample-wise sum of the signals (the longest length), clipped to -1 ... +1.
std::vector<float> mix(std::span<const std::vector<float>> parts);

}  // namespace sorvana::test
