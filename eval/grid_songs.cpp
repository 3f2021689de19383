// The grid evaluation set: steady 4/4 pieces synthesised sample by sample (drums, bass, chords),
// so that every beat and the first downbeat are known to the sample. Writes one WAVE file per
// piece and grid_labels.json into the given folder. Deterministic for a given seed.
//
//     grid_songs OUT_DIR [SEED]

#include "support/wav_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int SR = 44100;
constexpr double PI = 3.14159265358979323846;

struct Piece {
    std::string id;
    std::string style;
    double bpm = 120.0;
    double lead_in = 0.0;     // seconds of silence before the first sound
    int pickup_beats = 0;     // beats played before the first downbeat
    int intro_bars = 0;       // bars without kick and bass at the start
    int bars_per_chord = 1;
    int bars = 48;
    int root = 0;
    bool minor = false;
};

// Equal temperament around note 69 at 440 Hz; twelve notes down halves the frequency, so 57 gives
// 220 Hz.
double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A mono buffer that the instruments add into, so overlapping sounds sum. Positions are sample
// indices, and the level is only limited at the end of render.
class Mix {
public:
    explicit Mix(std::size_t frames) : s_(frames, 0.0f) {}
    std::vector<float>& samples() { return s_; }

    void kick(long long at, double gain) {
        for (int i = 0; i < SR / 4; ++i) {
            const double t = static_cast<double>(i) / SR;
            // The pitch falls from 150 Hz towards 50 Hz. Because it changes with every sample, the
            // phase is accumulated step by step; computing sin(2 * PI * f * t) from the current f
            // would bend the sweep wrongly.
            const double f = 50.0 + 100.0 * std::exp(-t * 30.0);
            phase_ += 2.0 * PI * f / SR;
            add(at + i, gain * std::sin(phase_) * std::exp(-t * 9.0));
        }
        // Every kick must start from phase zero, or its waveform would depend on where the
        // previous one stopped.
        phase_ = 0.0;
    }
    void snare(long long at, double gain, std::mt19937& rng) {
        std::normal_distribution<double> noise(0.0, 1.0);
        for (int i = 0; i < SR / 5; ++i) {
            const double t = static_cast<double>(i) / SR;
            add(at + i, gain * (0.5 * noise(rng) * std::exp(-t * 25.0) + 0.4 * std::sin(2 * PI * 190 * t) * std::exp(-t * 30.0)));
        }
    }
    void hat(long long at, double gain, double decay, std::mt19937& rng) {
        std::normal_distribution<double> noise(0.0, 1.0);
        double prev = 0.0;
        for (int i = 0; i < SR / 8; ++i) {
            const double t = static_cast<double>(i) / SR;
            const double n = noise(rng);
            add(at + i, gain * (n - prev) * 0.5 * std::exp(-t * decay));  // a first difference: the highs
            prev = n;
        }
    }
    void tone(long long at, long long length, double note, double gain, int harmonics, double attack) {
        const double f = midi_hz(note);
        for (long long i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / SR;
            // Attack is in seconds; the release is a fixed 20 ms, or 882 samples, counted back
            // from the end. With 441 samples left the second factor is 0.5, so notes fade out
            // without a click.
            const double env = std::min(1.0, t / attack) * std::min(1.0, static_cast<double>(length - i) / (0.02 * SR));
            double v = 0.0;
            // Harmonic h is weighted by 1/h, so more harmonics give a brighter tone and also a
            // higher peak for the same gain.
            for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * PI * f * h * t) / h;
            add(at + i, gain * env * v);
        }
    }

private:
    // Drops whatever falls outside the buffer, so instruments may start or ring past either end
    // without checks of their own.
    void add(long long i, double v) {
        if (i >= 0 && i < static_cast<long long>(s_.size())) s_[static_cast<std::size_t>(i)] += static_cast<float>(v);
    }
    std::vector<float> s_;
    double phase_ = 0.0;
};

