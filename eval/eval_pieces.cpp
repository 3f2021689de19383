/*
 * Generates a fixed set of synthetic songs as MIDI bytes together with the tempo, key and length
 * that are true of them, as reference data for an evaluation. evaluation_pieces lists plans for a
 * grid of styles, keys and tempi, then for tempo and key changes, and compose turns each plan into
 * a piece. Composer writes the bars and shares one seeded Rng with compose, so the result is
 * repeatable. Because every draw moves that generator on, adding, removing or reordering draws
 * changes the notes that follow, and reordering plans changes the ids, delivery formats and notes.
 */
#include "eval/eval_pieces.h"

#include "support/midi_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace sorvana::eval {
namespace {

using test::MidiSong;

// splitmix64: the same numbers on every platform and standard library.
class Rng {
public:
    // The seed is the whole state, so equal seeds give equal sequences.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state moves by a fixed odd step and only the copy z is mixed, so the mixing never
        // feeds back into the sequence of states.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Both ends are included: range(-6, 6) reduces the draw modulo 13 and adds -6. hi must not be
    // below lo, since hi = lo - 1 would divide by zero.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    // Draws 0 to 99, so chance(70) is true for the 70 values 0 to 69, chance(0) is never true and
    // chance(100) always is. It uses one draw either way.
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    std::uint64_t state_;
};

// A major or minor triad; root is 0 to 11 with C as 0, and the third and fifth follow in
// triad_classes.
struct Chord {
    int root = 0;  // absolute pitch class
    bool minor = false;
};

// One table row: the chord's distance above the tonic in semitones and whether its third is minor.
// Names are compared with case, so IV and iv are different chords.
struct Numeral {
    const char* name;
    int interval;
    bool minor;
};

// Roman numerals relative to the tonic; the meaning of "VI" and "III" depends on the key's mode.
constexpr std::array<Numeral, 12> MAJOR_NUMERALS{{{"I", 0, false},
                                                  {"ii", 2, true},
                                                  {"iii", 4, true},
                                                  {"IV", 5, false},
                                                  {"iv", 5, true},
                                                  {"V", 7, false},
                                                  {"vi", 9, true},
                                                  {"bVII", 10, false},
                                                  {"bVI", 8, false},
                                                  {"bIII", 3, false},
                                                  {"II", 2, false},
                                                  {"v", 7, true}}};
// Has its own intervals for shared names: VI lies 8 semitones above the tonic here, while the
// major table has vi at 9.
constexpr std::array<Numeral, 10> MINOR_NUMERALS{{{"i", 0, true},
                                                  {"III", 3, false},
                                                  {"iv", 5, true},
                                                  {"v", 7, true},
                                                  {"V", 7, false},
                                                  {"VI", 8, false},
                                                  {"VII", 10, false},
                                                  {"IV", 5, false},
                                                  {"bII", 1, false},
                                                  {"ii", 2, true}}};

// Progressions that lean on IV, V, the relative key and borrowed chords.
const std::vector<std::string> MAJOR_PROGRESSIONS = {
    "I-IV-V-I",  "I-V-vi-IV", "I-IV-V-IV",  "vi-IV-I-V",    "I-bVII-IV-I", "I-iv-I-V",
    "IV-I-V-vi", "I-vi-ii-V", "I-IV-I-IV",  "I-V-IV-V",     "I-bVI-bVII-I", "I-iii-IV-V"};
// Like the major list, this holds twelve entries of four chords. evaluation_pieces indexes both
// lists with i % 12, and compose relies on four chords to make a progression restart on each
// four-bar boundary.
const std::vector<std::string> MINOR_PROGRESSIONS = {
    "i-VI-III-VII", "i-iv-v-i",   "i-VI-iv-V",  "i-VII-VI-VII", "i-iv-VII-III", "III-VII-iv-i",
    "i-iv-i-V",     "i-III-VII-iv", "iv-V-i-i", "i-i-iv-iv",    "i-IV-i-IV",    "i-VI-VII-i"};

// Splits the text at the hyphens and places each numeral on the tonic, wrapping at 12. With tonic
// 9 and minor set, "i-VI-iv-V" gives A minor, F major (9 + 8 = 17, so 5), D minor and E major.
// Empty text gives an empty list, which compose cannot use because it takes the bar number modulo
// the length.
std::vector<Chord> parse_progression(const std::string& text, int tonic, bool minor) {
    std::vector<Chord> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '-')) {
        bool found = false;
        // Generic because the two tables differ in length and so in type. The return ends only
        // this search, not parse_progression.
        auto look = [&](const auto& table) {
            for (const Numeral& n : table) {
                if (part == n.name) {
                    out.push_back({(tonic + n.interval) % 12, n.minor});
                    found = true;
                    return;
                }
            }
        };
        if (minor) look(MINOR_NUMERALS);
        else look(MAJOR_NUMERALS);
        // A misspelt numeral stops the generation, so the chords cannot drift from the text stored
        // with the piece.
        if (!found) throw std::invalid_argument("unknown numeral " + part + " in " + text);
    }
    return out;
}

