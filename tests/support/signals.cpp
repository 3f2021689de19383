#include "support/signals.h"

#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace sorvana::test {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

std::size_t samples_for(double seconds, int sr) {
    return static_cast<std::size_t>(std::llround(std::max(0.0, seconds) * sr));
}

// xorshift32: the same noise on every platform and library.
struct Noise {
    std::uint32_t state = 0x9E3779B9u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967295.0 * 2.0 - 1.0;
    }
};

}  // namespace

std::vector<float> self_check_signal() {
    constexpr int sr = 22050;
    constexpr std::size_t n = 264600;
    constexpr std::size_t beat = 11025;
    constexpr std::size_t click_len = 551;  // 22 050 x 0.025, rounded down
    std::vector<double> clicks(n, 0.0);
    for (std::size_t start = 0; start < n; start += beat) {
        for (std::size_t k = 0; k < click_len && start + k < n; ++k) {
            clicks[start + k] = 0.55 * std::exp(-8.0 * static_cast<double>(k) / 550.0) *
                                std::sin(TWO_PI * 1500.0 * static_cast<double>(k) / sr);
        }
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sr;
        const double tone = 0.38 * std::sin(TWO_PI * 220.0 * t) + 0.16 * std::sin(TWO_PI * 261.6256 * t) +
                            0.14 * std::sin(TWO_PI * 329.6276 * t);
        out[i] = static_cast<float>(std::clamp(tone + clicks[i], -1.0, 1.0));
    }
    return out;
}

void write_wav_pcm16(const std::filesystem::path& path, std::span<const float> samples, int sr) {
    write_wav(path, samples, 1, sr, WavEncoding::Pcm16Truncated);
}

double midi_to_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

std::vector<float> render_notes(std::span<const Note> notes, double seconds, int sr) {
    std::vector<double> acc(samples_for(seconds, sr), 0.0);
    for (const Note& note : notes) {
        const std::size_t first = samples_for(note.start, sr);
        const std::size_t count = samples_for(note.duration, sr);
        const double f0 = midi_to_hz(note.midi);
        for (std::size_t i = 0; i < count && first + i < acc.size(); ++i) {
            const double t = static_cast<double>(i) / sr;
            const double attack = std::min(1.0, t / 0.01);
            const double release = std::min(1.0, (note.duration - t) / 0.05);
            const double env = note.amplitude * attack * std::max(0.0, release) * std::exp(-0.7 * t);
            double v = 0.0;
            for (int h = 1; h <= note.harmonics; ++h) {
                if (f0 * h > 0.45 * sr) break;
                v += std::sin(TWO_PI * f0 * h * t) / h;
            }
            acc[first + i] += env * v;
        }
    }
    return std::vector<float>(acc.begin(), acc.end());
}

std::vector<float> sine(double hz, double seconds, double amplitude, int sr) {
    std::vector<float> out(samples_for(seconds, sr));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(TWO_PI * hz * static_cast<double>(i) / sr));
    }
    return out;
}

std::vector<ChordSpec> cadence_chords(int tonic, bool minor) {
    const int t = ((tonic % 12) + 12) % 12;
    if (minor) return {{t, true}, {(t + 8) % 12, false}, {(t + 5) % 12, true}, {(t + 7) % 12, false}, {t, true}};
    return {{t, false}, {(t + 5) % 12, false}, {(t + 7) % 12, false}, {t, false}};
}

std::vector<float> drum_track(double bpm, double seconds, double level, int sr) {
    std::vector<double> acc(samples_for(seconds, sr), 0.0);
    const double beat = 60.0 / bpm;
    Noise noise;
    for (double at = 0.0; at < seconds; at += beat) {
        const std::size_t kick = samples_for(at, sr);
        double phase = 0.0;
        for (std::size_t i = 0; i < samples_for(0.25, sr) && kick + i < acc.size(); ++i) {
            const double t = static_cast<double>(i) / sr;
            const double f = 45.0 + 65.0 * std::exp(-t / 0.03);
            phase += TWO_PI * f / sr;
            acc[kick + i] += level * std::exp(-t / 0.08) * std::sin(phase);
        }
        const std::size_t hat = samples_for(at + beat / 2.0, sr);
        double previous = 0.0;
        for (std::size_t i = 0; i < samples_for(0.05, sr) && hat + i < acc.size(); ++i) {
            const double t = static_cast<double>(i) / sr;
            const double n = noise.next();
            acc[hat + i] += 0.3 * level * std::exp(-t / 0.015) * (n - previous) * 0.5;
            previous = n;
        }
    }
    return std::vector<float>(acc.begin(), acc.end());
}

std::vector<float> chord_progression(std::span<const ChordSpec> chords, const ProgressionOptions& options, int sr) {
    const double beat = 60.0 / options.bpm;
    const double chord_seconds = beat * options.beats_per_chord;
    const double seconds = chord_seconds * static_cast<double>(chords.size()) * options.repeats;
    std::vector<Note> notes;
    double at = 0.0;
    for (int r = 0; r < options.repeats; ++r) {
        for (const ChordSpec& c : chords) {
            const int root = ((c.root % 12) + 12) % 12;
            const double low = 57.0 + ((root - 9 + 12) % 12);  // A3 ... G#4
            for (double interval : {0.0, c.minor ? 3.0 : 4.0, 7.0}) {
                notes.push_back({low + interval, at, chord_seconds * 0.98, options.chord_level, 6});
            }
            if (options.bass) {
                for (int b = 0; b < options.beats_per_chord; ++b) {
                    notes.push_back({36.0 + root, at + b * beat, beat * 0.9, options.bass_level, 4});
                }
            }
            at += chord_seconds;
        }
    }
    std::vector<std::vector<float>> parts;
    parts.push_back(render_notes(notes, seconds, sr));
    if (options.drums) parts.push_back(drum_track(options.bpm, seconds, 0.5, sr));
    return mix(parts);
}

std::vector<float> mix(std::span<const std::vector<float>> parts) {
    std::size_t n = 0;
    for (const auto& p : parts) n = std::max(n, p.size());
    std::vector<float> out(n, 0.0f);
    for (const auto& p : parts) {
        for (std::size_t i = 0; i < p.size(); ++i) out[i] += p[i];
    }
    for (float& v : out) v = std::clamp(v, -1.0f, 1.0f);
    return out;
}

}  // namespace sorvana::test
