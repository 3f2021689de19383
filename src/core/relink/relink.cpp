// The relink index and matcher. Exact signatures are looked up; otherwise only candidates
// sharing a token or a substring with the record's signature can score above 0, and a cheap
// upper bound skips the character comparison for those that cannot reach the best eight.
#include "core/relink/relink_internal.h"

#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>
#include <unordered_set>

namespace sorvana::core {

namespace fs = std::filesystem;
using detail::relink_name_signature;

namespace {

// The bound is only an upper bound while both sides cut their text at the same length. This value
// therefore has to equal RATIO_LENGTH_LIMIT, which sequence_ratio applies; with different cuts,
// match could drop a candidate whose real ratio would have qualified.
constexpr std::size_t RATIO_LIMIT = 199;  // as the sequence ratio compares

// Longest common subsequence of a (at most 64 characters, as bit masks per character) and b,
// bit-parallel: the matched characters of the sequence ratio never exceed it, so 2 × LCS / total
// bounds the ratio from above at a fraction of its cost.
struct LcsPattern {
    // One mask per byte value: bit i is set when a[i] is that byte. For "aba" the mask of 'a' is
    // 101 and that of 'b' is 010 in binary.
    std::array<std::uint64_t, 256> masks{};
    std::size_t length = 0;
    bool usable = false;

    explicit LcsPattern(std::string_view a) {
        a = a.substr(0, std::min(a.size(), RATIO_LIMIT));
        length = a.size();
        // Each character of a needs its own bit of a 64-bit word. For longer texts no masks are
        // built and ratio_bound answers 1.0, so nothing is dropped on its account and the full
        // comparison decides.
        usable = length <= 64;
        if (!usable) return;
        for (std::size_t i = 0; i < a.size(); ++i) masks[static_cast<unsigned char>(a[i])] |= std::uint64_t{1} << i;
    }
    // Upper bound of sequence_ratio(a, b).
    double ratio_bound(std::string_view b) const {
        b = b.substr(0, std::min(b.size(), RATIO_LIMIT));
        const std::size_t total = length + b.size();
        // Two empty texts give 1.0, the value sequence_ratio returns for them.
        if (total == 0) return 1.0;
        if (!usable) return 1.0;
        // A cleared bit in v marks a position of a where the common subsequence grew by one, so
        // all bits start set. For a = "ab" and b = "b", u is binary 10, the addition carries out
        // of the word, the subtraction clears bit 1, and the OR leaves just that bit cleared: LCS
        // 1, bound 2 × 1 / 3 ≈ 0.67.
        std::uint64_t v = ~std::uint64_t{0};
        for (const char c : b) {
            const std::uint64_t u = v & masks[static_cast<unsigned char>(c)];
            v = (v + u) | (v - u);
        }
        // Bits above the pattern's length must not be counted. Length 64 is handled apart because
        // shifting a 64-bit value by 64 is undefined in C++.
        const std::uint64_t used = length == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << length) - 1);
        const auto lcs = static_cast<std::size_t>(std::popcount(~v & used));
        return 2.0 * static_cast<double>(lcs) / static_cast<double>(total);
    }
};

// Used by match only to order equal scores, so the outcome does not depend on letter case or,
// unless the folded names are equal too, on the order of the candidates.
std::string folded_file_name(const fs::path& path) {
    return QString::fromStdString(path_text(path.filename())).toCaseFolded().toStdString();
}

// Neither name nor duration can lift a candidate whose name scores below this to the
// acceptance threshold: 0.72 × n + 0.28 < 0.70.
constexpr double MIN_ACCEPTABLE_NAME =
    (RELINK_ACCEPT_THRESHOLD - RELINK_DURATION_WEIGHT) / RELINK_NAME_WEIGHT;
// A runner-up only matters when it comes within the ambiguity margin of an acceptable best.
constexpr double MIN_RELEVANT_NAME =
    (RELINK_ACCEPT_THRESHOLD - RELINK_AMBIGUITY_MARGIN - RELINK_DURATION_WEIGHT) / RELINK_NAME_WEIGHT;

}  // namespace

// Candidates are addressed by their position in `candidates`; by_signature, postings, sig_offsets
// and seen all use that number as id. Entries are therefore never erased or reordered after
// construction: a matched file just has its `available` flag cleared, and readers of the lookup
// tables have to check that flag.
struct RelinkIndex::Data {
    struct Candidate {
        fs::path path;
        std::string signature;
        std::string orderless;  // distinct tokens, sorted, joined by blanks
        std::vector<std::uint32_t> token_ids;  // sorted
        std::string folded_name;
        bool available = true;
        bool duration_read = false;
        std::optional<double> duration;
    };
    std::vector<Candidate> candidates;
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_signature;
    std::unordered_map<std::string, std::uint32_t> token_ids;
    // Indexed by token id: the candidates whose signature has that token, each listed once because
    // signature_tokens removes duplicates.
    std::vector<std::vector<std::uint32_t>> postings;
    std::string all_signatures;          // "\n" + sig + "\n" + sig …, for substring search
    std::vector<std::size_t> sig_offsets;  // where each candidate's signature starts in it
    std::vector<std::uint32_t> seen;     // visit stamps, one per candidate
    std::uint32_t stamp = 0;
    std::size_t reads = 0;
    std::size_t available_count = 0;

