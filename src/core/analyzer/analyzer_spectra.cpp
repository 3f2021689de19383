/*
 * Computes one windowed FFT per hop and shares the result among three accumulators. Every frame
 * adds a power column to the mel spectrogram, while even frames also supply magnitudes to the
 * energy and harmonic streams. After the loop each accumulator is finished once, and the mel
 * result becomes the onset envelopes.
 */
#include "core/analyzer/analyzer_spectra_internal.h"

#include "core/analyzer/analyzer_constants.h"
#include "core/analyzer/analyzer_key_candidates_internal.h"
#include "dsp/fft.h"
#include "dsp/hpss.h"
#include "dsp/mel.h"
#include "dsp/stft.h"

namespace sorvana::core::detail {

namespace {

constexpr int N_FFT = dsp::HarmonicStream::N_FFT;
constexpr std::size_t BINS = N_FFT / 2 + 1;
// Sharing rests on this: with twice the hop and the same FFT size, frame 6 here is frame 3 there.
static_assert(dsp::HarmonicStream::HOP == 2 * TEMPO_HOP_LENGTH && ENERGY_HOP == dsp::HarmonicStream::HOP &&
                  ENERGY_N_FFT == N_FFT,
              "the even tempo frames are the frames of the energy and of the harmonic separation");

}  // namespace

SharedSpectra shared_spectra(std::span<const float> y, int sr) {
    const std::size_t frames = dsp::frame_count(y.size(), TEMPO_HOP_LENGTH);
    dsp::MelAccumulator mel(sr, N_FFT, frames, 128, sr / 2.0);
    dsp::HarmonicStream harmonic(y.size(), HPSS_MARGIN);
    EnergySpectra energy(sr, harmonic.frames());

    const std::vector<float>& w = dsp::window_values(dsp::Window::hann, N_FFT);
    const dsp::RealFft fft(N_FFT);
    dsp::AlignedBuffer<float> frame(N_FFT);
    dsp::AlignedBuffer<std::complex<float>> odd(BINS);
    for (std::size_t t = 0; t < frames; ++t) {
        dsp::windowed_frame(y, t, TEMPO_HOP_LENGTH, w, frame.data());
        const bool shared = t % 2 == 0;
        // Even spectra go straight into the harmonic stream's own slot; odd ones need only scratch
        // space, overwritten each time.
        std::complex<float>* X = shared ? harmonic.next_spectrum() : odd.data();
        fft.forward(frame.data(), X);
        if (shared) {
            float* m = harmonic.next_magnitudes();
            dsp::powers_and_magnitudes(X, BINS, mel.next_power(), m);
            mel.commit();
            // Reads m, which is the harmonic stream's slot, before that stream commits it.
            energy.add(m);
            harmonic.commit();
        } else {
            dsp::powers(X, BINS, mel.next_power());
            mel.commit();
        }
    }

    SharedSpectra out;
    out.envelopes = envelopes_from_mel(mel.finish());
    out.energy = energy.finish(y);
    out.harmonic = harmonic.finish();
    return out;
}

}  // namespace sorvana::core::detail
