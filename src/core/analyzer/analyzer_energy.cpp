// Energy rating: loudness, rhythm activity, transients, brightness, bass weight, tempo and section
// contrast combined into one transparent score, and the relative per-30 s energy curve.
#include "core/analyzer/analyzer_energy.h"

#include "core/analyzer/analyzer_energy_internal.h"
#include "dsp/array_math.h"
#include "dsp/features.h"
#include "dsp/fft.h"
#include "dsp/onset.h"
#include "dsp/rounding.h"
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>

namespace sorvana::core::detail {

namespace {


double clip(double x, double lo, double hi) { return dsp::clip(x, lo, hi); }

double decibels(double amplitude) { return 20.0 * std::log10(amplitude); }

double percentile_or_zero(std::span<const float> values, double q) {
    return values.empty() ? 0.0 : dsp::percentile(values, q);
}

// Consecutive, non-overlapping blocks of `size` frames out of `count`; a last block shorter
// than 4 frames is dropped.
std::vector<std::pair<std::size_t, std::size_t>> frame_blocks(std::size_t count, std::size_t size) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t start = 0; start < count; start += size) {
        std::size_t end = std::min(count, start + size);
        if (end - start >= 4) blocks.emplace_back(start, end);
    }
    return blocks;
}

std::size_t block_frames(double seconds, int sr) {
    return static_cast<std::size_t>(std::max<long long>(8, dsp::round_to_int(seconds * sr / ENERGY_HOP)));
}

}  // namespace

EnergySpectra::EnergySpectra(int sr, std::size_t frames) : sr_(sr) {
    const std::vector<double> freqs = dsp::fft_frequencies(sr, ENERGY_N_FFT);
    bins_ = freqs.size();
    while (low_end_ < bins_ && freqs[low_end_] < 250.0) ++low_end_;
    high_start_ = bins_;
    while (high_start_ > 0 && freqs[high_start_ - 1] > 4000.0) --high_start_;
    for (auto* v : {&out_.centroid, &out_.flatness}) v->reserve(frames);
    for (auto* v : {&out_.power_total, &out_.power_low, &out_.power_high, &out_.flux}) v->reserve(frames);
    previous_.assign(bins_, 0.0);
    // Every element is written before use, so the block's storage is reused without clearing.
    block_.rows = bins_;
    block_.cols = BLOCK;
    block_.data.resize(bins_ * BLOCK);
}

void EnergySpectra::add(const float* magnitudes) {
    for (std::size_t k = 0; k < bins_; ++k) block_(k, count_) = magnitudes[k];
    if (++count_ == BLOCK) flush();
}

// Per-frame sums are taken bin by bin for all frames of a block at once (each frame's sum still
// runs over its bins in ascending order), so the work is across frames, not one long chain of
// additions per frame.
void EnergySpectra::flush() {
    const std::size_t count = count_;
    if (count == 0) return;
    if (count < BLOCK) {
        // A last, shorter block: the frame-wise features want exactly its columns.
        dsp::Matrix part(bins_, count);
        for (std::size_t k = 0; k < bins_; ++k) std::copy_n(block_.row(k), count, part.row(k));
        block_ = std::move(part);
    }
    for (auto* v : {&total_, &low_, &high_, &magnitude_sum_, &sq_}) v->assign(count, 0.0);
    norm_.resize(count);
    normalised_.resize(count + 1);
    for (std::size_t k = 0; k < bins_; ++k) {
        const float* row = block_.row(k);
        for (std::size_t j = 0; j < count; ++j) {
            total_[j] += static_cast<double>(row[j]) * row[j];
            magnitude_sum_[j] += row[j];
        }
        if (k < low_end_) {
            for (std::size_t j = 0; j < count; ++j) low_[j] += static_cast<double>(row[j]) * row[j];
        }
        if (k >= high_start_) {
            for (std::size_t j = 0; j < count; ++j) high_[j] += static_cast<double>(row[j]) * row[j];
        }
    }
    for (std::size_t j = 0; j < count; ++j) norm_[j] = std::max(magnitude_sum_[j], 1e-12);
    // Flux: squared differences of consecutive sum-normalised frames, the block's first frame
    // against the previous block's last.
    for (std::size_t k = 0; k < bins_; ++k) {
        const float* row = block_.row(k);
        double* z = normalised_.data();  // z[0]: the frame before the block
        z[0] = previous_[k];
        for (std::size_t j = 0; j < count; ++j) z[j + 1] = static_cast<double>(row[j]) / norm_[j];
        for (std::size_t j = 0; j < count; ++j) sq_[j] += (z[j + 1] - z[j]) * (z[j + 1] - z[j]);
        previous_[k] = z[count];
    }
    for (std::size_t j = 0; j < count; ++j) {
        out_.power_total.push_back(total_[j]);
        out_.power_low.push_back(low_[j]);
        out_.power_high.push_back(high_[j]);
        if (have_previous_ || j > 0) out_.flux.push_back(std::sqrt(sq_[j]));
    }
    have_previous_ = true;
    const auto centroid = dsp::spectral_centroid(block_, sr_);
    const auto flatness = dsp::spectral_flatness(block_);
    out_.centroid.insert(out_.centroid.end(), centroid.begin(), centroid.end());
    out_.flatness.insert(out_.flatness.end(), flatness.begin(), flatness.end());
    count_ = 0;
}