// Scale degrees of the key for melodies (natural minor; the V chord raises the seventh itself).
std::vector<int> scale_of(int tonic, bool minor) {
    static const int major_steps[] = {0, 2, 4, 5, 7, 9, 11};
    static const int minor_steps[] = {0, 2, 3, 5, 7, 8, 10};
    std::vector<int> out;
    // Gives seven pitch classes in scale order, not sorted: tonic 9 in minor yields 9, 11, 0, 2,
    // 4, 5, 7. melody draws an index from 0 to 6 and depends on that length.
    for (int s : minor ? minor_steps : major_steps) out.push_back((tonic + s) % 12);
    return out;
}

// Root, third and fifth in that order, wrapped at 12: A minor gives 9, 0, 4.
std::array<int, 3> triad_classes(Chord c) { return {c.root, (c.root + (c.minor ? 3 : 4)) % 12, (c.root + 7) % 12}; }

// Close voicing whose notes sit nearest to `centre` (smooth voice leading between chords).
std::vector<int> voicing(Chord c, int centre) {
    const auto pcs = triad_classes(c);
    std::vector<int> best;
    double best_distance = 1e9;
    // Builds the chord from each of its three notes as the lowest and keeps the one whose mean is
    // nearest to centre. For C major around 64 the candidates are 60 64 67 (mean 63.67), 52 55 60
    // (55.67) and 55 60 64 (59.67), so the first wins.
    for (int inversion = 0; inversion < 3; ++inversion) {
        std::vector<int> notes;
        int base = pcs[static_cast<std::size_t>(inversion)];
        // Finds the note of this pitch class from centre - 12 to centre - 1. C++ gives a negative
        // remainder for a negative number, hence the added 12 and second modulo: for pitch class 0
        // and centre 64, -52 % 12 is -4, which becomes 8, and 52 + 8 = 60.
        int low = centre - 12 + ((base - (centre - 12)) % 12 + 12) % 12;
        notes.push_back(low);
        for (int k = 1; k < 3; ++k) {
            int pc = pcs[static_cast<std::size_t>((inversion + k) % 3)];
            int n = notes.back() + ((pc - notes.back()) % 12 + 12) % 12;
            // A distance of zero would repeat the note, so it moves up an octave and the notes
            // stay strictly rising.
            if (n == notes.back()) n += 12;
            notes.push_back(n);
        }
        double mean = (notes[0] + notes[1] + notes[2]) / 3.0;
        double distance = std::abs(mean - centre);
        // Strictly less, so on a tie the earlier inversion stays.
        if (distance < best_distance) {
            best_distance = distance;
            best = notes;
        }
    }
    return best;
}

// The lowest note of the pitch class from low upwards, within one octave: pc 0 gives 33 + 3 = 36,
// pc 9 gives 33 itself and pc 8 gives 44.
int bass_note(int pc, int low = 33) { return low + ((pc - low) % 12 + 12) % 12; }  // A1 .. G#2

namespace gm {
// General MIDI instrument programs, counted from zero as they are sent, while printed lists often
// count from one.
constexpr int PIANO = 0, BRIGHT_PIANO = 1, EPIANO = 4, CLAV = 7, VIBES = 11, MARIMBA = 12, ORGAN = 16,
              NYLON = 24, CLEAN_GUITAR = 27, OVERDRIVE = 29, DISTORTION = 30, ACOUSTIC_BASS = 32,
              FINGER_BASS = 33, PICK_BASS = 34, FRETLESS = 35, SLAP_BASS = 36, SYNTH_BASS = 38,
              SYNTH_BASS2 = 39, CELLO = 42, STRINGS = 48, SLOW_STRINGS = 49, SYNTH_STRINGS = 50,
              BRASS = 61, SYNTH_BRASS = 62, SAX = 65, FLUTE = 73, SQUARE_LEAD = 80, SAW_LEAD = 81,
              WARM_PAD = 89, POLY_PAD = 90;
// These are note numbers on the percussion channel, not programs, and are passed to drum() as
// keys.
constexpr int KICK = 36, RIM = 37, SNARE = 38, CLAP = 39, CLOSED_HAT = 42, OPEN_HAT = 46, CRASH = 49,
              RIDE = 51, TAMBOURINE = 54, SHAKER = 70;
}  // namespace gm

// Channels of the pitched parts. Drums have no entry because they go through MidiSong::drum.
enum Channel { CHORDS = 0, BASS = 1, PAD = 2, LEAD = 3 };

// One musical style. meter is both the number of quarter-note beats in a bar and the step between
// bar starts; with drums false the rhythm part and the intro without chords are both left out.
struct Style {
    const char* name;
    int meter;
    bool drums;
    double lo, hi;  // tempo range
    int chord_program, bass_program, pad_program, lead_program;
};

