// Planning FFTW from several threads at once used to crash; every operation must also give the
// same bits whatever the thread.
#include "dsp/beat_track.h"
#include "dsp/db.h"
#include "dsp/features.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace sorvana::dsp {
namespace {

struct Features {
    Matrix mel_db;
    std::vector<float> env, env2, rms_v, centroid, flatness, harmonic;
    std::vector<int> onsets;
    BeatTrack beats;
    std::vector<Matrix> odd_sizes;
    bool operator==(const Features&) const = default;
};

Features compute(const std::vector<float>& y) {
    Features f;
    f.mel_db = melspectrogram(y, 22050, 2048, 256, 128, 11025.0);
    power_to_db_inplace(f.mel_db);
    f.env = onset_strength(f.mel_db, 256);
    f.env2 = onset_strength_columns(f.mel_db, 2, 512);
    f.onsets = onset_detect(f.env2, 22050, 512);
    f.beats = beat_track(f.env, 22050, 256, std::nullopt);
    const Matrix S = stft_magnitude(y, 2048, 512);
    f.rms_v = rms(y, 2048, 512);
    f.centroid = spectral_centroid(S, 22050);
    f.flatness = spectral_flatness(S);
    f.harmonic = istft(stft(y, 2048, 512), 2048, 512, y.size());
    // Sizes no other test plans, so their plans are created here, concurrently.
    for (int n : {1000, 1536, 3001, 4410}) f.odd_sizes.push_back(stft_power(y, n, n / 4));
    return f;
}

TEST(ThreadsTest, ConcurrentRunsMatchASingleRunBitForBit) {
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.0f, 0.05f);
    std::vector<float> y(22050 * 12);
    for (std::size_t n = 0; n < y.size(); ++n)
        y[n] = g(rng) * (n % 11025 < 600 ? 8.0f : 1.0f) + 0.1f * float(std::sin(0.0627 * double(n)));
    std::vector<Features> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = compute(y); });
    for (auto& t : threads) t.join();
    const Features single = compute(y);
    EXPECT_FALSE(single.beats.beats.empty());
    for (const auto& r : results) EXPECT_TRUE(r == single);
}

}  // namespace
}  // namespace sorvana::dsp