EnergyFrames EnergySpectra::finish(std::span<const float> y) {
    flush();
    out_.rms = dsp::rms(y, ENERGY_N_FFT, ENERGY_HOP);
    return std::move(out_);
}

EnergyFrames energy_frames(std::span<const float> y, int sr) {
    EnergySpectra spectra(sr, dsp::frame_count(y.size(), ENERGY_HOP));
    std::vector<float> magnitudes(ENERGY_N_FFT / 2 + 1);
    dsp::stft_blocks(y, ENERGY_N_FFT, ENERGY_HOP, [&](std::size_t, std::size_t count, const std::complex<float>* s,
                                                      std::size_t stride) {
        for (std::size_t j = 0; j < count; ++j) {
            // |X| as the C library's hypotf computes it for finite values (in double, rounded
            // once to float).
            dsp::magnitudes(s + j * stride, magnitudes.size(), magnitudes.data());
            spectra.add(magnitudes.data());
        }
    });
    return spectra.finish(y);
}

int energy_rating_from_score(double score) {
    if (std::isnan(score)) return 1;
    const double limited = std::clamp(score, -1000.0, 1000.0);
    return static_cast<int>(std::clamp<long long>(dsp::round_to_int(limited), 1, 10));
}

EnergyRating energy_from_frames(const EnergyFrames& f, std::size_t n_samples, int sr, double bpm,
                                 std::span<const float> env) {
    // Levels.
    const double rms_db = decibels(std::max(f.rms.empty() ? 0.0 : dsp::median(f.rms), 1e-8));
    const double rms_p90_db = decibels(std::max(percentile_or_zero(f.rms, 90.0), 1e-8));
    std::vector<double> levels;
    levels.reserve(f.rms.size());
    for (float r : f.rms) levels.push_back(decibels(std::max(static_cast<double>(r), 1e-8)));
    const double dynamic_range =
        levels.empty() ? 0.0 : dsp::percentile(levels, 90.0) - dsp::percentile(levels, 20.0);

    // Spectrum shape.
    const double centroid = f.centroid.empty() ? 0.0 : dsp::median(f.centroid);
    const double flatness = f.flatness.empty() ? 0.0 : dsp::median(f.flatness);
    double total = 0.0, low = 0.0, high = 0.0;
    for (std::size_t i = 0; i < f.power_total.size(); ++i) {
        total += f.power_total[i];
        low += f.power_low[i];
        high += f.power_high[i];
    }
    total = std::max(total, 1e-12);
    const double bass_ratio = low / total;
    const double high_ratio = high / total;
    const double spectral_flux = f.flux.empty() ? 0.0 : dsp::percentile(f.flux, 75.0);

    // Rhythm.
    const double onset = percentile_or_zero(env, 75.0);
    const double onset_p95 = percentile_or_zero(env, 95.0);
    const std::size_t events = env.empty() ? 0 : dsp::onset_detect(env, sr, ENERGY_HOP).size();
    const double duration = std::max(static_cast<double>(n_samples) / sr, 1e-6);
    const double onset_density = static_cast<double>(events) / duration;

    // Section activity over 8 s blocks.
    const std::size_t c = std::min(f.rms.size(), env.size());
    std::vector<double> block_means;
    if (c > 0) {
        const double env_p90 = std::max(dsp::percentile(env.first(c), 90.0), 1e-9);
        std::vector<double> activity(c);
        for (std::size_t i = 0; i < c; ++i) {
            const double level_part = clip((levels[i] + 38.0) / 28.0, 0.0, 1.0);
            const double onset_part = clip(env[i] / env_p90, 0.0, 1.0);
            activity[i] = 0.45 * level_part + 0.55 * onset_part;
        }
        for (auto [start, end] : frame_blocks(c, block_frames(8.0, sr))) {
            block_means.push_back(dsp::mean(std::span<const double>(activity.data() + start, end - start)));
        }
    }
    double section_peak = 0.0, section_contrast = 0.0;
    if (!block_means.empty()) {
        section_peak = dsp::percentile(block_means, 85.0);
        const double floor = dsp::percentile(block_means, 20.0);
        section_contrast = clip((section_peak - floor) / 0.45, 0.0, 1.0);
    }

    // Normalised features.
    const double loudness = clip((rms_db + 38.0) / 28.0, 0.0, 1.0);
    const double drive = clip((rms_p90_db + 12.0) / 10.0, 0.0, 1.0);
    const double brightness = clip(centroid / 5000.0, 0.0, 1.0);
    const double activity = clip(onset / 3.5, 0.0, 1.0);
    const double transient = clip(spectral_flux / 0.42, 0.0, 1.0);
    const double motion_gate = clip(2.5 * activity + 2.0 * transient + 0.6 * brightness, 0.0, 1.0);
    const double rhythm_density = clip(onset_density / 3.5, 0.0, 1.0) * motion_gate;
    const double bass_activity = clip((bass_ratio - 0.35) / 0.55, 0.0, 1.0);
    const double dynamic = clip(dynamic_range / 16.0, 0.0, 1.0);
    const double tempo = clip((bpm - 70.0) / 110.0, 0.0, 1.0);
    const double speed_drive = clip((bpm - 135.0) / 10.0, 0.0, 1.0) * clip((centroid - 2400.0) / 600.0, 0.0, 1.0);
    const double sustained_lift = clip((rms_db + 11.0) / 2.0, 0.0, 1.0) * clip((onset - 0.6) / 0.4, 0.0, 1.0);
    const double quiet_low_drive =
        clip((-rms_db - 11.0) / 3.0, 0.0, 1.0) * clip((-rms_p90_db - 7.0) / 3.0, 0.0, 1.0);
    const double sustained_groove = clip((8.4 - onset_p95) / 1.2, 0.0, 1.0) * clip((onset - 0.25) / 0.35, 0.0, 1.0) *
                                    clip((centroid - 1000.0) / 1200.0, 0.0, 1.0);
    const double bright_drive = clip((high_ratio - 0.022) / 0.004, 0.0, 1.0);
    const double dense_bass = std::min(clip((bass_ratio - 0.8) / 0.04, 0.0, 1.0),
                                       clip((flatness - 0.004) / 0.004, 0.0, 1.0));
    const double arrangement_lift = std::max({sustained_groove, bright_drive, dense_bass});
    const double low_motion_penalty = clip((0.18 - onset) / 0.18, 0.0, 1.0) *
                                      clip((0.03 - spectral_flux) / 0.03, 0.0, 1.0) *
                                      clip((800.0 - centroid) / 650.0, 0.0, 1.0);

    const double combined = 0.14 * loudness + 0.13 * drive + 0.08 * brightness + 0.14 * activity +
                            0.13 * rhythm_density + 0.12 * transient + 0.1 * bass_activity + 0.07 * tempo +
                            0.06 * section_peak + 0.03 * dynamic;
    const double score = 1.25 + 9.0 * combined + 0.75 * speed_drive + 0.45 * sustained_lift -
                         0.65 * quiet_low_drive + 0.35 * arrangement_lift + 0.55 * section_contrast -
                         2.0 * low_motion_penalty;

    auto r = [](double v, int decimals) { return dsp::round_half_even(v, decimals); };
    EnergyRating out;
    out.energy = energy_rating_from_score(score);
    out.features = {
        {"energy_score", r(score, 3)},
        {"rms_db", r(rms_db, 3)},
        {"rms_p90_db", r(rms_p90_db, 3)},
        {"spectral_centroid", r(centroid, 3)},
        {"onset_activity", r(onset, 3)},
        {"onset_p95", r(onset_p95, 3)},
        {"bass_ratio", r(bass_ratio, 6)},
        {"high_ratio", r(high_ratio, 6)},
        {"spectral_flatness", r(flatness, 6)},
        {"dynamic_range_db", r(dynamic_range, 3)},
        {"onset_density", r(onset_density, 4)},
        {"spectral_flux", r(spectral_flux, 6)},
        {"rhythm_density", r(rhythm_density, 3)},
        {"transient", r(transient, 3)},
        {"bass_activity", r(bass_activity, 3)},
        {"section_peak", r(section_peak, 3)},
        {"section_contrast", r(section_contrast, 3)},
        {"speed_drive", r(speed_drive, 3)},
        {"sustained_lift", r(sustained_lift, 3)},
        {"quiet_low_drive", r(quiet_low_drive, 3)},
        {"arrangement_lift", r(arrangement_lift, 3)},
        {"motion_gate", r(motion_gate, 3)},
        {"low_motion_penalty", r(low_motion_penalty, 3)},
    };
    return out;
}

