// Name signatures and the name, duration and combined scores of a relink.
#include "core/relink/relink_internal.h"

#include "core/metadata/quality.h"
#include "core/text/searchable_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace sorvana::core {

namespace fs = std::filesystem;

namespace {

// Removes, by index: 0 bracketed segments, 1 a number from 1 to 12 followed by a or b, 2 numbers
// from 60 to 249 with optional decimals, 3 the keywords. The order has to match `run` in
// relink_name_signature, and `which` is not checked, so it must be 0 to 3. The expressions are
// built once, on first use.
const QRegularExpression& pattern(int which) {
    constexpr auto opts = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\[[^\\]]*\\]"), opts),
        QRegularExpression(QStringLiteral("\\b(?:0?[1-9]|1[0-2])[ab]\\b"), opts),
        QRegularExpression(QStringLiteral("\\b(?:[6-9]\\d|1\\d{2}|2[0-4]\\d)(?:[.,]\\d+)?\\b"), opts),
        QRegularExpression(QStringLiteral("\\b(?:bpm|tempo|key|energy)\\b"), opts),
    };
    return patterns[which];
}

// Long texts are compared on their first characters only: the comparison is quadratic, and a
// signature is normally a few words.
constexpr std::size_t RATIO_LENGTH_LIMIT = 199;

}  // namespace

namespace detail {

// Sorting and removing duplicates is part of the contract: set_intersection needs sorted input,
// and the token counts assume distinct words. "la la land" gives "la" and "land"; an empty
// signature gives no tokens.
std::vector<std::string> signature_tokens(const std::string& signature) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < signature.size()) {
        std::size_t end = signature.find(' ', start);
        if (end == std::string::npos) end = signature.size();
        if (end > start) out.push_back(signature.substr(start, end - start));
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string join_tokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// The text "artist - title [remix] 8a 128 bpm" becomes "artist title". The result can be empty,
// for instance for "8a 128", and callers have to expect that. Its alphabet of a–z, 0–9 and single
// blanks is what lets RelinkIndex separate signatures by newlines.
std::string relink_name_signature(const fs::path& path) {
    QString text = searchable_text(QString::fromStdString(path_text(path.stem())));
    // Each pattern runs only where it can match: most names have no bracket, digit or keyword.
    const bool has_digit = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    const bool run[4] = {text.contains(u'['), has_digit, has_digit,
                         text.contains(u"bpm") || text.contains(u"tempo") || text.contains(u"key") || text.contains(u"energy")};
    for (int i = 0; i < 4; ++i) {
        // A match becomes a blank rather than nothing, so the words on either side do not grow
        // together. Brackets go first, while their content is still whole.
        if (run[i]) text.replace(pattern(i), QStringLiteral(" "));
    }
    std::string out;
    bool in_run = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (keep) {
            // The blank is written when a new run begins, not when one ends, so the result has no
            // blank at its start or end.
            if (!in_run && !out.empty()) out += ' ';
            out += static_cast<char>(u);
        }
        in_run = keep;
    }
    return out;
}