// The names are also the keys that Composer compares in drums, bass and chords, so a new style
// needs branches there or those parts stay almost empty. The position in the list counts too: it
// shifts the tempi, keys and progressions chosen in evaluation_pieces.
const std::vector<Style> STYLES = {
    {"house", 4, true, 118, 128, gm::EPIANO, gm::SYNTH_BASS, gm::WARM_PAD, gm::SAW_LEAD},
    {"techno", 4, true, 124, 140, gm::SYNTH_BRASS, gm::SYNTH_BASS2, gm::SYNTH_STRINGS, gm::SQUARE_LEAD},
    {"dnb", 4, true, 160, 180, gm::PIANO, gm::SYNTH_BASS2, gm::WARM_PAD, gm::SAW_LEAD},
    {"funk", 4, true, 96, 118, gm::CLAV, gm::SLAP_BASS, gm::BRASS, gm::SAX},
    {"hiphop", 4, true, 80, 100, gm::EPIANO, gm::FINGER_BASS, gm::STRINGS, gm::VIBES},
    {"rock", 4, true, 100, 160, gm::DISTORTION, gm::PICK_BASS, gm::ORGAN, gm::OVERDRIVE},
    {"ballad", 4, true, 60, 80, gm::PIANO, gm::FRETLESS, gm::SLOW_STRINGS, gm::FLUTE},
    {"waltz", 3, true, 90, 180, gm::PIANO, gm::ACOUSTIC_BASS, gm::STRINGS, gm::FLUTE},
    {"drumless", 4, false, 60, 120, gm::PIANO, gm::CELLO, gm::STRINGS, gm::NYLON},
    {"pop", 4, true, 100, 132, gm::BRIGHT_PIANO, gm::FINGER_BASS, gm::POLY_PAD, gm::CLEAN_GUITAR},
};

// Returns a reference into STYLES, so it stays valid while compose and Composer use it. An unknown
// name throws.
const Style& style_named(const std::string& name) {
    for (const Style& s : STYLES) {
        if (name == s.name) return s;
    }
    throw std::invalid_argument("unknown style " + name);
}

// Writes the notes of one bar. `full` adds the chord and pad layers (off in the intro); `lead`
// adds a melody over the chord.
class Composer {
public:
    // Keeps references only, so the song, style and generator must outlive the composer.
    Composer(MidiSong& song, const Style& style, Rng& rng) : song_(song), style_(style), rng_(rng) {}

    // at is the bar's start in beats, not seconds. The parts take velocities from the shared
    // generator one after another, so changing the order of these calls changes the notes of any
    // given seed.
    void bar(double at, Chord chord, const std::vector<int>& scale, int bar_index, bool full, bool lead) {
        if (style_.drums) drums(at, bar_index);
        bass(at, chord);
        if (full) chords(at, chord);
        if (lead) melody(at, chord, scale);
    }

    // Holds the chord for the given beats with fixed velocities and no random draws.
    void final_chord(double at, Chord chord, int beats) {
        for (int k : voicing(chord, 64)) song_.note(CHORDS, k, 80, at, beats);
        for (int k : voicing(chord, 58)) song_.note(PAD, k, 60, at, beats);
        song_.note(BASS, bass_note(chord.root), 90, at, beats);
        if (style_.drums) song_.drum(gm::CRASH, 90, at, 1.0);
    }

private:
    // Varies the loudness by up to 6 either way: 118 becomes 112 to 124. The lower limit is 1
    // because a note-on with velocity 0 means note-off in MIDI.
    int vel(int v) { return std::clamp(v + rng_.range(-6, 6), 1, 127); }
    void hit(int key, int v, double at) { song_.drum(key, vel(v), at, 0.2); }
    std::string name() const { return style_.name; }

