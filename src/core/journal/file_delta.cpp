#include "core/journal/file_delta_internal.h"
#include "core/journal/journal_format_internal.h"

#include <array>
#include <cstring>
#include <random>

namespace sorvana::core::journal::detail {

namespace {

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

std::string compute_delta(std::string_view before, std::string_view after, const ChunkStore& store) {
    Writer w;
    const std::size_t nb = before.size(), na = after.size();
    const std::int64_t grown = static_cast<std::int64_t>(na) - static_cast<std::int64_t>(nb);
    // A tag rewritten in place leaves the rest where it was; a tag that grew or shrank in front
    // of the audio moves the rest by the difference. Those two shifts cover the containers we write.
    const std::int64_t shifts[2] = {grown, 0};
    std::size_t pos = 0, literal_start = 0;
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
            if (grown == 0) break;
        }
        if (best < MIN_SHARED_RUN) {
            ++pos;
            continue;
        }
        flush_literal(pos);
        w.varint((static_cast<std::uint64_t>(best) << 1) | 1);
        w.svarint(best_shift);
        pos += best;
        literal_start = pos;
    }
    flush_literal(nb);
    return std::move(w.text());
}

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
