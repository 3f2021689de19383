// Editable metadata and cover art: the ten text fields and the cover read from and written to a
// file. Reads on any thread (batch rename planning reads beside the event loop); writes on the GUI
// thread or the command's thread; failures raise core::UserError.
#pragma once

#include "core/models/editable_metadata.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace sorvana::core {

// What a patch does with the cover: leave it, remove it, or replace it with new image bytes.
struct CoverChange {
    enum class Kind { Unchanged, Removed, Replaced };
    Kind kind = Kind::Unchanged;
    std::string data;  // Replaced: the image file's bytes
    std::string mime;  // Replaced: "image/jpeg" or "image/png" (empty means JPEG)

    static CoverChange unchanged() { return {}; }
    static CoverChange removed() { return {Kind::Removed, {}, {}}; }
    static CoverChange replaced(std::string bytes, std::string mime_type = {}) {
        return {Kind::Replaced, std::move(bytes), std::move(mime_type)};
    }
    bool operator==(const CoverChange&) const = default;
};

EditableMetadata read_editable_metadata(const std::filesystem::path& path);
// In place. `changed_fields` absent: all ten text fields. The cover is written only when
// `cover_changed` (metadata.cover_data absent then removes it).
void write_editable_metadata(const std::filesystem::path& path, const EditableMetadata& metadata,
                             bool cover_changed = false,
                             const std::optional<std::set<std::string>>& changed_fields = std::nullopt);
// Only the given fields (names from EDITABLE_METADATA_FIELDS) and the cover, through an
// exclusive temporary copy that atomically replaces the file; a failure leaves it untouched.
void write_metadata_patch(const std::filesystem::path& path, const std::map<std::string, std::string>& changes,
                          const CoverChange& cover = CoverChange::unchanged());

}  // namespace sorvana::core
