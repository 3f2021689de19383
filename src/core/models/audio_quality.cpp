#include "core/models/audio_quality.h"

#include "dsp/rounding.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace sorvana::core {

namespace {
std::optional<long long> positive(std::optional<long long> v) {
    if (v && *v <= 0) return std::nullopt;
    return v;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string kbps_text(long long bitrate) { return std::to_string(shown_kbps(bitrate)) + " kbps"; }

// 44100 -> "44 100": thousands separated by a space.
std::string grouped(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count && count % 3 == 0) out.insert(out.begin(), ' ');
        out.insert(out.begin(), *it);
        ++count;
    }
    return n < 0 ? "-" + out : out;
}
}  // namespace

AudioQuality AudioQuality::make(std::string codec, std::optional<long long> bitrate,
                                std::optional<long long> sample_rate, std::optional<long long> bit_depth,
                                std::optional<long long> channels, std::optional<double> duration, bool lossless,
                                QualityState state, std::string error) {
    AudioQuality q;
    q.codec = std::move(codec);
    q.bitrate = bitrate;
    q.sample_rate = sample_rate;
    q.bit_depth = bit_depth;
    q.channels = channels;
    q.duration = duration;
    q.lossless = lossless;
    q.state = state;
    q.error = std::move(error);
    return q.normalised();
}

AudioQuality AudioQuality::normalised() const {
    AudioQuality q = *this;
    q.bitrate = positive(bitrate);
    q.sample_rate = positive(sample_rate);
    q.bit_depth = positive(bit_depth);
    q.channels = positive(channels);
    if (duration && *duration < 0) q.duration.reset();
    if (q.state == QualityState::Pending && (q.bitrate || q.sample_rate || q.lossless)) q.state = QualityState::Valid;
    return q;
}

long long shown_kbps(long long bitrate) {
    long long k = dsp::round_to_int(static_cast<double>(bitrate) / 1000.0);
    return k < 1 ? 1 : k;
}

std::string khz_text(long long sample_rate) {
    // to_chars, unlike printf, keeps the "." when the process runs under a comma-decimal locale.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(sample_rate) / 1000.0,
                           std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

bool AudioQuality::low_quality() const {
    return state == QualityState::Valid && !lossless && bitrate && *bitrate < 320000;
}

bool AudioQuality::high_quality() const {
    return state == QualityState::Valid && (lossless || (bitrate && *bitrate >= 320000));
}

QualityLevel AudioQuality::quality_status() const {
    if (low_quality()) return QualityLevel::Low;
    if (high_quality()) return QualityLevel::Good;
    return QualityLevel::Unknown;
}

std::string AudioQuality::label() const {
    if (quality_status() == QualityLevel::Unknown) return "";
    if (lossless) return "LOSSLESS";
    if (!bitrate) return "";
    return (low_quality() ? "⚠ " : "") + kbps_text(*bitrate);
}

std::string AudioQuality::indicator() const { return quality_status() == QualityLevel::Unknown ? "" : "●"; }

std::string AudioQuality::summary() const {
    if (state == QualityState::Pending) return "Đang quét Quality";
    if (quality_status() == QualityLevel::Unknown) return "Unknown Quality";
    if (lossless) {
        std::vector<std::string> details{codec.empty() ? "Lossless" : codec};
        if (bit_depth || sample_rate) {
            std::vector<std::string> fmt;
            if (bit_depth) fmt.push_back(std::to_string(*bit_depth) + "-bit");
            if (sample_rate) fmt.push_back(khz_text(*sample_rate) + " kHz");
            details.push_back(join(fmt, " / "));
        }
        return "Lossless • " + join(details, " • ");
    }
    if (low_quality()) return "Low Quality • " + kbps_text(*bitrate);
    if (high_quality()) return "Good Quality • " + kbps_text(*bitrate);
    return "Unknown Quality";
}

std::string AudioQuality::tooltip() const {
    std::vector<std::string> lines;
    if (!codec.empty()) lines.push_back("Codec: " + codec);
    if (bitrate) lines.push_back("Bitrate: " + kbps_text(*bitrate));
    if (sample_rate) lines.push_back("Sample rate: " + grouped(*sample_rate) + " Hz");
    if (bit_depth) lines.push_back("Bit depth: " + std::to_string(*bit_depth) + "-bit");
    if (channels) lines.push_back("Channels: " + std::to_string(*channels));
    if (duration) {
        long long whole = static_cast<long long>(*duration);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
        lines.push_back(std::string("Duration: ") + buf);
    }
    if (lossless) {
        lines.insert(lines.begin(), "LOSSLESS — không áp dụng ngưỡng 320 kbps");
    } else if (low_quality()) {
        lines.insert(lines.begin(), "Bitrate dưới 320 kbps — nên kiểm tra chất lượng file");
    } else if (high_quality()) {
        lines.insert(lines.begin(), "Bitrate từ 320 kbps — chất lượng tốt");
    }
    if (state == QualityState::Pending) {
        lines.insert(lines.begin(), "SORVANA đang đọc thông số kỹ thuật của file.");
    } else if (state == QualityState::Error) {
        lines.insert(lines.begin(), error.empty() ? "Không thể đọc thông số kỹ thuật của file." : error);
    } else if (state == QualityState::Unknown) {
        lines.insert(lines.begin(), "File đã quét nhưng container không cung cấp đủ thông tin.");
    }
    if (lines.empty()) return summary();
    return summary() + "\n" + join(lines, "\n");
}

}  // namespace sorvana::core
