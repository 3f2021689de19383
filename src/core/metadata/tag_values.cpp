// Reading values back out of tags: the first-text rule, the energy marker and stream figures.
// Pure functions; any thread.
#include "core/metadata/metadata_internal.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>

namespace sorvana::core {

namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when the byte there starts none.
size_t utf8_sequence_length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return len;
}

std::string scalar_text(const TagScalar& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    if (const auto* bytes = std::get_if<TagBytes>(&v)) return _decode_utf8_lossy(bytes->data);
    if (const auto* number = std::get_if<long long>(&v)) return std::to_string(*number);
    return {};
}

}  // namespace

std::string _decode_utf8_lossy(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            ++i;
            continue;
        }
        out.append(bytes, i, len);
        i += len;
    }
    return out;
}

std::string _trimmed(const std::string& text) { return QString::fromUtf8(text).trimmed().toStdString(); }

std::string _lower_extension(const std::filesystem::path& path) {
    const auto ext = path.extension().u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(ext.data()), static_cast<qsizetype>(ext.size()))
        .toLower()
        .toStdString();
}

std::string _frame_text(const TagValue& value) {
    std::string text;
    if (const auto* list = std::get_if<std::vector<TagScalar>>(&value)) {
        if (!list->empty()) text = scalar_text(list->front());
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (const auto* b = std::get_if<TagBytes>(&value)) {
        text = _decode_utf8_lossy(b->data);
    } else if (const auto* n = std::get_if<long long>(&value)) {
        text = std::to_string(*n);
    }
    return _trimmed(text);
}

std::optional<int> _parse_energy_text(const TagValue& value, bool require_marker) {
    static const QRegularExpression optional_word(
        QStringLiteral("\\A(?:energy\\s*[:=]?\\s*)?(10|[1-9])\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression marker(
        QStringLiteral("\\Aenergy\\s*[:=]?\\s*(10|[1-9])\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto match = (require_marker ? marker : optional_word).match(QString::fromStdString(_frame_text(value)));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

std::optional<double> _info_number(const StreamFigures& info, const std::string& name, bool integer) {
    const auto it = info.find(name);
    if (it == info.end() || !std::isfinite(it->second)) return std::nullopt;
    return integer ? std::trunc(it->second) : it->second;
}

}  // namespace sorvana::core
