// A reference pipeline for the speed comparison, not part of the product: tempo and key of one file
// with Debian's Queen Mary DSP library, the way its tempo tracker and key detector are usually
// driven. Decodes with libsndfile (WAV, FLAC, MP3 …), mixes to mono at the file's own rate,
// then: complex spectral difference onset function (hop 512 at 44.1 kHz), TempoTrackV2 beat
// period and beats, and the chromagram key detector over the same signal (first 6 minutes, as
// the analysis reads). Prints one line: tempo, key number and the beat count.
//   qm_peer FILE
#include <qm-dsp/dsp/keydetection/GetKeyMode.h>
#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

std::vector<double> decode_mono(const char* path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) return {};
    rate = info.samplerate;
    // The same span the analysis reads.
    const sf_count_t wanted = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(360.0 * rate));
    std::vector<float> interleaved(static_cast<std::size_t>(wanted) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), wanted);
    sf_close(file);
    std::vector<double> mono(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
        mono[i] = sum / static_cast<double>(channels);
    }
    return mono;
}

double tempo_of(const std::vector<double>& y, int rate, std::size_t& beat_count) {
    // Step of about 11.6 ms, as the tempo tracker's plugin chooses it.
    const unsigned step = static_cast<unsigned>(std::lround(rate / 86.1328125));
    DFConfig config{};
    config.stepSize = step;
    config.frameLength = 2 * step;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3.0;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1;
    config.whiteningFloor = -1;
    DetectionFunction df(config);
    std::vector<double> frame(config.frameLength);
    std::vector<double> onset;
    for (std::size_t start = 0; start + config.frameLength <= y.size(); start += step) {
        std::copy_n(y.begin() + static_cast<std::ptrdiff_t>(start), config.frameLength, frame.begin());
        onset.push_back(df.processTimeDomain(frame.data()));
    }
    // The plugin drops the first two values (start-up transients of the detection function).
    std::vector<double> trimmed(onset.begin() + std::min<std::size_t>(2, onset.size()), onset.end());
    std::vector<double> periods(trimmed.size()), tempi, beats;
    TempoTrackV2 tracker(static_cast<float>(rate), step);
    tracker.calculateBeatPeriod(trimmed, periods, tempi);
    tracker.calculateBeats(trimmed, periods, beats);
    beat_count = beats.size();
    if (tempi.empty()) return 0.0;
    std::sort(tempi.begin(), tempi.end());
    return tempi[tempi.size() / 2];
}

int key_of(const std::vector<double>& y, int rate) {
    GetKeyMode detector(rate, 440.0f, 10, 10);
    const std::size_t block = detector.getBlockSize();
    const std::size_t hop = detector.getHopSize();
    std::vector<double> buffer(block, 0.0);
    int key = 0;
    for (std::size_t start = 0; start < y.size(); start += hop) {
        const std::size_t n = std::min(block, y.size() - start);
        std::copy_n(y.begin() + static_cast<std::ptrdiff_t>(start), n, buffer.begin());
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), 0.0);
        key = detector.process(buffer.data());
    }
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm_peer FILE\n");
        return 2;
    }
    int rate = 0;
    const std::vector<double> y = decode_mono(argv[1], rate);
    if (y.empty()) {
        std::fprintf(stderr, "qm_peer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::size_t beats = 0;
    const double bpm = tempo_of(y, rate, beats);
    const int key = key_of(y, rate);
    std::printf("bpm=%.2f key=%d beats=%zu\n", bpm, key, beats);
    return 0;
}
