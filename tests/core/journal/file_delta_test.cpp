// The byte delta behind every content entry: it rebuilds the old bytes exactly and stores little
// more than the bytes that differ, however the audio moved (tags grown in front, removed on both
// sides of it, pages renumbered).
#include "core/journal/file_delta_internal.h"
#include "core/journal/journal_format_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace sorvana::core::journal::detail {
namespace {

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// Every 4096 bytes the eight bytes of a page header change (a renumbered Ogg stream).
std::string renumbered(std::string audio) {
    for (std::size_t at = 0; at + 8 <= audio.size(); at += 4096) audio.replace(at, 8, noise(8, static_cast<unsigned>(at)));
    return audio;
}

TEST(FileDelta, RebuildsTheOldBytesAndStoresLittleMoreThanTheirDifference) {
    const std::string audio = noise(3 << 20, 1), cover = noise(100'000, 2);
    struct Case {
        const char* name;
        std::string before, after;
        std::size_t differing;  // bytes of `before` that really differ
    };
    const std::vector<Case> cases = {
        {"a tag grown in front", "ID3" + noise(900, 3) + audio, "ID3" + noise(1500, 4) + cover + audio, 900},
        {"a tag at the end", "RIFF" + audio + noise(800, 5), "RIFF" + audio + noise(200, 6) + cover, 800},
        {"tags in front of and behind the audio removed", "HDR" + noise(2000, 7) + audio + cover + noise(300, 8),
         "HDR" + audio, 2000 + cover.size() + 300},
        {"pages renumbered after a grown comment", noise(500, 9) + audio, noise(900, 10) + renumbered(audio),
         500 + (audio.size() / 4096 + 1) * 8},
        {"nothing shared", noise(5000, 11), noise(4000, 12), 5000},
        {"empty before", "", audio, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> chunks;
        const std::string ops = compute_delta(c.before, c.after, [&](std::string_view bytes) {
            chunks.emplace_back(bytes);
            return static_cast<std::uint32_t>(chunks.size() - 1);
        });
        const ChunkLookup lookup = [&](std::uint32_t i) -> std::string_view { return chunks.at(i); };
        std::string rebuilt;
        replay_delta(
            ops, lookup, [&](std::uint64_t offset, std::uint64_t length) { rebuilt += c.after.substr(offset, length); },
            [&](std::string_view bytes) { rebuilt += bytes; });
        EXPECT_TRUE(rebuilt == c.before) << "rebuilt " << rebuilt.size() << " of " << c.before.size() << " bytes";
        std::size_t stored = ops.size();
        for (const auto& chunk : chunks) stored += chunk.size();
        EXPECT_LE(stored, 2 * c.differing + 1024) << "stored " << stored;
        // What the write itself put into the file: every byte of `after` that no copy takes.
        std::uint64_t written = 0;
        for (const auto& [offset, length] : written_ranges(ops, c.after.size())) written += length;
        EXPECT_LE(written, c.after.size() - std::min(c.after.size(), c.before.size() - c.differing) + 1024);
    }
}

TEST(FileDelta, ARepeatedRunCutsIntoTheSameChunksWhereverItStands) {
    const std::string cover = noise(200'000, 3);
    const auto cut = [&](const std::string& run) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (const std::size_t n : chunk_lengths(run)) {
            out.push_back(run.substr(at, n));
            at += n;
        }
        return out;
    };
    const auto a = cut(noise(777, 4) + cover), b = cut(noise(5000, 5) + cover);
    std::size_t shared = 0;
    for (const auto& chunk : a) shared += std::count(b.begin(), b.end(), chunk) ? chunk.size() : 0;
    EXPECT_GT(shared, cover.size() - 2 * MAX_CHUNK);
    for (const auto& chunk : a) EXPECT_LE(chunk.size(), MAX_CHUNK);
}

}  // namespace
}  // namespace sorvana::core::journal::detail
