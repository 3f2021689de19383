/*
 * Encodes a file's bytes from before a write as copies out of the file after it plus stored
 * chunks, and reads that encoding back. compute_delta goes through the old bytes from the front,
 * trying a few known shifts and, in long unmatched stretches, the Anchors index; what stays
 * unmatched is cut by chunk_lengths and handed to the store. replay_delta and written_ranges parse
 * the same operations in separate loops, so a change to the encoding has to reach both. Positions
 * in the old file are not stored: encoder and parsers count them up from the operation lengths.
 */
#include "core/journal/file_delta_internal.h"
#include "core/journal/journal_format_internal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

namespace sorvana::core::journal::detail {

namespace {

// Counts equal leading bytes in three strides. With the first difference at byte 5003, one block
// of 4096 and 113 words reach 5000, and the byte loop adds the last three. The words go through
// memcpy because neither pointer need be aligned.
std::size_t shared_length(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    while (i + 4096 <= n && std::memcmp(a + i, b + i, 4096) == 0) i += 4096;
    while (i + 8 <= n) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The gear table of the content-defined cuts: fixed, so that equal bytes cut equally in every run.
const std::array<std::uint64_t, 256>& gear() {
    // The C++ standard fixes the output of mt19937_64 for a seed, so the table is the same on
    // every platform. Replay does not depend on it, as it follows stored chunk indices and not
    // cuts.
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> t{};
        std::mt19937_64 gen(0x5A0C1A11u);
        for (auto& v : t) v = gen();
        return t;
    }();
    return table;
}

constexpr std::uint64_t CUT_MASK = (1u << 13) - 1;  // about one cut per 8 KiB

}  // namespace

// Between the two bounds, cuts where the low 13 bits of a rolling hash are zero, so that equal
// covers behind different text can fall into equal chunks. The lengths add up to the input's size
// and an empty input gives none. The last chunk may be shorter than MIN_CHUNK: a cut at 2500 in a
// run of 3000 leaves one of 500.
std::vector<std::size_t> chunk_lengths(std::string_view bytes) {
    std::vector<std::size_t> out;
    const auto& g = gear();
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t left = bytes.size() - start;
        if (left <= MIN_CHUNK) {
            out.push_back(left);
            break;
        }
        std::uint64_t h = 0;
        std::size_t len = MIN_CHUNK;
        const std::size_t limit = std::min(left, MAX_CHUNK);
        // Warms the hash with the 64 bytes before the first allowed cut. A step shifts it left by
        // one, so a byte has left the 64-bit value after 64 steps and the chunk's earlier bytes
        // have no say. MIN_CHUNK must not drop below 64, or this index would start before the
        // chunk.
        for (std::size_t i = start + MIN_CHUNK - 64; i < start + MIN_CHUNK; ++i)
            h = (h << 1) + g[static_cast<unsigned char>(bytes[i])];
        while (len < limit && (h & CUT_MASK) != 0) {
            h = (h << 1) + g[static_cast<unsigned char>(bytes[start + len])];
            ++len;
        }
        out.push_back(len);
        start += len;
    }
    return out;
}

namespace {

// Where the bytes of `after` sit, sampled: the hash of the window at every ANCHOR_STEP-th offset.
// A run of `before` that no known shift matches is looked up window by window, so that a part
// moved by another amount (a tag removed in front of the audio and another behind it) is found.
class Anchors {
public:
    // As long as MIN_SHARED_RUN, so a window that is found is by itself enough for a copy.
    static constexpr std::size_t WINDOW = 32;
    static constexpr std::size_t STEP = 4096;

