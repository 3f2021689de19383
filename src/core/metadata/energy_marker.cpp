// The energy marker in a shared field: what it replaces is kept twice (a private field of the
// file, so that any machine can restore it, and the record), and written back when the marker
// goes. One rule for the three tag families; each family only says how its fields are reached.
#include "core/metadata/tag_families.h"

#include <QRegularExpression>
#include <QString>

namespace sorvana::core {

using namespace detail;

namespace {

bool holds_marker(const std::vector<std::string>& values) {
    return !values.empty() && parse_energy_text(values.front(), true).has_value();
}

}  // namespace

void detail::settle_shared_field(const std::string& field, bool is_target, const std::string& marker,
                                 const SharedFieldAccess& access, ReplacedValues& replaced) {
    const std::vector<std::string> current = access.values();
    const auto stash = access.stash();
    if (holds_marker(current)) {
        // An earlier marker: what it replaced is in the stash, or at least in the record.
        std::optional<std::vector<std::string>> original = stash;
        if (!original) {
            const auto known = replaced.find(field);
            if (known != replaced.end()) original = known->second;
        }
        if (is_target) {
            if (original && !original->empty()) {
                if (!stash) access.set_stash(original);
                replaced[field] = *original;
            } else {
                replaced.erase(field);
            }
            access.set_values({marker});
        } else {
            access.set_values(original.value_or(std::vector<std::string>{}));
            if (stash) access.set_stash(std::nullopt);
            replaced.erase(field);
        }
        return;
    }
    // The user's own values (or none): a stash beside them belongs to an older state.
    if (stash) access.set_stash(std::nullopt);
    replaced.erase(field);
    if (!is_target) return;
    if (!current.empty()) {
        access.set_stash(current);
        replaced[field] = current;
    }
    access.set_values({marker});
}

std::pair<std::optional<std::string>, std::string> detail::split_comment_marker(const std::string& text) {
    static const QRegularExpression re(
        QStringLiteral("\\A(energy\\s*[:=]?\\s*(?:10|[1-9]))(?:\\s+-\\s+(.*))?\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    const auto match = re.match(QString::fromStdString(text));
    if (!match.hasMatch()) return {std::nullopt, text};
    return {match.captured(1).toStdString(), match.captured(2).toStdString()};
}

}  // namespace sorvana::core
