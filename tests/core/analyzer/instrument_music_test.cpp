// The pipeline end to end on music played by real instrument sounds: MIDI songs written here,
// rendered by fluidsynth with a General MIDI soundfont, then read back by analyze_file. Each
// piece has a known tempo, meter and key with a clear cadence. Skipped where fluidsynth or the
// soundfont is not installed.
#include "core/analyzer/analyzer.h"
#include "core/analyzer/analyzer_tempo.h"
#include "core/models/user_error.h"
#include "support/midi_render.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace sorvana::core {
namespace {

using test::MidiSong;
namespace gm = test::gm;

struct Triad {
    int root = 0;  // pitch class, 0 = C
    bool minor = false;
};

enum class Style {
    Pop,     // 4/4: four-on-the-floor kick, backbeat snare, eighth hi-hats, eighth-note bass
    HipHop,  // 4/4: kick on 1 and 3, snare on 2 and 4, quarter hi-hats, bass on the kicks
    Ballad,  // 4/4, no drums: sustained strings, piano arpeggio in quarters, whole-note bass
    Waltz,   // 3/4: bass and kick on 1, piano chord on 2 and 3
};

struct Piece {
    const char* name;
    double bpm;
    Style style;
    std::vector<Triad> progression;  // one chord per bar
    int repeats;                     // the progression's passes; then one bar of the first chord
};

int beats_per_bar(Style s) { return s == Style::Waltz ? 3 : 4; }

// Close position around middle C: root between G3 and F#4.
std::vector<int> voicing(Triad t) {
    int root = 60 + t.root;
    if (root >= 67) root -= 12;
    return {root, root + (t.minor ? 3 : 4), root + 7};
}

int bass_key(Triad t) { return 36 + t.root; }  // C2 ... B2

void play_bar(MidiSong& song, Style style, Triad chord, double bar) {
    const std::vector<int> keys = voicing(chord);
    const int bass = bass_key(chord);
    switch (style) {
    case Style::Pop:
        for (int b = 0; b < 4; ++b) {
            for (int k : keys) song.note(0, k, b % 2 == 0 ? 92 : 78, bar + b, 0.9);
            song.note(1, bass, 100, bar + b, 0.45);
            song.note(1, bass + (b == 3 ? 7 : 0), 84, bar + b + 0.5, 0.45);
            song.drum(gm::KICK, 118, bar + b);
            if (b % 2 == 1) song.drum(gm::SNARE, 104, bar + b);
            song.drum(gm::CLOSED_HIHAT, 80, bar + b);
            song.drum(gm::CLOSED_HIHAT, 60, bar + b + 0.5);
        }
        break;
    case Style::HipHop:
        for (int k : keys) song.note(0, k, 80, bar, 3.8);
        for (int b = 0; b < 4; ++b) {
            if (b % 2 == 0) {
                song.drum(gm::KICK, 120, bar + b);
                song.note(1, bass, 104, bar + b, 1.6);
            } else {
                song.drum(gm::SNARE, 108, bar + b);
            }
            song.drum(gm::CLOSED_HIHAT, 76, bar + b);
        }
        break;
    case Style::Ballad:
        for (int k : keys) song.note(2, k - 12, 70, bar, 4.0);
        song.note(1, bass, 90, bar, 4.0);
        for (int b = 0; b < 4; ++b) {
            const int k = b < 3 ? keys[static_cast<std::size_t>(b)] : keys[1];
            song.note(0, k + 12, 82, bar + b, 1.0);
        }
        break;
    case Style::Waltz:
        song.note(1, bass, 110, bar, 0.95);
        song.drum(gm::KICK, 112, bar);
        for (int b = 1; b < 3; ++b) {
            for (int k : keys) song.note(0, k, 64, bar + b, 0.8);
            song.drum(gm::CLOSED_HIHAT, 52, bar + b);
        }
        break;
    }
}

std::string compose(const Piece& p) {
    MidiSong song;
    const int bar_beats = beats_per_bar(p.style);
    song.tempo(p.bpm);
    song.time_signature(bar_beats, 4);
    // Channel 0 chords, 1 bass, 2 strings (ballad only), 10 drums.
    song.program(0, p.style == Style::HipHop ? gm::ELECTRIC_PIANO : gm::ACOUSTIC_GRAND_PIANO);
    song.program(1, p.style == Style::Ballad  ? gm::CELLO
                    : p.style == Style::Waltz ? gm::ACOUSTIC_BASS
                                              : gm::FINGERED_BASS);
    song.program(2, gm::STRING_ENSEMBLE);
    double bar = 0.0;
    for (int r = 0; r < p.repeats; ++r) {
        for (const Triad& t : p.progression) {
            play_bar(song, p.style, t, bar);
            bar += bar_beats;
        }
    }
    // Final tonic: one full bar in the piece's pattern, then a held chord.
    play_bar(song, p.style, p.progression.front(), bar);
    bar += bar_beats;
    for (int k : voicing(p.progression.front())) song.note(0, k, 80, bar, bar_beats);
    song.note(1, bass_key(p.progression.front()), 90, bar, bar_beats);
    return song.bytes();
}

// i - VI - iv - V and I - IV - V - I on a tonic pitch class.
std::vector<Triad> minor_cadence(int tonic) {
    return {{tonic, true}, {(tonic + 8) % 12, false}, {(tonic + 5) % 12, true}, {(tonic + 7) % 12, false}};
}
std::vector<Triad> major_cadence(int tonic) {
    return {{tonic, false}, {(tonic + 5) % 12, false}, {(tonic + 7) % 12, false}, {tonic, false}};
}

struct Expected {
    Piece piece;
    const char* key;
    const char* camelot;
    double bpm;
    double bpm_tolerance;
    std::optional<Meter> meter;  // exact meter, or none: anything but 3/4
};

// Names the case in test listings instead of a byte dump.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.piece.name; }

std::string case_name(const ::testing::TestParamInfo<Expected>& info) {
    std::string name;
    for (const char* c = info.param.piece.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class InstrumentMusic : public ::testing::TestWithParam<Expected> {
protected:
    void SetUp() override {
        const std::string why = test::midi_render_unavailable_reason();
        if (!why.empty()) GTEST_SKIP() << "Cannot render instrument music: " << why;
    }

    std::filesystem::path render(const Piece& p) {
        const auto path = dir_ / (std::string(p.name) + ".wav");
        test::render_midi(compose(p), path);
        return path;
    }

    test::TempDir dir_{"sorvana-instr-"};
};

TEST_P(InstrumentMusic, TempoKeyAndMeterOfARenderedPiece) {
    const Expected& e = GetParam();
    const auto path = render(e.piece);
    TrackResult t;
    try {
        t = analyze_file(path);
    } catch (const UserError& err) {
        FAIL() << e.piece.name << ": " << err.what();
    }
    // The render itself: the whole piece plus the release tail, not a truncated file.
    const double bars = e.piece.repeats * static_cast<double>(e.piece.progression.size()) + 2;
    const double seconds = bars * beats_per_bar(e.piece.style) * 60.0 / e.piece.bpm;
    ASSERT_TRUE(t.duration);
    EXPECT_GE(*t.duration, seconds - 0.1);
    EXPECT_LE(*t.duration, seconds + 4.0);

    EXPECT_EQ(t.musical_key, e.key) << t.camelot;
    EXPECT_EQ(t.camelot, e.camelot);
    EXPECT_FALSE(t.key_ambiguous);
    ASSERT_TRUE(t.confidence);
    EXPECT_GE(*t.confidence, 0.6);

    ASSERT_TRUE(t.bpm);
    EXPECT_NEAR(*t.bpm, e.bpm, e.bpm_tolerance) << t.bpm_note;
    if (e.meter) {
        EXPECT_EQ(t.time_signature, *e.meter) << t.bpm_note;
    } else {
        EXPECT_NE(t.time_signature, Meter::ThreeFour) << t.bpm_note;
    }
    ASSERT_TRUE(t.energy);
    EXPECT_GE(*t.energy, 1);
    EXPECT_LE(*t.energy, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, InstrumentMusic,
    ::testing::Values(
        // Piano, bass and drum kit, four on the floor: A minor i-VI-iv-V.
        Expected{{"pop 128 A minor", 128.0, Style::Pop, minor_cadence(9), 4}, "A Minor", "8A", 128.0, 0.5, std::nullopt},
        // A fractional tempo must stay apart from 123 and 124: G major I-IV-V-I.
        Expected{{"pop 123.5 G major", 123.5, Style::Pop, major_cadence(7), 4}, "G Major", "9B", 123.5, 0.3,
                 std::nullopt},
        // Slow half-time groove, electric piano: E minor; 86 must not be read as 172.
        Expected{{"groove 86 E minor", 86.0, Style::HipHop, minor_cadence(4), 3}, "E Minor", "9A", 86.0, 0.3,
                 Meter::FourFour},
        // Oom-pah-pah with the kick on the downbeat only: F major in 3/4.
        Expected{{"waltz 138 F major", 138.0, Style::Waltz, major_cadence(5), 5}, "F Major", "7B", 138.0, 0.5,
                 Meter::ThreeFour},
        // No drums: strings, cello and a piano arpeggio in D minor. Known limitation: with only soft
        // attacks the autocorrelation peak is broad, and the parabola through three whole lags lands
        // up to ~2 BPM off where the true lag is near a half (84 BPM = lag 61.5 reads 85.84; 76, 92
        // and 100 BPM read about 0.5 high, 120 BPM 0.8 low). The key is the point of this case.
        Expected{{"ballad 84 D minor no drums", 84.0, Style::Ballad, minor_cadence(2), 2}, "D Minor", "7A", 84.0,
                 2.5, std::nullopt}),
    case_name);

TEST(InstrumentMidiWriter, WritesAFormatZeroFileWithTempoMeterProgramAndNotes) {
    MidiSong song(480);
    song.tempo(123.5);  // 60 000 000 / 123.5 = 485 829.55 -> 485 830 us = 0x0769C6
    song.time_signature(3, 4);
    song.program(1, gm::FINGERED_BASS);
    song.drum(gm::KICK, 200, 1.0, 0.5);  // velocity clamped to 127
    const std::string bytes = song.bytes();
    const std::string expected = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14) + "MTrk" +
                                 std::string("\0\0\0\x20", 4) +
                                 std::string("\x00\xFF\x51\x03\x07\x69\xC6"          // tempo
                                             "\x00\xFF\x58\x04\x03\x02\x18\x08"      // 3/4
                                             "\x00\xC1\x21"                          // program 33, channel 2
                                             "\x83\x60\x99\x24\x7F"                  // 480 ticks: kick on
                                             "\x81\x70\x89\x24\x00"                  // 240 ticks: kick off
                                             "\x00\xFF\x2F\x00",
                                             32);
    EXPECT_EQ(bytes, expected);
}

TEST(InstrumentMidiWriter, NoteOffComesBeforeNoteOnAtTheSameTick) {
    MidiSong song(96);
    song.note(0, 60, 100, 1.0, 1.0);  // on at 96, off at 192
    song.note(0, 60, 100, 0.0, 1.0);  // on at 0, off at 96: must precede the on at 96
    const std::string b = song.bytes();
    const std::string track = b.substr(22);
    EXPECT_EQ(track, std::string("\x00\x90\x3C\x64"
                                 "\x60\x80\x3C\x00"
                                 "\x00\x90\x3C\x64"
                                 "\x60\x80\x3C\x00"
                                 "\x00\xFF\x2F\x00",
                                 20));
}

TEST(InstrumentMusicRun, SameRenderAnalysedTwiceGivesTheSameRecord) {
    const std::string why = test::midi_render_unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "Cannot render instrument music: " << why;
    test::TempDir dir("sorvana-instr-");
    const auto path = dir / "pop.wav";
    test::render_midi(compose({"pop", 128.0, Style::Pop, minor_cadence(9), 2}), path);
    const TrackResult a = analyze_file(path);
    TrackResult b = analyze_file(path);
    b.added_at = a.added_at;  // the only field that is the time of the call
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace sorvana::core