    // 10 MiB of `after` gives only 2560 entries, yet a moved run of 4127 bytes or more holds a
    // whole sampled window wherever it starts. Only a view is kept, so the bytes of `after` must
    // outlive the object.
    explicit Anchors(std::string_view after) : after_(after) {
        for (std::size_t at = 0; at + WINDOW <= after.size(); at += STEP) {
            const std::uint64_t h = hash(after.substr(at, WINDOW));
            index_.emplace(h, at);
            filter_[bit(h) >> 6] |= 1ull << (bit(h) & 63);
        }
    }
    static std::uint64_t hash(std::string_view w) {
        std::uint64_t h = 0;
        for (const char c : w) h = h * BASE + static_cast<unsigned char>(c);
        return h;
    }
    // Takes off the leaving byte's share, its value times BASE^31, moves the rest up one power and
    // adds the new byte. Unsigned wraparound keeps this equal to hash() of the moved window, which
    // the lookup relies on.
    static std::uint64_t roll(std::uint64_t h, char out, char in) {
        return (h - static_cast<unsigned char>(out) * top()) * BASE + static_cast<unsigned char>(in);
    }
    // The offset in `after` of a window equal to `window` with this hash, if indexed.
    std::optional<std::size_t> find(std::uint64_t h, std::string_view window) const {
        // Most windows of a long run are in no index: one bit says so without a table lookup.
        if (!(filter_[bit(h) >> 6] >> (bit(h) & 63) & 1)) return std::nullopt;
        // Different windows can share a hash, so the bytes themselves decide.
        const auto [first, last] = index_.equal_range(h);
        for (auto it = first; it != last; ++it)
            if (after_.substr(it->second, WINDOW) == window) return it->second;
        return std::nullopt;
    }

private:
    static constexpr std::uint64_t BASE = 1099511628211ull;
    static std::uint64_t top() {
        static const std::uint64_t value = [] {
            std::uint64_t v = 1;
            for (std::size_t i = 1; i < WINDOW; ++i) v *= BASE;
            return v;
        }();
        return value;
    }
    static std::size_t bit(std::uint64_t h) { return static_cast<std::size_t>(h >> 40) & (FILTER_BITS - 1); }
    static constexpr std::size_t FILTER_BITS = 1 << 18;
    std::string_view after_;
    std::unordered_multimap<std::uint64_t, std::size_t> index_;
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(FILTER_BITS / 64);
};

// Literal bytes looked through before the anchors are built: tags shorter than this never pay for them.
constexpr std::size_t ANCHOR_AFTER = 256;
constexpr std::size_t MAX_SHIFTS = 8;

}  // namespace

// Takes the longest run under the known shifts at the current position. Say `before` is 100 tag
// bytes and 900 of audio, `after` 300 other tag bytes and the same audio: `grown` is 200, the
// first 100 bytes become a literal, and at position 100 a copy of 900 with shift 200 reads from
// offset 300.
std::string compute_delta(std::string_view before, std::string_view after, const ChunkStore& store) {
    Writer w;
    const std::size_t nb = before.size(), na = after.size();
    const std::int64_t grown = static_cast<std::int64_t>(na) - static_cast<std::int64_t>(nb);
    // A tag rewritten in place leaves the rest where it was; a tag that grew or shrank in front
    // of the audio moves the rest by the difference. Other shifts are found through the anchors.
    std::vector<std::int64_t> shifts = {grown};
    if (grown != 0) shifts.push_back(0);
    std::optional<Anchors> anchors;
    std::uint64_t rolling = 0;
    std::size_t rolled_at = SIZE_MAX;  // position whose window `rolling` hashes
    std::size_t pos = 0, literal_start = 0;
    // Writes a literal: its length with the low bit clear, the chunk count, then the indices.
    // Nothing is written for an empty run, as when one copy starts where the last ended.
    const auto flush_literal = [&](std::size_t end) {
        if (end <= literal_start) return;
        const std::string_view run = before.substr(literal_start, end - literal_start);
        const std::vector<std::size_t> lengths = chunk_lengths(run);
        w.varint(static_cast<std::uint64_t>(run.size()) << 1);
        w.varint(lengths.size());
        std::size_t at = 0;
        for (const std::size_t n : lengths) {
            w.varint(store(run.substr(at, n)));
            at += n;
        }
    };
    while (pos < nb) {
        std::size_t best = 0;
        std::int64_t best_shift = 0;
        for (const std::int64_t s : shifts) {
            const std::int64_t at = static_cast<std::int64_t>(pos) + s;
            if (at < 0 || static_cast<std::size_t>(at) >= na || before[pos] != after[static_cast<std::size_t>(at)])
                continue;
            const std::size_t n = shared_length(before.data() + pos, after.data() + at,
                                                std::min(nb - pos, na - static_cast<std::size_t>(at)));
            if (n > best) {
                best = n;
                best_shift = s;
            }
        }
        if (best < MIN_SHARED_RUN) {
            if (pos - literal_start >= ANCHOR_AFTER && pos + Anchors::WINDOW <= nb) {
                if (!anchors) anchors.emplace(after);
                const std::string_view window = before.substr(pos, Anchors::WINDOW);
                // Rolling is valid only from the position just before; after a copy or a step back
                // the window is hashed afresh.
                rolling = rolled_at + 1 == pos ? Anchors::roll(rolling, before[pos - 1], before[pos + Anchors::WINDOW - 1])
                                               : Anchors::hash(window);
                rolled_at = pos;
                if (const auto found = anchors->find(rolling, window)) {
                    const std::int64_t s = static_cast<std::int64_t>(*found) - static_cast<std::int64_t>(pos);
                    if (std::find(shifts.begin(), shifts.end(), s) == shifts.end()) {
                        // New shifts go in front and the last in the list makes room. With `grown`
                        // and 0 to start with, six finds fill the list, the seventh drops 0 and
                        // the eighth `grown`; a dropped shift can be found again through the
                        // anchors.
                        if (shifts.size() >= MAX_SHIFTS) shifts.pop_back();
                        shifts.insert(shifts.begin(), s);
                        // The shared run may begin before the sampled window.
                        std::size_t at = *found;
                        while (pos > literal_start && at > 0 && before[pos - 1] == after[at - 1]) {
                            --pos;
                            --at;
                        }
                        continue;  // matched at once under the new shift
                    }
                }
            }
            ++pos;
            continue;
        }
        // The pending literal has to go out before the copy, since replay yields the old file in
        // the order of the operations.
        flush_literal(pos);
        w.varint((static_cast<std::uint64_t>(best) << 1) | 1);
        w.svarint(best_shift);
        pos += best;
        literal_start = pos;
    }
    flush_literal(nb);
    return std::move(w.text());
}