// For "abcd" and "bcde" the longest common block is "bcd", nothing is left to match on both sides
// of it, and the ratio is 2 × 3 / 8 = 0.75. Pending ranges sit on an explicit stack instead of
// recursion; their order does not matter because the matched lengths are simply added up.
double sequence_ratio(std::string_view a, std::string_view b) {
    a = a.substr(0, std::min(a.size(), RATIO_LENGTH_LIMIT));
    b = b.substr(0, std::min(b.size(), RATIO_LENGTH_LIMIT));
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    // Longest common block, the earliest in a then in b, then the same on both sides of it.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    std::size_t matched = 0;
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> stack{{0, a.size(), 0, b.size()}};
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        std::size_t best_i = r.alo, best_j = r.blo, best = 0;
        // Both rows are shared by all ranges, so what an earlier range left in this part has to be
        // cleared; otherwise blocks could seem to continue from outside the range.
        std::fill(prev.begin() + static_cast<long>(r.blo), prev.begin() + static_cast<long>(r.bhi) + 1, 0);
        for (std::size_t i = r.alo; i < r.ahi; ++i) {
            cur[r.blo] = 0;
            for (std::size_t j = r.blo; j < r.bhi; ++j) {
                // prev[j] is the length of the common block ending just before a[i] and b[j]; a
                // match extends it by one, a mismatch ends it.
                const int k = a[i] == b[j] ? prev[j] + 1 : 0;
                cur[j + 1] = k;
                // The strict comparison keeps the first block found among equally long ones, which
                // is the earliest in a, then in b.
                if (static_cast<std::size_t>(k) > best) {
                    best = static_cast<std::size_t>(k);
                    best_i = i + 1 - best;
                    best_j = j + 1 - best;
                }
            }
            std::swap(prev, cur);
        }
        if (best == 0) continue;
        matched += best;
        // A side is pushed only when both texts have characters left there; with one of them empty
        // nothing can match.
        if (r.alo < best_i && r.blo < best_j) stack.push_back({r.alo, best_i, r.blo, best_j});
        if (best_i + best < r.ahi && best_j + best < r.bhi) stack.push_back({best_i + best, r.ahi, best_j + best, r.bhi});
    }
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// Without a shared token or containment the score is 0, however similar the letters: "sunrise"
// against "sunrize" gives 0. RelinkIndex relies on this when it collects candidates by tokens and
// substrings alone, so a change to this rule needs a change to its pool as well.
double relink_signature_score(const std::string& m, const std::string& f) {
    if (m.empty() || f.empty()) return 0.0;
    if (m == f) return 1.0;
    if (m.find(f) != std::string::npos || f.find(m) != std::string::npos) return RELINK_SUBSTRING_SCORE;
    const auto M = signature_tokens(m), F = signature_tokens(f);
    std::vector<std::string> shared;
    std::set_intersection(M.begin(), M.end(), F.begin(), F.end(), std::back_inserter(shared));
    const std::size_t common = shared.size();
    if (common == 0) return 0.0;
    const std::size_t all = M.size() + F.size() - common;
    const double coverage = static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, std::min(M.size(), F.size())));
    const double overlap = static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, all));
    const double tokens = RELINK_COVERAGE_WEIGHT * coverage + RELINK_OVERLAP_WEIGHT * overlap;
    // The best of three views counts. The second ratio compares the words in sorted order, so
    // swapping artist and title does not lower it.
    return std::max({sequence_ratio(m, f), sequence_ratio(join_tokens(M), join_tokens(F)), tokens});
}

double relink_name_score(const fs::path& missing_path, const fs::path& candidate) {
    return relink_signature_score(relink_name_signature(missing_path), relink_name_signature(candidate));
}

std::optional<double> relink_duration_score(std::optional<double> record_seconds, std::optional<double> candidate_seconds) {
    // The negated comparison also rejects a NaN record duration. Nothing is returned instead of 0
    // because combined_relink_score would treat 0 as a mismatch.
    if (!record_seconds || !candidate_seconds || !(*record_seconds > 0.0) || !std::isfinite(*candidate_seconds)) {
        return std::nullopt;
    }
    const double d = std::abs(*record_seconds - *candidate_seconds);
    // A 200 s record allows max(2, 5) = 5 s, so a file of 202 s scores 1 − 2/5 = 0.6. A 60 s
    // record would get 1.5 s and is raised to 2 s.
    const double tolerance = std::max(RELINK_MIN_DURATION_TOLERANCE, RELINK_RELATIVE_DURATION_TOLERANCE * *record_seconds);
    return std::clamp(1.0 - d / tolerance, 0.0, 1.0);
}

double combined_relink_score(double name_score, std::optional<double> duration_score) {
    // An unknown duration leaves the name score whole rather than scaling it down. A name of 0.8
    // stays 0.8, against 0.576 with a clearly different duration and 0.856 with an equal one.
    if (!duration_score) return name_score;
    return RELINK_NAME_WEIGHT * name_score + RELINK_DURATION_WEIGHT * *duration_score;
}

}  // namespace detail

std::optional<double> probe_duration(const fs::path& path) {
    const AudioQuality quality = read_audio_quality(path);
    // A duration of zero or less is reported as unknown, so it does not count against the file.
    if (quality.duration && *quality.duration > 0.0) return quality.duration;
    return std::nullopt;
}

double relink_confidence(const TrackResult& result, const fs::path& candidate, const DurationReader& read_duration) {
    const double name = detail::relink_name_score(result.path, candidate);
    std::optional<double> duration;
    // The reader is called only when the record has a duration to compare with. Unlike
    // RelinkIndex, nothing is remembered here: each call reads the file again.
    if (result.duration && *result.duration > 0.0) {
        duration = detail::relink_duration_score(result.duration, read_duration(candidate));
    }
    return detail::combined_relink_score(name, duration);
}

}  // namespace sorvana::core