    void drums(double at, int bar_index) {
        const std::string s = name();
        // A crash marks bars 0, 8, 16 and so on, in any style with drums.
        if (bar_index % 8 == 0) hit(gm::CRASH, 84, at);
        if (s == "house" || s == "techno" || s == "pop") {
            for (int b = 0; b < 4; ++b) {
                hit(gm::KICK, 118, at + b);
                // b counts from zero, so the odd values 1 and 3 are the second and fourth beats.
                if (b % 2 == 1) hit(s == "house" ? gm::CLAP : gm::SNARE, s == "techno" ? 70 : 100, at + b);
                hit(gm::OPEN_HAT, s == "pop" ? 50 : 78, at + b + 0.5);
                if (s != "pop") {
                    for (double q : {0.25, 0.75}) hit(gm::CLOSED_HAT, 52, at + b + q);
                } else {
                    hit(gm::CLOSED_HAT, 70, at + b);
                }
                if (s == "techno" && b == 3) hit(gm::RIM, 64, at + b + 0.75);
            }
        } else if (s == "dnb") {
            // Two-step break: kick on 1 and the "and" of 3, snare on 2 and 4, ride in eighths.
            hit(gm::KICK, 120, at);
            hit(gm::KICK, 110, at + 2.5);
            hit(gm::SNARE, 112, at + 1);
            hit(gm::SNARE, 112, at + 3);
            if (bar_index % 2 == 1) hit(gm::SNARE, 40, at + 3.75);
            // Even eighths fall on the beat and get the ride; the odd ones between them get a
            // softer closed hat.
            for (int e = 0; e < 8; ++e) hit(e % 2 ? gm::CLOSED_HAT : gm::RIDE, e % 2 ? 50 : 72, at + e * 0.5);
        } else if (s == "funk") {
            // Syncopated kick, backbeat snare with ghost notes, sixteenth hats.
            for (double k : {0.0, 0.75, 2.5, 3.25}) hit(gm::KICK, 112, at + k);
            hit(gm::SNARE, 108, at + 1);
            hit(gm::SNARE, 108, at + 3);
            for (double g : {1.75, 2.25, 3.75}) hit(gm::SNARE, 34, at + g);
            // Three levels of accent: 76 on the beat, 60 on the eighth between beats and 44 on the
            // remaining sixteenths.
            for (int q = 0; q < 16; ++q) hit(gm::CLOSED_HAT, q % 4 == 0 ? 76 : (q % 2 ? 44 : 60), at + q * 0.25);
            if (bar_index % 4 == 3) hit(gm::OPEN_HAT, 70, at + 3.5);
        } else if (s == "hiphop") {
            // Swung sixteenths: every second sixteenth comes a sixth of a beat late.
            auto swing = [](double sixteenth) {
                // Splits a sixteenth's number into its beat and its place in the beat. Sixteenth 3
                // lands at 0.8333 instead of 0.75, while 10 stays straight at 2.5. The hats pass e
                // * 2, which is always even, so they are not swung.
                const double beat = std::floor(sixteenth / 4.0);
                const int pos = static_cast<int>(sixteenth) % 4;
                static const double offsets[] = {0.0, 0.3333, 0.5, 0.8333};
                return beat + offsets[pos];
            };
            hit(gm::KICK, 116, at);
            hit(gm::KICK, 100, at + swing(3));
            hit(gm::KICK, 110, at + swing(10));
            hit(gm::SNARE, 110, at + 1);
            hit(gm::SNARE, 110, at + 3);
            for (int e = 0; e < 8; ++e) hit(gm::CLOSED_HAT, e % 2 ? 52 : 74, at + swing(e * 2));
            if (bar_index % 2 == 1) hit(gm::CLOSED_HAT, 40, at + swing(15));
        } else if (s == "rock") {
            hit(gm::KICK, 116, at);
            hit(gm::KICK, 104, at + 2);
            hit(gm::KICK, 96, at + 2.5);
            hit(gm::SNARE, 114, at + 1);
            hit(gm::SNARE, 114, at + 3);
            for (int e = 0; e < 8; ++e) hit(gm::CLOSED_HAT, e % 2 ? 58 : 80, at + e * 0.5);
        } else if (s == "ballad") {
            hit(gm::KICK, 86, at);
            hit(gm::KICK, 70, at + 2.5);
            hit(gm::RIM, 72, at + 1);
            hit(gm::SNARE, 76, at + 3);
            for (int e = 0; e < 8; ++e) hit(gm::SHAKER, e % 2 ? 40 : 56, at + e * 0.5);
        } else if (s == "waltz") {
            hit(gm::KICK, 108, at);
            hit(gm::CLOSED_HAT, 52, at + 1);
            hit(gm::CLOSED_HAT, 52, at + 2);
            // Every second bar gets a tambourine on the third beat.
            if (bar_index % 2 == 1) hit(gm::TAMBOURINE, 48, at + 2);
        }
    }

    void bass(double at, Chord c) {
        const std::string s = name();
        // Lies between 33 and 44, so the fifth above it lies between 40 and 51.
        const int root = bass_note(c.root);
        const int fifth = root + 7;
        if (s == "house") {
            // Plays between the kicks, half a beat after each, and jumps up an octave on the last
            // one.
            for (int b = 0; b < 4; ++b) song_.note(BASS, b == 3 ? root + 12 : root, vel(100), at + b + 0.5, 0.4);
        } else if (s == "techno") {
            for (int q = 0; q < 16; ++q) {
                // Leaves out the sixteenths on the beat, where the kick of this style plays.
                if (q % 4 != 0) song_.note(BASS, root, vel(q % 2 ? 84 : 96), at + q * 0.25, 0.2);
            }
        } else if (s == "dnb") {
            // Drops an octave only if the note stays at 28 or above: root 40 becomes 28, while
            // root 39 would become 27 and so stays at 39.
            song_.note(BASS, root - 12 < 28 ? root : root - 12, vel(104), at, 2.4);
            song_.note(BASS, root, vel(96), at + 2.5, 1.4);
        } else if (s == "funk") {
            const int third = root + (c.minor ? 3 : 4);
            const double times[] = {0.0, 0.75, 1.5, 2.0, 2.5, 3.25, 3.5};
            const int keys[] = {root, root + 12, root, fifth, root, root + 10, third + 12};
            // times and keys are read by the same index and must keep equal lengths. root + 10 is
            // a minor seventh, and the last note is the chord's third an octave up.
            for (int i = 0; i < 7; ++i) song_.note(BASS, keys[i], vel(i == 0 ? 110 : 92), at + times[i], 0.22);
        } else if (s == "hiphop") {
            song_.note(BASS, root, vel(104), at, 0.8);
            // Matches the swung kick, which drums places at swing(3) = 0.8333.
            song_.note(BASS, root, vel(90), at + 0.8333, 0.5);
            song_.note(BASS, fifth, vel(96), at + 2.5, 1.2);
        } else if (s == "rock" || s == "pop") {
            for (int e = 0; e < 8; ++e) song_.note(BASS, (s == "pop" && e == 7) ? fifth : root, vel(e % 2 ? 84 : 98), at + e * 0.5, 0.45);
        } else if (s == "ballad" || s == "drumless") {
            song_.note(BASS, root, vel(92), at, 2.0);
            song_.note(BASS, s == "ballad" ? fifth : root, vel(80), at + 2, 2.0);
        } else if (s == "waltz") {
            song_.note(BASS, root, vel(108), at, 0.95);
        }
    }

