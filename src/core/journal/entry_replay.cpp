/*
 * Lets an undo measure, rebuild and recognise files by handing a JournalEntry's delta and its
 * batch's chunks to the functions in `detail`, so that callers deal with neither operations nor
 * chunk indices.
 */
#include "core/journal/entry_replay.h"

#include "core/journal/file_delta_internal.h"
#include "core/journal/journal_format_internal.h"
#include "core/journal/journal_store_internal.h"

namespace sorvana::core::journal {

namespace {

detail::ChunkLookup lookup_in(const BatchContent& batch) {
    // The return type is spelled out so that a view into `batch.chunks` comes back; a deduced
    // std::string would be a temporary, gone before its view is read. The batch is held by
    // reference and must outlive the lookup.
    return [&batch](std::uint32_t index) -> std::string_view {
        if (index >= batch.chunks.size()) throw detail::FormatError("unknown chunk");
        return batch.chunks[index];
    };
}

}  // namespace

std::uint64_t size_before(const JournalEntry& entry, const BatchContent& batch) {
    return detail::summarize_delta(entry.delta, lookup_in(batch)).before_size;
}

void replay_before(const JournalEntry& entry, const BatchContent& batch,
                   const std::function<void(std::uint64_t, std::uint64_t)>& copy,
                   const std::function<void(std::string_view)>& literal) {
    detail::replay_delta(entry.delta, lookup_in(batch), copy, literal);
}

std::string content_digest(const JournalEntry& entry,
                           const std::function<std::string_view(std::uint64_t, std::uint64_t)>& read) {
    return detail::written_digest(entry.after.size, detail::written_ranges(entry.delta, entry.after.size), read);
}

std::string rename_digest(const std::filesystem::path& path) { return detail::head_tail_digest(path); }

}  // namespace sorvana::core::journal
