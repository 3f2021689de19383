// Reading values back out of tags: the first-text rule, the energy marker and stream figures.
// Pure functions; any thread.
#include "core/metadata/metadata_internal.h"
#include "core/text/path_text.h"
#include "core/text/plain_text.h"
#include "core/text/utf8.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>

namespace sorvana::core {

using namespace detail;

namespace {

std::string scalar_text(const TagScalar& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    if (const auto* bytes = std::get_if<TagBytes>(&v)) return valid_utf8(bytes->data);
    if (const auto* number = std::get_if<long long>(&v)) return std::to_string(*number);
    return {};
}

}  // namespace

std::string detail::frame_text(const TagValue& value) {
    std::string text;
    if (const auto* list = std::get_if<std::vector<TagScalar>>(&value)) {
        if (!list->empty()) text = scalar_text(list->front());
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (const auto* b = std::get_if<TagBytes>(&value)) {
        text = valid_utf8(b->data);
    } else if (const auto* n = std::get_if<long long>(&value)) {
        text = std::to_string(*n);
    }
    return trimmed(text);
}

std::optional<int> detail::parse_energy_text(const TagValue& value, bool require_marker) {
    static const QRegularExpression optional_word(
        QStringLiteral("\\A(?:energy\\s*[:=]?\\s*)?(10|[1-9])\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression marker(
        QStringLiteral("\\Aenergy\\s*[:=]?\\s*(10|[1-9])\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto match = (require_marker ? marker : optional_word).match(QString::fromStdString(frame_text(value)));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

std::optional<double> detail::info_number(const StreamFigures& info, const std::string& name, bool integer) {
    const auto it = info.find(name);
    if (it == info.end() || !std::isfinite(it->second)) return std::nullopt;
    return integer ? std::trunc(it->second) : it->second;
}

}  // namespace sorvana::core