std::vector<EnergyTimelineEntry> timeline_from_frames(const EnergyFrames& f, int sr, std::span<const float> env,
                                                       double window_seconds) {
    const std::size_t frames = std::min({f.power_total.size(), f.rms.size(), env.size()});
    std::vector<EnergyTimelineEntry> out;
    if (frames == 0) return out;

    std::vector<double> high_density(frames), low_transient(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i) high_density[i] = f.power_high[i] / (f.power_total[i] + 1e-12);
    const double low_median =
        std::max(dsp::median(std::span<const double>(f.power_low.data(), frames)), 1e-12);
    for (std::size_t i = 1; i < frames; ++i) {
        low_transient[i] = std::abs(f.power_low[i] / low_median - f.power_low[i - 1] / low_median);
    }

    struct Raw {
        std::size_t start, end;
        double level, onset, low_transient, high_density;
    };
    std::vector<Raw> raw;
    for (auto [start, end] : frame_blocks(frames, block_frames(window_seconds, sr))) {
        const std::size_t n = end - start;
        raw.push_back(Raw{start, end,
                          decibels(std::max(dsp::median(std::span<const float>(f.rms.data() + start, n)), 1e-9)),
                          dsp::percentile(env.subspan(start, n), 75.0),
                          dsp::percentile(std::span<const double>(low_transient.data() + start, n), 75.0),
                          dsp::mean(std::span<const double>(high_density.data() + start, n))});
    }

    auto normalised = [&](double Raw::*field) {
        std::vector<double> values;
        for (const Raw& b : raw) values.push_back(b.*field);
        const double lo = dsp::percentile(values, 10.0);
        const double hi = dsp::percentile(values, 90.0);
        std::vector<double> out_values;
        for (double v : values) out_values.push_back(hi - lo <= 1e-9 ? 0.5 : clip((v - lo) / (hi - lo), 0.0, 1.0));
        return out_values;
    };
    if (raw.empty()) return out;
    const auto level = normalised(&Raw::level);
    const auto onset = normalised(&Raw::onset);
    const auto lt = normalised(&Raw::low_transient);
    const auto hd = normalised(&Raw::high_density);

    auto r = [](double v, int decimals) { return dsp::round_half_even(v, decimals); };
    for (std::size_t b = 0; b < raw.size(); ++b) {
        const double mix = 0.3 * level[b] + 0.25 * onset[b] + 0.3 * lt[b] + 0.15 * hd[b];
        EnergyTimelineEntry e;
        e.start_seconds = r(static_cast<double>(raw[b].start) * ENERGY_HOP / sr, 2);
        e.end_seconds = r(static_cast<double>(raw[b].end) * ENERGY_HOP / sr, 2);
        e.energy = energy_rating_from_score(1.0 + 9.0 * mix);
        e.rms_db = r(raw[b].level, 3);
        e.onset = r(raw[b].onset, 3);
        e.low_transient = r(raw[b].low_transient, 6);
        e.high_density = r(raw[b].high_density, 6);
        out.push_back(e);
    }
    return out;
}

std::vector<EnergyTimelineEntry> dynamic_energy_timeline(std::span<const float> y, int sr,
                                                          std::span<const float> onset_envelope,
                                                          double window_seconds) {
    return timeline_from_frames(energy_frames(y, sr), sr, onset_envelope, window_seconds);
}

}  // namespace sorvana::core::detail

namespace sorvana::core {

EnergyRating calculate_energy(std::span<const float> y, int sr, double bpm, std::span<const float> onset_envelope) {
    return detail::energy_from_frames(detail::energy_frames(y, sr), y.size(), sr, bpm, onset_envelope);
}

}  // namespace sorvana::core