    void chords(double at, Chord c) {
        const std::string s = name();
        // The same chord in two registers: keys for the rhythm part, low for the pad and the
        // bottom of the arpeggio.
        const std::vector<int> keys = voicing(c, 64);
        const std::vector<int> low = voicing(c, 55);
        // A soft sustained pad under everything but rock and funk.
        if (s != "rock" && s != "funk" && s != "waltz") {
            // Ends 0.05 beats before the bar does, so a pad note is released before the next bar
            // can strike the same key again.
            for (int k : low) song_.note(PAD, k, vel(s == "drumless" ? 72 : 56), at, style_.meter - 0.05);
        }
        // Plays the whole chord t beats into the bar; each note draws its own velocity.
        auto stab = [&](double t, double len, int v) {
            for (int k : keys) song_.note(CHORDS, k, vel(v), at + t, len);
        };
        if (s == "house") {
            for (double t : {0.5, 1.5, 2.5, 3.5}) stab(t, 0.3, 84);
        } else if (s == "techno") {
            stab(0.5, 0.4, 70);
            stab(2.75, 0.4, 64);
        } else if (s == "dnb") {
            stab(0.0, 1.5, 66);
            stab(2.5, 1.0, 58);
        } else if (s == "funk") {
            for (double t : {0.25, 0.75, 1.5, 2.25, 2.75, 3.5}) stab(t, 0.18, 80);
            for (int k : voicing(c, 70)) song_.note(PAD, k, vel(82), at + 3.5, 0.4);
        } else if (s == "hiphop") {
            stab(0.0, 1.7, 74);
            stab(2.5, 1.4, 66);
        } else if (s == "rock") {
            const int root = 40 + ((c.root - 40) % 12 + 12) % 12;  // E2 .. D#3
            for (int e = 0; e < 8; ++e) {
                for (int k : {root, root + 7, root + 12}) song_.note(CHORDS, k, vel(e % 2 ? 76 : 90), at + e * 0.5, 0.45);
            }
            // Power chords carry no third: the organ underneath says major or minor.
            for (int k : voicing(c, 62)) song_.note(PAD, k, vel(62), at, 3.9);
        } else if (s == "ballad" || s == "drumless") {
            // Arpeggio in eighths over two octaves.
            const std::vector<int> arp = {low[0], low[1], low[2], keys[0] + 12, keys[1] + 12, keys[2], keys[1], low[2]};
            // One entry of arp for each of the eight eighths. The length of 0.55 is just over the
            // step of 0.5, so neighbouring notes overlap slightly.
            for (int e = 0; e < 8; ++e) song_.note(CHORDS, arp[static_cast<std::size_t>(e)], vel(e == 0 ? 80 : 66), at + e * 0.5, 0.55);
        } else if (s == "waltz") {
            for (int b = 1; b < 3; ++b) stab(b, 0.8, 64);
            // The waltz is left out of the shared pad above and gets its own softer one here, 2.9
            // beats long in a bar of three.
            for (int k : low) song_.note(PAD, k, vel(52), at, 2.9);
        } else if (s == "pop") {
            for (int b = 0; b < 4; ++b) stab(b, 0.9, b % 2 ? 70 : 84);
        }
    }

    void melody(double at, Chord c, const std::vector<int>& scale) {
        const auto tones = triad_classes(c);
        const int beats = style_.meter;
        double t = 0.0;
        // Fills the bar with notes and rests until no time is left. The lengths are multiples of a
        // quarter beat, which a double holds exactly, so the small tolerances here and below do
        // not hide any drift.
        while (t < beats - 0.01) {
            const bool strong = std::fmod(t, 1.0) < 0.01;
            int pc;
            // A note that starts on a beat always takes a chord tone. Between beats it does so in
            // 40 of 100 cases and otherwise takes any scale note. On a beat the chance is not
            // drawn at all.
            if (strong || rng_.chance(40)) pc = tones[static_cast<std::size_t>(rng_.range(0, 2))];
            else pc = scale[static_cast<std::size_t>(rng_.range(0, 6))];
            // Puts the pitch class in the octave from 72 to 83.
            int note = 72 + ((pc - 72) % 12 + 12) % 12;
            // Half a beat in 60 of 100 cases; the remaining 40 split evenly between one beat and a
            // quarter beat.
            const double len = rng_.chance(60) ? 0.5 : (rng_.chance(50) ? 1.0 : 0.25);
            // Cuts the note at the bar line: a length of 1.0 starting at 3.5 in a bar of four
            // becomes 0.5.
            const double l = std::min(len, beats - t);
            // About 15 of 100 steps are rests, but t still advances by the same length. Sounding
            // notes last 90 percent of their step, which separates them.
            if (!rng_.chance(15)) song_.note(LEAD, note, vel(78), at + t, l * 0.9);
            t += l;
        }
    }