// Chords of the key as scale degrees (0-based); each bar (or pair of bars) takes the next.
const std::vector<std::vector<int>> PROGRESSIONS = {{0, 5, 3, 4}, {0, 3, 4, 3}, {5, 3, 0, 4}, {0, 4, 5, 3}, {1, 4, 0, 0}};

// Semitones above the tonic for a degree of zero or more; degrees past 6 wrap into the next
// octave. Degree 9 is octave 1, step 2: 12 + 4 = 16 in major, 12 + 3 = 15 in minor.
int scale_note(int degree, bool minor) {
    static const int major[] = {0, 2, 4, 5, 7, 9, 11};
    static const int natural_minor[] = {0, 2, 3, 5, 7, 8, 10};
    const int octave = degree / 7;
    return 12 * octave + (minor ? natural_minor : major)[degree % 7];
}

void render(const Piece& p, const std::filesystem::path& file, double& first_downbeat, double& seconds, std::mt19937& rng) {
    const double period = 60.0 / p.bpm;
    // The pickup lies between the lead-in and the first downbeat. At 120 bpm with a 1 s lead-in
    // and two pickup beats, the downbeat falls at 1 + 2 * 0.5 = 2 s.
    const double downbeat = p.lead_in + p.pickup_beats * period;
    const int total_beats = p.bars * 4;
    // The extra second leaves room for the last hits to decay.
    seconds = downbeat + total_beats * period + 1.0;
    Mix mix(static_cast<std::size_t>(seconds * SR));
    // Converts a beat, counted from the first downbeat and negative in the pickup, to a sample
    // index. Each position is computed from the start and not by adding rounded steps, so rounding
    // errors never build up over the piece.
    auto at = [&](double beat) { return std::llround((downbeat + beat * period) * SR); };
    // Taken back from the rounded index, so the label names the sample where the first bar really
    // starts.
    first_downbeat = static_cast<double>(at(0)) / SR;
    // The root also picks the progression: root 7 gives 7 % 5 = 2, the third row.
    const auto& progression = PROGRESSIONS[static_cast<std::size_t>(p.root) % PROGRESSIONS.size()];

    for (int b = -p.pickup_beats; b < 0; ++b) {
        // The fill grows louder towards the downbeat: three pickup beats get gains 0.25, 0.30 and
        // 0.35.
        mix.snare(at(b), 0.25 + 0.05 * (b + p.pickup_beats), rng);  // a fill leading into the first bar
        mix.hat(at(b + 0.5), 0.1, 60.0, rng);
    }
    for (int bar = 0; bar < p.bars; ++bar) {
        const bool full = bar >= p.intro_bars;
        // With two bars per chord, bars 0 and 1 share the first entry, and bar 8 returns to it in
        // a four-chord row.
        const int degree = progression[static_cast<std::size_t>(bar / p.bars_per_chord) % progression.size()];
        const int base = 48 + p.root;
        // The difference of two rounded positions, so each chord ends exactly where the next
        // begins.
        const long long bar_length = at(bar * 4 + 4) - at(bar * 4);
        for (int voice = 0; voice < 3; ++voice)
            mix.tone(at(bar * 4), bar_length, base + 12 + scale_note(degree + 2 * voice, p.minor), 0.06, 3, 0.03);
        if (bar % 8 == 0 && full) mix.hat(at(bar * 4), 0.3, 4.0, rng);  // a crash on each phrase's first bar
        for (int beat = 0; beat < 4; ++beat) {
            const double b = bar * 4 + beat;
            mix.hat(at(b + 0.5), p.style == "house" ? 0.16 : 0.08, p.style == "house" ? 12.0 : 60.0, rng);
            if (p.style != "house") mix.hat(at(b), 0.07, 60.0, rng);
            // Intro bars stop here: they keep chords and hats but get no kick, snare or bass.
            if (!full) continue;
            const int root_note = base - 12 + scale_note(degree, p.minor);
            if (p.style == "house") {
                mix.kick(at(b), 0.7);
                if (beat == 1 || beat == 3) mix.snare(at(b), 0.3, rng);
                if (beat == 0) mix.tone(at(b), at(b + 0.45) - at(b), root_note, 0.25, 2, 0.005);
                // The bass plays between the kicks and stops at 0.95 of the beat, just before the
                // next one; on the third beat it moves up seven semitones, a fifth.
                mix.tone(at(b + 0.5), at(b + 0.95) - at(b + 0.5), root_note + (beat == 2 ? 7 : 0), 0.18, 2, 0.005);
            } else if (p.style == "rock" || p.style == "pop") {
                if (beat == 0 || beat == 2) mix.kick(at(b), 0.7);
                if (p.style == "rock" && beat == 1) mix.kick(at(b + 0.5), 0.5);
                if (beat == 1 || beat == 3) mix.snare(at(b), 0.45, rng);
                mix.tone(at(b), at(b + 0.9) - at(b), root_note + (beat == 2 ? 7 : 0), beat == 0 ? 0.25 : 0.15, 2, 0.005);
            } else {  // breaks: a syncopated kick, the snare on two and four
                if (beat == 0) mix.kick(at(b), 0.75);
                if (beat == 2) mix.kick(at(b + 0.5), 0.6);
                if (beat == 1 || beat == 3) mix.snare(at(b), 0.45, rng);
                if (beat == 0) mix.tone(at(b), at(b + 1.5) - at(b), root_note, 0.25, 2, 0.005);
            }
        }
    }
    // Squeezes the summed instruments smoothly into the range -1 to 1: a sum of 2.0 becomes
    // tanh(1.8), about 0.95.
    for (float& s : mix.samples()) s = static_cast<float>(std::tanh(s * 0.9));
    sorvana::test::write_wav(file, mix.samples(), 1, SR);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: grid_songs OUT_DIR [SEED]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 29u;
    std::filesystem::create_directories(out);
    // One generator serves both the piece parameters and the drum noise, so an added, removed or
    // reordered draw changes everything generated after it, later pieces included.
    std::mt19937 rng(seed);
    const char* styles[] = {"house", "rock", "pop", "breaks"};
    nlohmann::ordered_json labels = nlohmann::ordered_json::array();
    for (int i = 0; i < 40; ++i) {
        Piece p;
        char id[32];
        std::snprintf(id, sizeof id, "grid_%02d", i);
        p.id = id;
        p.style = styles[i % 4];
        // Tempo is drawn in whole hundredths, so 12345 becomes 123.45 bpm and the label has no
        // hidden digits.
        std::uniform_int_distribution<int> centi(p.style == "house" ? 11800 : 9000, p.style == "house" ? 13800 : 14000);
        p.bpm = centi(rng) / 100.0;
        p.lead_in = std::uniform_real_distribution<double>(0.0, 2.5)(rng);
        p.pickup_beats = std::uniform_int_distribution<int>(0, 3)(rng);
        p.intro_bars = (i % 5 == 0) ? 4 : 0;
        p.bars_per_chord = (i % 3 == 0) ? 2 : 1;
        p.bars = std::uniform_int_distribution<int>(32, 56)(rng);
        p.root = std::uniform_int_distribution<int>(0, 11)(rng);
        // Style follows i % 4, so this parity ties mode to style: house and pop come out major,
        // rock and breaks minor.
        p.minor = (i % 2) == 1;
        double first_downbeat = 0.0, seconds = 0.0;
        const auto file = out / (p.id + ".wav");
        render(p, file, first_downbeat, seconds, rng);
        labels.push_back({{"id", p.id},
                          {"file", file.filename().string()},
                          {"style", p.style},
                          {"bpm", p.bpm},
                          {"meter", 4},
                          {"first_downbeat", first_downbeat},
                          {"pickup_beats", p.pickup_beats},
                          {"intro_bars", p.intro_bars},
                          {"bars_per_chord", p.bars_per_chord},
                          {"seconds", seconds}});
    }
    std::ofstream(out / "grid_labels.json") << labels.dump(2) << '\n';
    return 0;
}
