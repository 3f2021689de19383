// The technical facts of one audio file (codec, bit rate, sample rate…) and the texts the
// table shows for them. Built on a probe thread, then owned by the GUI thread.
#pragma once

#include "core/models/state_text.h"

#include <optional>
#include <string>

namespace sorvana::core {

struct AudioQuality {
    std::string codec;
    std::optional<long long> bitrate;  // bits per second
    std::optional<long long> sample_rate;
    std::optional<long long> bit_depth;
    std::optional<long long> channels;
    std::optional<double> duration;  // seconds, as the container states it
    bool lossless = false;
    QualityState state = QualityState::Pending;
    std::string error;

    // Normalises only here: non-positive numbers become absent, a pending record with data becomes valid.
    static AudioQuality make(std::string codec = {}, std::optional<long long> bitrate = {},
                             std::optional<long long> sample_rate = {}, std::optional<long long> bit_depth = {},
                             std::optional<long long> channels = {}, std::optional<double> duration = {},
                             bool lossless = false, QualityState state = QualityState::Pending,
                             std::string error = {});
    // The same rule applied to a record read field by field.
    AudioQuality normalised() const;

    bool low_quality() const;
    bool high_quality() const;
    QualityLevel quality_status() const;
    std::string label() const;
    std::string indicator() const;
    std::string summary() const;
    std::string tooltip() const;

    bool operator==(const AudioQuality&) const = default;
};

// Bit rate in kbps as shown: halves to even, never below 1.
long long shown_kbps(long long bitrate);
// 44100 -> "44.1", 48000 -> "48".
std::string khz_text(long long sample_rate);

}  // namespace sorvana::core
