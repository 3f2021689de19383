// Test music with real instrument sounds: a small Standard MIDI File writer (one track, tempo,
// meter, program changes, notes, General MIDI drums on channel 10) and a renderer that plays the
// file through the fluidsynth program and a General MIDI soundfont into a WAV file.
// Deterministic; any thread (each render is its own process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::test {

inline constexpr int MIDI_DRUM_CHANNEL = 9;  // "channel 10" counted from 1

// General MIDI programs (0-based) and drum keys the tests use.
namespace gm {
inline constexpr int ACOUSTIC_GRAND_PIANO = 0;
inline constexpr int ELECTRIC_PIANO = 4;
inline constexpr int ACOUSTIC_BASS = 32;
inline constexpr int FINGERED_BASS = 33;
inline constexpr int STRING_ENSEMBLE = 48;
inline constexpr int CELLO = 42;
inline constexpr int KICK = 36;
inline constexpr int SNARE = 38;
inline constexpr int CLOSED_HIHAT = 42;
}  // namespace gm

// A format-0 MIDI song. Positions and lengths are in quarter-note beats.
class MidiSong {
public:
    explicit MidiSong(int ticks_per_quarter = 480);

    // Tempo meta event (microseconds per quarter rounded to whole microseconds).
    void tempo(double bpm, double at_beat = 0.0);
    void time_signature(int numerator, int denominator, double at_beat = 0.0);
    void program(int channel, int program, double at_beat = 0.0);
    // A note on `channel` 0 ... 15; the off event is written `length` beats later.
    void note(int channel, int key, int velocity, double start_beat, double length_beats);
    // A General MIDI percussion hit on channel 10.
    void drum(int key, int velocity, double beat, double length_beats = 0.25);

    // The Standard MIDI File: "MThd" header and one "MTrk" chunk ending in End of Track.
    std::string bytes() const;

private:
    struct Event {
        std::uint32_t tick = 0;
        int order = 0;  // at one tick: meta, program, note off, note on
        std::uint64_t sequence = 0;
        std::string data;  // status byte onwards
    };
    std::uint32_t tick_of(double beat) const;
    void add(double beat, int order, std::string data);

    int ticks_per_quarter_;
    std::vector<Event> events_;
};

// The General MIDI soundfont the renders use: /usr/share/sounds/sf2/TimGM6mb.sf2.
std::filesystem::path general_midi_soundfont();

// Empty when fluidsynth and the soundfont are installed; otherwise why rendering cannot run
// (tests skip with this text).
std::string midi_render_unavailable_reason();

// Renders the MIDI bytes into a 16-bit stereo WAV at `sample_rate` by running fluidsynth (no
// shell). Throws std::runtime_error with fluidsynth's output when it fails or writes nothing.
void render_midi(const std::string& midi_bytes, const std::filesystem::path& out_wav, int sample_rate = 22050);

}  // namespace sorvana::test
