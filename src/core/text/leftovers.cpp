/*
 * Recognises abandoned write copies by name, then deletes those old enough. The name test comes
 * first, so other files are never touched, and the folder sweep applies the same single-file check
 * to each entry. The sweep shares a mutex-guarded set of folders already handled.
 */
#include "core/text/leftovers.h"

#include "core/text/path_text.h"

#include <mutex>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sorvana::core {

namespace fs = std::filesystem;

bool is_write_copy_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return false;
    // The last mark counts, since the stem may contain the mark itself.
    const std::size_t mark = name.rfind(WRITE_COPY_MARK);
    if (mark == std::string_view::npos || mark < 1) return false;
    const std::string_view rest = name.substr(mark + WRITE_COPY_MARK.size());
    if (rest.size() < WRITE_COPY_RANDOM_LENGTH) return false;
    for (std::size_t i = 0; i < WRITE_COPY_RANDOM_LENGTH; ++i) {
        const char c = rest[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    const std::string_view extension = rest.substr(WRITE_COPY_RANDOM_LENGTH);
    // ".song.belota-ab12cd_9.mp3" passes; a second dot after the random part does not.
    return extension.empty() || (extension[0] == '.' && extension.find('.', 1) == std::string_view::npos);
}

bool remove_if_stale_write_copy(const fs::path& path, std::chrono::seconds min_age) {
    if (!is_write_copy_name(path_text(path.filename()))) return false;
    std::error_code ec;
#ifdef _WIN32
    // symlink_status does not follow links, so a link is never taken for a copy.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    const auto changed = fs::last_write_time(path, ec);
    if (ec || fs::file_time_type::clock::now() - changed < min_age) return false;
#else
    // The change time: a write copy carries its original's modification time.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec));
    if (std::chrono::system_clock::now() - changed < min_age) return false;
#endif
    return fs::remove(path, ec);
}

void remove_stale_write_copies_once(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard lock(mutex);
        // Entered before the walk, so a folder that fails to list is not tried again. The lock
        // ends here, keeping slow disk work outside it.
        if (!done.insert(folder).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        remove_if_stale_write_copy(it->path());
    }
}

}  // namespace sorvana::core
