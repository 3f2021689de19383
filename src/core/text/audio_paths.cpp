#include "core/text/audio_paths.h"

#include "core/text/leftovers.h"
#include "core/text/path_text.h"
#include "core/text/plain_text.h"

#include <algorithm>
#include <set>
#include <string>

namespace sorvana::core {

namespace {

std::string lower_name(const std::filesystem::path& path) { return lowered(path_text(path.filename())); }

struct Found {
    std::filesystem::path path;
    bool resolved = false;  // absolute with its links resolved already (not a link itself)
};

// Folders are walked at their resolved location, each once: a folder link is followed to its
// target unless that folder was walked already (another link to it, or a link back to a folder
// above it, which would loop; the loop is reported). Below a resolved folder only file links
// need resolving: a large folder costs one directory walk, not one path resolution per file.
void add_folder(const std::filesystem::path& folder, std::set<std::filesystem::path>& walked, std::vector<Found>& out,
                std::vector<std::string>* unreadable) {
    using It = std::filesystem::directory_iterator;
    std::vector<std::filesystem::path> pending;
    if (const auto root = resolved_path(folder); walked.insert(root).second) pending.push_back(root);
    while (!pending.empty()) {
        const std::filesystem::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        It it(dir, ec);
        for (; !ec && it != It(); it.increment(ec)) {
            // Hidden entries are no tracks: our own interrupted write copies (removed once stale),
            // the "._" files macOS leaves on USB sticks, system folders.
            if (path_text(it->path().filename()).starts_with('.')) {
                remove_if_stale_write_copy(it->path());
                continue;
            }
            std::error_code type_ec;
            const bool link = it->is_symlink(type_ec);
            if (it->is_directory(type_ec)) {
                const std::filesystem::path target = link ? resolved_path(it->path()) : it->path();
                if (walked.insert(target).second) {
                    pending.push_back(target);
                } else if (link && unreadable && dir.lexically_relative(target).native().rfind("..", 0) != 0) {
                    unreadable->push_back(path_text(it->path()) + ": link back to " + path_text(target) +
                                          " (searched once)");
                }
            } else if (it->is_regular_file(type_ec) && has_audio_extension(it->path())) {
                out.push_back(Found{it->path(), !link});
            }
        }
        if (ec && unreadable) unreadable->push_back(path_text(dir) + ": " + ec.message());
    }
}

}  // namespace

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::filesystem::path out = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : out;
}

std::filesystem::path absolute_keeping_name(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename()) return resolved_path(absolute);
    return resolved_path(absolute.parent_path()) / absolute.filename();
}

bool has_audio_extension(const std::filesystem::path& path) {
    const std::string suffix = lower_extension(path);
    return std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), suffix) != AUDIO_EXTENSIONS.end();
}

std::string audio_extension_list(std::string_view prefix) {
    std::string out;
    for (const auto suffix : AUDIO_EXTENSIONS) {
        if (!out.empty()) out += ' ';
        out.append(prefix).append(suffix);
    }
    return out;
}

std::vector<std::filesystem::path> expand_audio_paths(const std::vector<std::filesystem::path>& paths,
                                                      std::vector<std::string>* unreadable) {
    std::vector<Found> found;
    std::set<std::filesystem::path> walked;  // resolved folders
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) add_folder(path, walked, found, unreadable);
        else if (has_audio_extension(path)) found.push_back(Found{path, false});
    }

    struct Entry {
        std::string key;   // lower-cased file name
        std::string text;  // whole path
        std::filesystem::path path;
    };
    std::vector<Entry> entries;
    std::set<std::string> seen;
    entries.reserve(found.size());
    for (auto& f : found) {
        std::filesystem::path full = f.resolved ? f.path : absolute_keeping_name(f.path);
        if (!seen.insert(path_text(f.resolved ? f.path : resolved_path(f.path))).second) continue;
        std::string text = path_text(full);
        entries.push_back(Entry{lower_name(full), std::move(text), std::move(full)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.text < b.text; });
    std::vector<std::filesystem::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

}  // namespace sorvana::core