    MidiSong& song_;
    const Style& style_;
    Rng& rng_;
};

// Where each bar starts in seconds, given the tempo change (if any) at `change_bar`.
double seconds_at_bar(int bar, int meter, double bpm1, double bpm2, int change_bar) {
    // A negative change_bar means a steady tempo. Otherwise bars up to the change run at bpm1 and
    // the rest at bpm2: with a change at bar 24 from 124 to 128 in four, bar 24 starts at 46.45 s
    // and bar 44 at 46.45 + 37.5 = 83.95 s.
    if (change_bar < 0 || bar <= change_bar) return bar * meter * 60.0 / bpm1;
    return change_bar * meter * 60.0 / bpm1 + (bar - change_bar) * meter * 60.0 / bpm2;
}

// What compose needs to write one piece. Tonics are pitch classes from 0 to 11, and the defaults
// describe a piece with no change of tempo or key.
struct Plan {
    std::string style;
    double bpm = 120.0;
    int tonic = 0;
    bool minor = false;
    std::string progression;
    double target_seconds = 45.0;
    bool cadence_end = true;
    // Optional changes, from the given fraction of the piece on.
    double bpm2 = 0.0;
    // -1 means no key change, since 0 is a valid tonic (C); likewise bpm2 = 0 means no tempo
    // change.
    int tonic2 = -1;
    bool minor2 = false;
    // Left empty, the first progression is reused in the new key.
    std::string progression2;
    double change_at = 0.6;
    std::uint64_t seed = 1;
};

// The audio format and bitrate noted with a piece; kbps is 0 for the lossless formats.
struct Delivery {
    const char* format;
    int kbps;
};
const std::vector<Delivery> DELIVERIES = {{"wav", 0},   {"mp3", 320}, {"flac", 0}, {"mp3", 128}, {"m4a", 256},
                                          {"ogg", 160}, {"mp3", 192}, {"opus", 96}, {"aiff", 0}, {"m4a", 128}};

const char* NOTE_NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// %g drops trailing zeros, so the ids read 120, 123.5 and 128.25.
std::string bpm_text(double bpm) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", bpm);
    return buf;
}