    // The flag is set before the reader runs, so an unreadable file is asked for once as well, and
    // its empty result is kept for later records and later calls of match. `reads` counts
    // attempts, including those that gave no duration.
    std::optional<double> duration_of(std::uint32_t id, const DurationReader& read) {
        Candidate& c = candidates[id];
        if (!c.duration_read) {
            c.duration_read = true;
            ++reads;
            c.duration = read(c.path);
        }
        return c.duration;
    }
};

RelinkIndex::RelinkIndex(std::vector<fs::path> candidates, const std::vector<fs::path>& taken_paths)
    : d_(std::make_unique<Data>()) {
    std::unordered_set<std::string> taken;
    for (const auto& p : taken_paths) taken.insert(path_text(p));
    d_->candidates.reserve(candidates.size());
    d_->all_signatures = "\n";
    for (auto& path : candidates) {
        // The comparison is on exact path text, so both lists must be resolved the same way; a
        // differently spelled path to the same file would not be recognised as taken.
        if (taken.count(path_text(path))) continue;
        Data::Candidate c;
        c.signature = relink_name_signature(path);
        const auto tokens = detail::signature_tokens(c.signature);
        c.orderless = detail::join_tokens(tokens);
        for (const auto& t : tokens) {
            // A new token gets the current size of postings as its id, and the matching empty list
            // is appended only on insertion. This keeps token ids and positions in postings in
            // step.
            auto [it, inserted] = d_->token_ids.try_emplace(t, static_cast<std::uint32_t>(d_->postings.size()));
            if (inserted) d_->postings.emplace_back();
            c.token_ids.push_back(it->second);
        }
        std::sort(c.token_ids.begin(), c.token_ids.end());
        c.folded_name = folded_file_name(path);
        // The path is moved from here on, so the signature and the folded name have to be derived
        // from it first.
        c.path = std::move(path);
        // The id is the position the candidate will get from the push_back at the end of this
        // pass; nothing may be added to `candidates` in between.
        const auto id = static_cast<std::uint32_t>(d_->candidates.size());
        for (const auto t : c.token_ids) d_->postings[t].push_back(id);
        // A candidate with an empty signature still counts as available but enters neither this
        // map nor any posting, so it never reaches the pool. That matters because an empty string
        // is contained in every signature and would otherwise score as a substring.
        if (!c.signature.empty()) d_->by_signature[c.signature].push_back(id);
        d_->sig_offsets.push_back(d_->all_signatures.size());
        d_->all_signatures += c.signature;
        d_->all_signatures += '\n';
        d_->candidates.push_back(std::move(c));
    }
    // Stamp 0 means "not visited"; match raises the stamp before it compares, so the first record
    // already works with 1.
    d_->seen.assign(d_->candidates.size(), 0);
    d_->available_count = d_->candidates.size();
}

RelinkIndex::~RelinkIndex() = default;

std::size_t RelinkIndex::available() const { return d_->available_count; }
std::size_t RelinkIndex::duration_reads() const { return d_->reads; }