// Checks as it goes, so the callbacks may have received part of the file before a FormatError;
// output should count only once this returns. A chunk is measured before it is handed on, so
// `literal` never gets more than the run's length.
void replay_delta(std::string_view ops, const ChunkLookup& chunk,
                  const std::function<void(std::uint64_t, std::uint64_t)>& copy,
                  const std::function<void(std::string_view)>& literal) {
    Reader r(ops);
    std::uint64_t pos = 0;
    while (!r.at_end()) {
        const std::uint64_t tag = r.varint();
        const std::uint64_t length = tag >> 1;
        if (tag & 1) {
            const std::int64_t shift = r.svarint();
            const std::int64_t at = static_cast<std::int64_t>(pos) + shift;
            if (at < 0) throw FormatError("copy before the start of the file");
            copy(static_cast<std::uint64_t>(at), length);
        } else {
            const std::uint64_t count = r.varint();
            std::uint64_t total = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::string_view bytes = chunk(static_cast<std::uint32_t>(r.varint()));
                total += bytes.size();
                if (total > length) throw FormatError("stored bytes longer than their run");
                literal(bytes);
            }
            if (total != length) throw FormatError("stored bytes shorter than their run");
        }
        pos += length;
    }
}

// Steps over chunk indices without looking them up, so the ranges can be had without the stored
// chunks.
std::vector<std::pair<std::uint64_t, std::uint64_t>> written_ranges(std::string_view ops, std::uint64_t after_size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copied;
    Reader r(ops);
    std::uint64_t pos = 0;
    while (!r.at_end()) {
        const std::uint64_t tag = r.varint();
        const std::uint64_t length = tag >> 1;
        if (tag & 1) {
            const std::int64_t at = static_cast<std::int64_t>(pos) + r.svarint();
            if (at < 0) throw FormatError("copy before the start of the file");
            copied.emplace_back(static_cast<std::uint64_t>(at), length);
        } else {
            const std::uint64_t count = r.varint();
            for (std::uint64_t i = 0; i < count; ++i) r.varint();
        }
        pos += length;
    }
    // Copies come in the order of the old file and may overlap or change places in the new one, so
    // they are sorted before the gaps are swept up. With a size of 1000 and copies (500, 200) and
    // (100, 300), the gaps are (0, 100), (400, 100) and (700, 300).
    std::sort(copied.begin(), copied.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    std::uint64_t at = 0;
    for (const auto& [start, length] : copied) {
        if (start > at) out.emplace_back(at, std::min(start, after_size) - at);
        at = std::max(at, std::min(start + length, after_size));
    }
    if (at < after_size) out.emplace_back(at, after_size - at);
    return out;
}

std::string written_digest(std::uint64_t size, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                           const std::function<std::string_view(std::uint64_t, std::uint64_t)>& read) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    unsigned char size_bytes[8];
    // The size is laid out low byte first by hand, so the digest does not depend on the machine's
    // byte order.
    for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    EVP_DigestUpdate(ctx.get(), size_bytes, sizeof size_bytes);
    for (const auto& [offset, length] : ranges) {
        for (std::uint64_t done = 0; done < length;) {
            const std::string_view bytes = read(offset + done, length - done);
            if (bytes.empty()) throw FormatError("the file is shorter than its ranges");
            EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
            done += bytes.size();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    return std::string(reinterpret_cast<const char*>(digest), n);
}

// Runs a full replay that only counts, so the delta is checked on the way. A chunk used twice
// counts twice.
DeltaSummary summarize_delta(std::string_view ops, const ChunkLookup& chunk) {
    DeltaSummary out;
    replay_delta(
        ops, chunk, [&](std::uint64_t, std::uint64_t length) { out.before_size += length; },
        [&](std::string_view bytes) {
            out.before_size += bytes.size();
            out.stored_bytes += bytes.size();
        });
    return out;
}

}  // namespace sorvana::core::journal::detail