// Writes the song and derives the reference values from the same bar counts and tempi, so notes
// and labels agree. It works in beats for the notes and in seconds for the labels. It first fixes
// the number of bars, then sets up the song, writes the bars, adds the closing chord and fills in
// the piece.
EvalPiece compose(const Plan& plan, int number, const Delivery& delivery) {
    const Style& style = style_named(plan.style);
    const int meter = style.meter;
    // number is mixed in as well, so two plans with the same seed still get different sequences.
    Rng rng(plan.seed * 1000003ULL + static_cast<std::uint64_t>(number));

    const auto bars_for = [&](double seconds, double bpm) {
        // Rounds to whole groups of four bars with a minimum of 8: 84 s at 124 BPM in four is
        // 10.85 groups, so 11 groups or 44 bars.
        return std::max(8, static_cast<int>(std::lround(seconds * bpm / 60.0 / meter / 4.0)) * 4);
    };
    const bool tempo_change = plan.bpm2 > 0.0;
    const bool key_change = plan.tonic2 >= 0;
    int bars = bars_for(plan.target_seconds, plan.bpm);
    int change_bar = -1;
    if (tempo_change || key_change) {
        // The change also falls on a group of four, where the four-chord progression starts again:
        // 44 bars at 0.5 give 5.5 groups, rounded to 6, so bar 24.
        change_bar = static_cast<int>(std::lround(bars * plan.change_at / 4.0)) * 4;
        if (tempo_change) {
            const double first = seconds_at_bar(change_bar, meter, plan.bpm, plan.bpm, -1);
            // The second part is sized at its own tempo from the time left: 84 - 46.45 = 37.55 s
            // at 128 BPM gives 20 bars, again 44 in all.
            bars = change_bar + bars_for(plan.target_seconds - first, plan.bpm2);
        }
    }
    const double bpm2 = tempo_change ? plan.bpm2 : plan.bpm;

    MidiSong song;
    song.tempo(plan.bpm);
    song.time_signature(meter, 4);
    // The position is in beats, so the bar number is multiplied by the meter.
    if (tempo_change) song.tempo(plan.bpm2, change_bar * meter);
    song.program(CHORDS, style.chord_program);
    song.program(BASS, style.bass_program);
    song.program(PAD, style.pad_program);
    song.program(LEAD, style.lead_program);

    const std::vector<Chord> first = parse_progression(plan.progression, plan.tonic, plan.minor);
    const std::vector<Chord> second =
        key_change ? parse_progression(plan.progression2.empty() ? plan.progression : plan.progression2, plan.tonic2,
                                       plan.minor2)
                   : first;
    Composer composer(song, style, rng);
    // Drawn before any bar is written; about 70 of 100 pieces have a melody.
    const bool has_lead = rng.chance(70);
    for (int b = 0; b < bars; ++b) {
        const bool in_second = key_change && b >= change_bar;
        const auto& prog = in_second ? second : first;
        // One chord per bar, repeating from the start of the list when it runs out.
        const Chord chord = prog[static_cast<std::size_t>(b) % prog.size()];
        const auto scale = in_second ? scale_of(plan.tonic2, plan.minor2) : scale_of(plan.tonic, plan.minor);
        // The first four bars of a style with drums have only drums and bass. Without drums the
        // chords start at once.
        const bool intro = b < 4 && style.drums;
        // The melody enters at bar 8 and stops four bars before the end, so a piece of 12 bars or
        // fewer has none.
        const bool lead = has_lead && b >= 8 && b < bars - 4;
        composer.bar(static_cast<double>(b) * meter, chord, scale, b, !intro, lead);
    }
    int total_bars = bars;
    const int end_tonic = key_change ? plan.tonic2 : plan.tonic;
    const bool end_minor = key_change ? plan.minor2 : plan.minor;
    if (plan.cadence_end) {
        // Adds one bar on the tonic chord of the key in force at the end, which is the second key
        // after a key change.
        composer.final_chord(static_cast<double>(bars) * meter, {end_tonic, end_minor}, meter);
        total_bars += 1;
    }

    EvalPiece p;
    p.style = style.name;
    p.meter = meter;
    p.drums = style.drums;
    p.progression = plan.progression + (key_change && !plan.progression2.empty() ? " / " + plan.progression2 : "");
    // Counts whole bars, including the closing one, not the time a last note may ring on.
    p.seconds = seconds_at_bar(total_bars, meter, plan.bpm, bpm2, tempo_change ? change_bar : -1);
    p.tempo.push_back({0.0, plan.bpm});
    // The start of the change bar depends on the first tempo alone, so -1 is enough here.
    if (tempo_change) p.tempo.push_back({seconds_at_bar(change_bar, meter, plan.bpm, bpm2, -1), plan.bpm2});
    if (key_change) {
        const double at = seconds_at_bar(change_bar, meter, plan.bpm, bpm2, tempo_change ? change_bar : -1);
        // The first key ends exactly where the second begins, so the two spans cover the piece
        // without a gap.
        p.keys.push_back({0.0, at, plan.tonic, plan.minor});
        p.keys.push_back({at, p.seconds, plan.tonic2, plan.minor2});
    } else {
        p.keys.push_back({0.0, p.seconds, plan.tonic, plan.minor});
    }
    p.format = delivery.format;
    p.kbps = delivery.kbps;
    char id[160];
    // Gives ids such as 000_house_118_C or 141_house_124_Am_to128. The temporary strings live
    // until the call ends, so their c_str() pointers stay valid inside it.
    std::snprintf(id, sizeof id, "%03d_%s_%s_%s%s%s%s", number, style.name, bpm_text(plan.bpm).c_str(),
                  NOTE_NAMES[plan.tonic], plan.minor ? "m" : "", tempo_change ? ("_to" + bpm_text(plan.bpm2)).c_str() : "",
                  key_change ? (std::string("_to") + NOTE_NAMES[plan.tonic2] + (plan.minor2 ? "m" : "")).c_str() : "");
    p.id = id;
    p.midi = song.bytes();
    return p;
}

// A tempo in the style's range, spread by the golden ratio, on a whole, half or quarter BPM.
double spread_tempo(const Style& s, int j, int style_index) {
    // Multiples of the golden ratio's fraction spread evenly over 0 to 1 however many are taken,
    // and the style index shifts the start. For house with j = 3 the fraction is 0.854, so 118 +
    // 8.54 = 126.54, which the quarter grid rounds to 126.5.
    double frac = std::fmod(j * 0.6180339887 + style_index * 0.37, 1.0);
    double bpm = s.lo + frac * (s.hi - s.lo);
    static const double grids[] = {1.0, 0.5, 1.0, 0.25, 1.0};
    const double grid = grids[j % 5];
    return std::round(bpm / grid) * grid;
}

}  // namespace

