// Not the journal module's API: how a batch stores a file's content from before a write as a
// delta against the file after it. The bytes both share (the audio, however far a grown tag
// shifted it) become copy operations; only the bytes that differ are stored, cut into chunks at
// content-defined boundaries so that a cover repeated across a batch is stored once. Pure
// functions over byte views; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvana::core::journal::detail {

// Shortest run taken as shared; shorter runs are stored, as a copy operation costs a few bytes.
inline constexpr std::size_t MIN_SHARED_RUN = 32;
// Chunk bounds of the stored bytes (average about 8 KiB).
inline constexpr std::size_t MIN_CHUNK = 2 * 1024;
inline constexpr std::size_t MAX_CHUNK = 64 * 1024;

// Stores one chunk and returns its index in the batch (the same bytes may return an earlier index).
using ChunkStore = std::function<std::uint32_t(std::string_view bytes)>;
// The stored chunk of an index; raises FormatError for an unknown index.
using ChunkLookup = std::function<std::string_view(std::uint32_t index)>;

// The operations that rebuild `before` from `after`, encoded.
std::string compute_delta(std::string_view before, std::string_view after, const ChunkStore& store);

struct DeltaSummary {
    std::uint64_t before_size = 0;
    std::uint64_t stored_bytes = 0;  // bytes carried by chunks (before deduplication)
};
// Raises FormatError when the operations are malformed.
DeltaSummary summarize_delta(std::string_view ops, const ChunkLookup& chunk);

// Replays the operations: `copy(offset, length)` asks for bytes of the file after the write,
// `literal(bytes)` hands stored bytes, both in the order of the file before it.
void replay_delta(std::string_view ops, const ChunkLookup& chunk,
                  const std::function<void(std::uint64_t offset, std::uint64_t length)>& copy,
                  const std::function<void(std::string_view bytes)>& literal);

// The byte ranges (offset, length) of the file after the write that no copy operation takes
// from: the bytes the write itself put there (its tags). In offset order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> written_ranges(std::string_view ops, std::uint64_t after_size);

// The digest that tells whether a file is still the one a write left: SHA-256 of its size and
// of the bytes in `ranges`, read through `read(offset, length)`. The bytes a write kept (the
// audio) are left out: rebuilding the old tags around them keeps any change made to them since.
std::string written_digest(std::uint64_t size, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                           const std::function<std::string_view(std::uint64_t offset, std::uint64_t length)>& read);

// Content-defined cut points of a run of bytes: the lengths of its chunks.
std::vector<std::size_t> chunk_lengths(std::string_view bytes);

}  // namespace sorvana::core::journal::detail
