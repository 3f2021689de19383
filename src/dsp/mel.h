// Slaney-style mel filter bank (unit-area triangles) and the mel power spectrogram. The bank
// is cached per parameter set; pure functions, any thread.
#pragma once

#include "dsp/matrix.h"

#include <cstddef>
#include <memory>
#include <span>

namespace sorvana::dsp {

double hz_to_mel(double hz);   // Slaney scale: linear below 1 kHz, logarithmic above
double mel_to_hz(double mel);

// Dense bank: rows = n_mels bands, cols = n_fft/2 + 1 FFT bins. fmax < 0 means sr/2.
Matrix mel_filter_bank(int sr, int n_fft, int n_mels = 128, double fmin = 0.0, double fmax = -1.0);

// Mel power spectrogram of y (Hann, centred STFT, power 2): rows = n_mels, cols = 1 + N/hop.
Matrix melspectrogram(std::span<const float> y, int sr, int n_fft = 2048, int hop = 512, int n_mels = 128,
                      double fmax = -1.0);

// The same spectrogram fed with power spectra frame by frame, for a caller that computes the
// STFT anyway: for each of `frames` frames in order, write its n_fft/2 + 1 powers to
// next_power() and call commit(); finish() returns the rows = n_mels, cols = frames matrix.
class MelAccumulator {
public:
    MelAccumulator(int sr, int n_fft, std::size_t frames, int n_mels = 128, double fmax = -1.0);
    ~MelAccumulator();
    MelAccumulator(const MelAccumulator&) = delete;
    MelAccumulator& operator=(const MelAccumulator&) = delete;

    float* next_power();  // valid until commit()
    void commit();        // std::logic_error past the last frame
    Matrix finish();      // std::logic_error before every frame is in

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The same bank applied to a power spectrogram (rows = n_fft/2 + 1).
Matrix mel_from_power(const Matrix& S_power, int sr, int n_mels = 128, double fmin = 0.0, double fmax = -1.0);

}  // namespace sorvana::dsp
