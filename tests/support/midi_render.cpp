#include "support/midi_render.h"

#include "support/temp_dir.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace sorvana::test {
namespace {

void put_be(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_varlen(std::string& out, std::uint32_t value) {
    char buffer[5];
    int n = 0;
    buffer[n++] = static_cast<char>(value & 0x7F);
    while ((value >>= 7) != 0) buffer[n++] = static_cast<char>((value & 0x7F) | 0x80);
    while (n > 0) out.push_back(buffer[--n]);
}

std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v & 0xFF));
    return s;
}

void check_channel(int channel) {
    if (channel < 0 || channel > 15) throw std::invalid_argument("MIDI channel out of range");
}

std::string fluidsynth_program() {
    return QStandardPaths::findExecutable(QStringLiteral("fluidsynth")).toStdString();
}

}  // namespace

MidiSong::MidiSong(int ticks_per_quarter) : ticks_per_quarter_(ticks_per_quarter) {
    if (ticks_per_quarter <= 0 || ticks_per_quarter > 0x7FFF) throw std::invalid_argument("bad MIDI division");
}

std::uint32_t MidiSong::tick_of(double beat) const {
    if (!(beat >= 0.0)) throw std::invalid_argument("negative MIDI position");
    return static_cast<std::uint32_t>(std::llround(beat * ticks_per_quarter_));
}

void MidiSong::add(double beat, int order, std::string data) {
    events_.push_back(Event{tick_of(beat), order, events_.size(), std::move(data)});
}

void MidiSong::tempo(double bpm, double at_beat) {
    const auto micros = static_cast<std::uint32_t>(std::llround(60'000'000.0 / bpm));
    std::string data = bytes_of({0xFF, 0x51, 0x03});
    put_be(data, micros, 3);
    add(at_beat, 0, std::move(data));
}

void MidiSong::time_signature(int numerator, int denominator, double at_beat) {
    int power = 0;
    while ((1 << power) < denominator) ++power;
    add(at_beat, 0, bytes_of({0xFF, 0x58, 0x04, numerator, power, 24, 8}));
}

void MidiSong::program(int channel, int program, double at_beat) {
    check_channel(channel);
    add(at_beat, 1, bytes_of({0xC0 | channel, program & 0x7F}));
}

void MidiSong::note(int channel, int key, int velocity, double start_beat, double length_beats) {
    check_channel(channel);
    add(start_beat, 3, bytes_of({0x90 | channel, key & 0x7F, std::clamp(velocity, 1, 127)}));
    add(start_beat + std::max(length_beats, 0.0), 2, bytes_of({0x80 | channel, key & 0x7F, 0}));
}

void MidiSong::drum(int key, int velocity, double beat, double length_beats) {
    note(MIDI_DRUM_CHANNEL, key, velocity, beat, length_beats);
}

std::string MidiSong::bytes() const {
    std::vector<Event> sorted = events_;
    std::sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) {
        return std::tie(a.tick, a.order, a.sequence) < std::tie(b.tick, b.order, b.sequence);
    });
    std::string track;
    std::uint32_t now = 0;
    for (const Event& e : sorted) {
        put_varlen(track, e.tick - now);
        now = e.tick;
        track += e.data;
    }
    put_varlen(track, 0);
    track += bytes_of({0xFF, 0x2F, 0x00});

    std::string out = "MThd";
    put_be(out, 6, 4);
    put_be(out, 0, 2);  // format 0
    put_be(out, 1, 2);  // one track
    put_be(out, static_cast<std::uint32_t>(ticks_per_quarter_), 2);
    out += "MTrk";
    put_be(out, static_cast<std::uint32_t>(track.size()), 4);
    out += track;
    return out;
}

std::filesystem::path general_midi_soundfont() { return "/usr/share/sounds/sf2/TimGM6mb.sf2"; }

std::string midi_render_unavailable_reason() {
    std::string reason;
    if (fluidsynth_program().empty()) reason = "the fluidsynth program is not installed";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(general_midi_soundfont(), ec)) {
        if (!reason.empty()) reason += "; ";
        reason += "the soundfont " + general_midi_soundfont().string() + " is missing";
    }
    if (!reason.empty()) reason += " (install the Debian packages fluidsynth and timgm6mb-soundfont)";
    return reason;
}

void render_midi(const std::string& midi_bytes, const std::filesystem::path& out_wav, int sample_rate) {
    const std::string program = fluidsynth_program();
    if (program.empty()) throw std::runtime_error("fluidsynth is not installed");
    std::filesystem::path midi_path = out_wav;
    midi_path += ".mid";
    write_file(midi_path, midi_bytes);
    std::error_code ec;
    std::filesystem::remove(out_wav, ec);
    // -n/-i: no MIDI input and no shell; -F renders faster than real time into the file.
    const std::vector<std::string> args = {
        "-n", "-i", "-q", "-g", "0.5", "-r", std::to_string(sample_rate), "-T", "wav", "-O", "s16",
        "-F", out_wav.string(), general_midi_soundfont().string(), midi_path.string()};
    std::string out, err;
    const int status = run_program(program, args, &out, &err);
    std::filesystem::remove(midi_path, ec);
    if (status != 0 || !std::filesystem::is_regular_file(out_wav, ec) ||
        std::filesystem::file_size(out_wav, ec) <= 44) {
        throw std::runtime_error("fluidsynth failed (status " + std::to_string(status) + "): " + out + err);
    }
}

}  // namespace sorvana::test
