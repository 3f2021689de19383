// Not part of the analyzer's API: internal steps, declared for the analyzer's own units and tests.
// Steps of the energy rating: the one spectral pass shared by
// the rating and the timeline, and the score-to-rating rule. Pure functions; any thread.
#pragma once

#include "core/analyzer/analyzer_energy.h"
#include "dsp/matrix.h"

#include <cstddef>

#include <span>
#include <vector>

namespace sorvana::core::detail {

// The energy's STFT and RMS frames.
inline constexpr int ENERGY_N_FFT = 2048;
inline constexpr int ENERGY_HOP = 512;

// Per-frame measurements of one STFT pass (n_fft 2048, hop 512, magnitude) and one RMS pass.
struct EnergyFrames {
    std::vector<float> rms;          // frame 2048, hop 512
    std::vector<float> centroid;     // Hz, per STFT frame
    std::vector<float> flatness;     // per STFT frame
    std::vector<double> power_total; // sum of S^2 over all bins
    std::vector<double> power_low;   // bins below 250 Hz
    std::vector<double> power_high;  // bins above 4000 Hz
    std::vector<double> flux;        // distance of consecutive sum-normalised frames (frames - 1)
};

// The spectral part of EnergyFrames (all but rms) from the n_fft 2048, hop 512 magnitude spectra
// given frame by frame, for a caller that computes that STFT anyway.
class EnergySpectra {
public:
    EnergySpectra(int sr, std::size_t frames);
    // The next frame's 1025 magnitudes (as dsp::magnitudes gives them).
    void add(const float* magnitudes);
    // With the frame RMS of y, the signal whose spectra were added.
    EnergyFrames finish(std::span<const float> y);

private:
    static constexpr std::size_t BLOCK = 64;
    void flush();

    int sr_;
    std::size_t bins_ = 0;
    std::size_t low_end_ = 0;     // bins [0, low_end_) lie below 250 Hz
    std::size_t high_start_ = 0;  // bins [high_start_, bins_) lie above 4000 Hz
    EnergyFrames out_;
    dsp::Matrix block_;  // bins x BLOCK, the frames gathered so far
    std::size_t count_ = 0;
    std::vector<double> previous_;  // the last frame's sum-normalised magnitudes
    bool have_previous_ = false;
    std::vector<double> total_, low_, high_, magnitude_sum_, norm_, sq_, normalised_;
};

// Streams the STFT in frame blocks, so the spectrogram is never held whole.
EnergyFrames energy_frames(std::span<const float> y, int sr);

EnergyRating energy_from_frames(const EnergyFrames& frames, std::size_t n_samples, int sr, double bpm,
                                 std::span<const float> onset_envelope);

std::vector<EnergyTimelineEntry> timeline_from_frames(const EnergyFrames& frames, int sr,
                                                       std::span<const float> onset_envelope,
                                                       double window_seconds = 30.0);

std::vector<EnergyTimelineEntry> dynamic_energy_timeline(std::span<const float> y, int sr,
                                                         std::span<const float> onset_envelope,
                                                         double window_seconds = 30.0);

// Rounds half to even, then limits to 1 .. 10 (6.5 -> 6, 7.5 -> 8, 0.4 -> 1, 11.8 -> 10).
int energy_rating_from_score(double score);

}  // namespace sorvana::core::detail