// Works greedily in the order of `missing`: a file taken by an earlier record is gone for later
// ones, even if it would suit them better. Each record passes from exact lookup to candidate pool,
// name ranking, durations and acceptance, and any stage may leave it unmatched. Availability and
// durations read persist in the index between calls.
RelinkMatches RelinkIndex::match(const std::vector<TrackResult>& missing, const DurationReader& read_duration) {
    Data& d = *d_;
    RelinkMatches matches;
    struct Ranked {
        double score;
        std::uint32_t id;
    };
    // Higher score first, then folded name, then id. The id makes this a total order, so equal
    // scores give the same ranking each time.
    auto ranks_before = [&d](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        const auto& na = d.candidates[a.id].folded_name;
        const auto& nb = d.candidates[b.id].folded_name;
        return na != nb ? na < nb : a.id < b.id;
    };
    auto take = [&](const TrackResult& record, std::uint32_t id) {
        d.candidates[id].available = false;
        --d.available_count;
        matches[path_text(record.path)] = d.candidates[id].path;
    };

    for (const TrackResult& record : missing) {
        const std::string m = relink_name_signature(record.path);
        // A name made up only of removed parts, such as a key and a tempo, leaves nothing to
        // compare.
        if (m.empty()) continue;

        // A single file with exactly this signature is taken without further scoring.
        if (const auto it = d.by_signature.find(m); it != d.by_signature.end()) {
            std::optional<std::uint32_t> only;
            std::size_t count = 0;
            for (const auto id : it->second) {
                // The count rises for available files only, since && stops at a taken one. Two or
                // more available files with this signature fall through to full scoring, where
                // their durations can tell them apart.
                if (d.candidates[id].available && ++count == 1) only = id;
            }
            if (count == 1) {
                take(record, *only);
                continue;
            }
        }

        // Everything that can score above 0: shared tokens, and signatures containing one another.
        if (++d.stamp == 0) {
            std::fill(d.seen.begin(), d.seen.end(), 0);
            d.stamp = 1;
        }
        std::vector<std::uint32_t> pool;
        auto consider = [&](std::uint32_t id) {
            if (d.seen[id] == d.stamp || !d.candidates[id].available) return;
            d.seen[id] = d.stamp;
            pool.push_back(id);
        };
        const auto m_tokens = detail::signature_tokens(m);
        std::vector<std::uint32_t> m_token_ids;
        for (const auto& t : m_tokens) {
            if (const auto it = d.token_ids.find(t); it != d.token_ids.end()) {
                // Tokens that no candidate has get no id, but they still count in m_tokens.size(),
                // which coverage and overlap use below.
                m_token_ids.push_back(it->second);
                for (const auto id : d.postings[it->second]) consider(id);
            }
        }
        std::sort(m_token_ids.begin(), m_token_ids.end());
        // Finds signatures that contain m. Signatures hold only a–z, 0–9 and blanks, so a hit
        // cannot run across the newline between two of them.
        for (std::size_t pos = d.all_signatures.find(m); pos != std::string::npos; pos = d.all_signatures.find(m, pos + 1)) {
            // The owner is the last signature starting at or before the hit. For "abc" and "de"
            // the text is "\nabc\nde\n" with offsets 1 and 5; a hit at 5 makes upper_bound return
            // the end, position 2, hence id 1.
            const auto at = std::upper_bound(d.sig_offsets.begin(), d.sig_offsets.end(), pos);
            consider(static_cast<std::uint32_t>(at - d.sig_offsets.begin() - 1));
        }
        // The opposite direction: signatures contained in m, found by looking up each substring of
        // m as a whole signature.
        for (std::size_t a = 0; a < m.size(); ++a) {
            for (std::size_t len = 1; a + len <= m.size(); ++len) {
                if (const auto it = d.by_signature.find(m.substr(a, len)); it != d.by_signature.end()) {
                    for (const auto id : it->second) consider(id);
                }
            }
        }

        // The best names. A candidate whose name cannot reach MIN_RELEVANT_NAME, or the eighth
        // best once eight are known, is dropped on its bound before the character comparison.
        const std::string m_orderless = detail::join_tokens(m_tokens);
        const LcsPattern m_pattern(m), m_orderless_pattern(m_orderless);
        std::vector<Ranked> best;
        for (const auto id : pool) {
            const auto& c = d.candidates[id];
            double score;
            if (c.signature == m) {
                score = 1.0;
            } else if (c.signature.find(m) != std::string::npos || m.find(c.signature) != std::string::npos) {
                score = RELINK_SUBSTRING_SCORE;
            } else {
                std::size_t common = 0;
                // Merge of two sorted id lists. Both are sorted by id, not by text, so the same
                // token meets itself.
                for (std::size_t i = 0, j = 0; i < m_token_ids.size() && j < c.token_ids.size();) {
                    if (m_token_ids[i] == c.token_ids[j]) ++common, ++i, ++j;
                    else if (m_token_ids[i] < c.token_ids[j]) ++i;
                    else ++j;
                }
                if (common == 0) continue;
                const std::size_t all = m_tokens.size() + c.token_ids.size() - common;
                const double coverage = static_cast<double>(common) /
                                        static_cast<double>(std::max<std::size_t>(1, std::min(m_tokens.size(), c.token_ids.size())));
                const double overlap = static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, all));
                // For "sun rise mix" and "sun rise edit", 2 tokens are shared out of 4 different
                // ones: coverage 2/3, overlap 0.5, score 0.52 + 0.11 = 0.63.
                score = RELINK_COVERAGE_WEIGHT * coverage + RELINK_OVERLAP_WEIGHT * overlap;
                const double floor = best.size() < RELINK_DURATION_CANDIDATES ? MIN_RELEVANT_NAME
                                                                              : std::max(MIN_RELEVANT_NAME, best.back().score);
                const double sequence_bound = m_pattern.ratio_bound(c.signature);
                const double orderless_bound = m_orderless_pattern.ratio_bound(c.orderless);
                // Strictly below the floor only: a candidate equal to the eighth can still win its
                // place by folded name.
                if (std::max({score, sequence_bound, orderless_bound}) < floor) continue;
                // The costly ratio runs only where its bound exceeds the score so far; otherwise
                // it could not raise the maximum. The result equals what relink_signature_score
                // gives, and the two have to be kept in agreement.
                if (sequence_bound > score) score = std::max(score, detail::sequence_ratio(m, c.signature));
                if (orderless_bound > score) score = std::max(score, detail::sequence_ratio(m_orderless, c.orderless));
            }
            if (score < MIN_RELEVANT_NAME) continue;
            const Ranked r{score, id};
            if (best.size() == RELINK_DURATION_CANDIDATES && !ranks_before(r, best.back())) continue;
            best.insert(std::upper_bound(best.begin(), best.end(), r, ranks_before), r);
            if (best.size() > RELINK_DURATION_CANDIDATES) best.pop_back();
        }
        if (best.empty() || best.front().score < MIN_ACCEPTABLE_NAME) continue;

        // Durations in name order, only while an unread one could still change the outcome: a
        // name n gives a combined score between 0.72 × n and 0.72 × n + 0.28 whatever is read.
        const bool has_duration = record.duration && *record.duration > 0.0;
        std::vector<Ranked> scored;
        for (std::size_t k = 0; k < best.size(); ++k) {
            if (has_duration && !scored.empty()) {
                std::vector<Ranked> known = scored;
                std::stable_sort(known.begin(), known.end(), ranks_before);
                const double top = known.front().score;
                const double second = known.size() > 1 ? known[1].score : 0.0;
                const double highest_unread = RELINK_NAME_WEIGHT * best[k].score + RELINK_DURATION_WEIGHT;
                // Stops when unread files can neither win nor change the verdict: the top is
                // accepted without a margin, is out of their reach by more than the margin, is
                // already ambiguous, or is too low anyway. With a top of 1.0 and a next name of
                // 0.9, the most that name can reach is 0.648 + 0.28 = 0.928, so its file is not
                // read.
                const bool settled = highest_unread < top &&
                                     (top >= RELINK_SUBSTRING_SCORE || highest_unread < top - RELINK_AMBIGUITY_MARGIN ||
                                      top - second < RELINK_AMBIGUITY_MARGIN || top < RELINK_ACCEPT_THRESHOLD);
                if (settled) break;
            }
            std::optional<double> duration_score;
            if (has_duration) duration_score = detail::relink_duration_score(record.duration, d.duration_of(best[k].id, read_duration));
            scored.push_back({detail::combined_relink_score(best[k].score, duration_score), best[k].id});
        }
        std::stable_sort(scored.begin(), scored.end(), ranks_before);
        best = std::move(scored);
        const double top = best.front().score;
        const double second = best.size() > 1 ? best[1].score : 0.0;
        if (top < RELINK_ACCEPT_THRESHOLD) continue;
        // From 0.97 upwards a close runner-up does not block the match. Two files with the same
        // signature as the record and no known durations both score 1.0, and the first by folded
        // name is taken.
        if (top < RELINK_SUBSTRING_SCORE && top - second < RELINK_AMBIGUITY_MARGIN) continue;
        take(record, best.front().id);
    }
    return matches;
}

// Resolves the paths because RelinkIndex compares their text with candidates that are already
// resolved. Records whose file is gone, or whose existence check fails, reserve nothing.
std::vector<fs::path> relink_taken_paths(const std::vector<TrackResult>& records, const std::vector<TrackResult>& missing) {
    std::unordered_set<std::string> missing_keys;
    for (const auto& r : missing) missing_keys.insert(path_text(r.path));
    std::vector<fs::path> out;
    for (const auto& r : records) {
        if (missing_keys.count(path_text(r.path))) continue;
        std::error_code ec;
        if (!fs::exists(r.path, ec)) continue;
        fs::path resolved = fs::weakly_canonical(fs::absolute(r.path, ec), ec);
        // If resolving fails, the path as stored is used, so the file is still reported as taken.
        out.push_back(ec ? r.path : resolved);
    }
    return out;
}

// The index lives for this call only, so durations read here are not kept for a later relink.
RelinkMatches find_relink_matches(const std::vector<TrackResult>& missing, const std::vector<fs::path>& candidates,
                                  const std::vector<fs::path>& taken_paths, const DurationReader& read_duration) {
    RelinkIndex index(candidates, taken_paths);
    return index.match(missing, read_duration);
}

}  // namespace sorvana::core