// Returns the same pieces in the same order on each call: 14 for each of the ten styles, one fixed
// E major piece, six tempo changes and six key changes, 153 in all. The plans are collected first
// and composed at the end, where the position in the list becomes the piece number.
std::vector<EvalPiece> evaluation_pieces() {
    std::vector<Plan> plans;
    constexpr int PER_STYLE = 14;
    // Tempi the engine has been seen to get wrong, or that sit on a lag boundary.
    const std::vector<std::pair<std::string, double>> named = {
        {"pop", 120.0},   {"house", 123.5}, {"house", 128.25}, {"dnb", 174.0}, {"drumless", 84.0},
        {"funk", 110.5},  {"dnb", 180.0},   {"rock", 148.0},  {"techno", 128.0}, {"hiphop", 92.0}};
    // Runs on through the styles and both lists of changes, and sets seeds as well as keys,
    // lengths and progressions where those are not fixed. The single E major piece does not
    // advance it.
    int i = 0;
    for (std::size_t si = 0; si < STYLES.size(); ++si) {
        const Style& s = STYLES[si];
        std::vector<double> named_here;
        for (const auto& [style, bpm] : named) {
            if (style == s.name) named_here.push_back(bpm);
        }
        for (int j = 0; j < PER_STYLE; ++j, ++i) {
            Plan p;
            p.style = s.name;
            p.bpm = spread_tempo(s, j, static_cast<int>(si));
            const auto slot = static_cast<std::size_t>(j / 5);
            // Slots 1, 6 and 11 of a style take its named tempi in order, so at most three per
            // style are used. House gets 123.5 at j = 1 and 128.25 at j = 6.
            if (j % 5 == 1 && slot < named_here.size()) p.bpm = named_here[slot];
            // 7 shares no factor with 24, so any 24 pieces in a row cover all 24 keys. i = 1 gives
            // k = 7, which is tonic 3 in minor.
            const int k = (i * 7) % 24;
            p.tonic = k / 2;
            p.minor = k % 2 == 1;
            const auto& progs = p.minor ? MINOR_PROGRESSIONS : MAJOR_PROGRESSIONS;
            // Major and minor alternate from piece to piece, so j / 2 gives each neighbouring pair
            // the same position in its own list before moving on.
            p.progression = progs[static_cast<std::size_t>((j / 2 + 5 * static_cast<int>(si)) % static_cast<int>(progs.size()))];
            // Whole seconds from 30 to 60, before compose rounds to groups of four bars.
            p.target_seconds = 30.0 + (i * 17) % 31;
            // Every third piece stops on its progression without the closing tonic chord.
            p.cadence_end = i % 3 != 2;
            p.seed = static_cast<std::uint64_t>(i) + 17;
            plans.push_back(p);
        }
    }
    // An E major I-IV-V-IV house piece: its IV and V chords pull the profiles towards A.
    {
        Plan p;
        p.style = "house";
        p.bpm = 124.0;
        p.tonic = 4;
        p.progression = "I-IV-V-IV";
        p.target_seconds = 48.0;
        p.seed = 901;
        plans.push_back(p);
    }
    // Tempo changes (steady halves), long enough for four local windows.
    const struct {
        const char* style;
        double a, b;
        int tonic;
        bool minor;
    } tempo_changes[] = {{"house", 124, 128, 9, true},  {"techno", 128, 140, 2, true}, {"pop", 100, 110, 7, false},
                         {"rock", 120, 132, 4, false},  {"funk", 104, 112, 5, true},   {"hiphop", 90, 96, 10, false}};
    for (const auto& c : tempo_changes) {
        Plan p;
        p.style = c.style;
        p.bpm = c.a;
        p.bpm2 = c.b;
        p.tonic = c.tonic;
        p.minor = c.minor;
        // i is 140 at the first of these, so the index is 8 and house in A minor gets "iv-V-i-i".
        p.progression = c.minor ? MINOR_PROGRESSIONS[static_cast<std::size_t>(i % 12)] : MAJOR_PROGRESSIONS[static_cast<std::size_t>(i % 12)];
        p.target_seconds = 84.0;
        p.change_at = 0.5;
        p.seed = static_cast<std::uint64_t>(i) + 17;
        plans.push_back(p);
        ++i;
    }
    // Key changes: up a tone, up a semitone, to the dominant, to the relative, to the parallel,
    // down a fifth. The first key holds two thirds of the piece.
    const struct {
        const char* style;
        double bpm;
        int tonic;
        bool minor;
        int tonic2;
        bool minor2;
    } key_changes[] = {{"pop", 118, 0, false, 2, false},    {"ballad", 72, 5, false, 6, false},
                       {"house", 122, 7, false, 2, false},   {"drumless", 96, 2, false, 11, true},
                       {"techno", 132, 9, true, 9, false},   {"rock", 136, 4, true, 9, true}};
    for (const auto& c : key_changes) {
        Plan p;
        p.style = c.style;
        p.bpm = c.bpm;
        p.tonic = c.tonic;
        p.minor = c.minor;
        p.tonic2 = c.tonic2;
        p.minor2 = c.minor2;
        // The two parts get different progressions, so the chords change with the key and are not
        // just transposed.
        p.progression = c.minor ? "i-iv-V-i" : "I-IV-V-I";
        p.progression2 = c.minor2 ? "i-VI-iv-V" : "I-V-vi-IV";
        p.target_seconds = 60.0;
        // Rounded to groups of four bars by compose: the pop piece has 28 bars and changes at bar
        // 20.
        p.change_at = 0.66;
        p.seed = static_cast<std::uint64_t>(i) + 17;
        plans.push_back(p);
        ++i;
    }

    std::vector<EvalPiece> out;
    int number = 0;
    for (const Plan& plan : plans) {
        // Formats cycle with a period of ten, so the 14 consecutive pieces of a style meet each
        // delivery at least once.
        out.push_back(compose(plan, number, DELIVERIES[static_cast<std::size_t>(number) % DELIVERIES.size()]));
        ++number;
    }
    return out;
}

}  // namespace sorvana::eval
