#include "core/metadata/safe_write.h"

#include "core/base/atomic_file.h"
#include "core/journal/batch_recorder.h"
#include "core/metadata/fd_stream.h"
#include "core/metadata/safe_files.h"
#include "core/models/track_result.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"
#include "core/text/leftovers.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace sorvana::core::safe_files {

namespace fs = std::filesystem;

namespace {

std::function<void(const fs::path&)>& before_replace_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

[[noreturn]] void fail_errno(int err) { throw UserError(messages::write_failed(std::generic_category().message(err))); }

// The copy lives beside the file: a folder that takes no new file stops the write.
[[noreturn]] void fail_folder(int err) {
    throw UserError(messages::temp_copy_refused(std::generic_category().message(err)));
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 10ull * 1024 * 1024) return std::to_string((bytes + 1023) / 1024) + " KB";
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset(int f = -1) {
#ifdef _WIN32
        if (fd >= 0) _close(fd);
#else
        if (fd >= 0) ::close(fd);
#endif
        fd = f;
    }
};

fs::path resolved_target(const fs::path& path) {
    // A symbolic link is followed, so that the file it names is the one changed (and the link stays).
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::canonical(path, ec);
        if (!ec) return resolved;
    }
    return path;
}

fs::path folder_of(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void edit_and_check(int original_fd, int copy_fd, const fs::path& target, const CopyChange& change,
                    const CopyCheck& check) {
    {
        FdStream copy(copy_fd, target, false);
        change(copy);
        if (copy.error() != 0) fail_errno(copy.error());
    }
    FdStream original(original_fd, target, true);
    FdStream copy(copy_fd, target, true);
    check(original, copy);
    if (copy.error() != 0) fail_errno(copy.error());
}

#ifndef _WIN32

void require_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) fail_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw UserError(NOT_A_REGULAR_FILE);
}

// Opens the file and takes its lock, waiting for another writer up to the limit. The file may
// be replaced while we wait (by that writer): the lock must then be taken on the new one.
void open_locked(const fs::path& target, Descriptor& fd, struct stat& st) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LOCK_WAIT_MILLISECONDS);
    for (;;) {
        if (const auto err = open_error(target, false)) throw UserError(*err);
        fd.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.fd < 0) fail_errno(errno);
        if (::fstat(fd.fd, &st) != 0) fail_errno(errno);
        require_regular(st);
        while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) fail_errno(errno);
            if (std::chrono::steady_clock::now() >= deadline) {
                throw UserError(messages::file_locked(LOCK_WAIT_MILLISECONDS / 1000));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        struct stat now {};
        if (::stat(target.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return;
        if (std::chrono::steady_clock::now() >= deadline) fail_errno(EBUSY);
    }
}

void require_space(const fs::path& folder, std::uint64_t needed) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return;  // unknown: the writes themselves are checked
    const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (available < needed) {
        throw UserError(messages::not_enough_space(size_text(needed), size_text(available)));
    }
}

// The copy is made without a name where the system allows it, so that a kill before the
// replace leaves nothing behind; it gets its hidden name only just before the rename.
bool open_unnamed(const fs::path& folder, Descriptor& copy) {
#ifdef O_TMPFILE
    copy.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (copy.fd >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) fail_folder(errno);
#else
    (void)folder;
    (void)copy;
#endif
    return false;
}

fs::path open_named(const fs::path& target, const fs::path& folder, Descriptor& copy) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = temp_name(target, folder);
        copy.reset(::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
        if (copy.fd >= 0) return name;
        if (errno != EEXIST) fail_folder(errno);
    }
    fail_errno(EEXIST);
}

void copy_content(int from, int to, std::uint64_t size) {
    off_t in = 0, out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size - in), 0);
        if (n > 0) continue;
        if (n == 0) break;  // the file shrank meanwhile: the check after the change notices
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        fail_errno(errno);
    }
    // Plain reads and writes where the kernel cannot copy for us.
    std::vector<char> buffer(1 << 20);
    while (static_cast<std::uint64_t>(in) < size) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), out + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail_errno(w < 0 ? errno : ENOSPC);
            done += w;
        }
        in += n;
        out += n;
    }
}

// The modification time moves with the new tags, as an in-place write would: backups and DJ
// programs' rescans go by it.
void keep_owner_and_mode(int fd, const struct stat& st) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) fail_errno(errno);
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) fail_errno(errno);
}

// Other programs do not take our lock: just before the replace, the file must still be the one
// that was copied, or their change would be lost (or a file they deleted would come back).
void require_unchanged(const fs::path& target, const struct stat& copied) {
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0) throw UserError(messages::FILE_GONE_DURING_WRITE);
    const bool same = now.st_dev == copied.st_dev && now.st_ino == copied.st_ino && now.st_size == copied.st_size &&
                      now.st_mtim.tv_sec == copied.st_mtim.tv_sec && now.st_mtim.tv_nsec == copied.st_mtim.tv_nsec &&
                      now.st_ctim.tv_sec == copied.st_ctim.tv_sec && now.st_ctim.tv_nsec == copied.st_ctim.tv_nsec;
    if (!same) throw UserError(messages::FILE_CHANGED_DURING_WRITE);
}

fs::path give_name(int fd, const fs::path& target, const fs::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = temp_name(target, folder);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        if (errno == EEXIST) continue;
        const int first = errno;
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
        if (errno == EEXIST) continue;
        fail_errno(first);
    }
    fail_errno(EEXIST);
}

void sync_folder(const fs::path& folder) {
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);  // a folder that cannot be flushed (some network mounts) is no failure
}

#endif

}  // namespace

void set_before_replace_hook(std::function<void(const fs::path&)> hook) { before_replace_hook() = std::move(hook); }

#ifndef _WIN32

namespace {

// The road shared by every change: `fill` gives the private copy its content.
void replace_through_copy(const fs::path& path, std::uint64_t growth,
                          const std::function<void(int original, int copy, const fs::path& target)>& fill) {
    const fs::path target = resolved_target(path);
    const fs::path folder = folder_of(target);
    Descriptor original;
    struct stat st {};
    open_locked(target, original, st);
    // The replace gives the changed file a new inode: the file's other names would keep the old
    // tags, and a linked library (cp -al) would split without a word.
    if (st.st_nlink > 1) throw UserError(messages::hard_linked(static_cast<unsigned long>(st.st_nlink)));
    if (const auto err = open_error(target, true)) throw UserError(*err);
    require_space(folder, static_cast<std::uint64_t>(st.st_size) + growth);

    Descriptor copy;
    fs::path named;
    if (!open_unnamed(folder, copy)) named = open_named(target, folder, copy);
    try {
        fill(original.fd, copy.fd, target);
        keep_owner_and_mode(copy.fd, st);
        // The journal's flush comes first; on a journaling file system it carries the copy's
        // blocks along, so the copy's own flush finds little left to do.
        journal::note_content_change(target, original.fd, copy.fd);
        if (::fsync(copy.fd) != 0) fail_errno(errno);
        if (named.empty()) named = give_name(copy.fd, target, folder);
        if (before_replace_hook()) before_replace_hook()(named);
        require_unchanged(target, st);
        if (::rename(named.c_str(), target.c_str()) != 0) fail_errno(errno);
    } catch (...) {
        if (!named.empty()) remove_quietly(named);
        throw;
    }
    sync_folder(folder);
    remove_stale_write_copies_once(folder);  // copies an earlier crash left beside this file
}

}  // namespace

void change_through_copy(const fs::path& path, std::uint64_t growth, const CopyChange& change, const CopyCheck& check) {
    replace_through_copy(path, growth, [&](int original, int copy, const fs::path& target) {
        struct stat st {};
        if (::fstat(original, &st) != 0) fail_errno(errno);
        copy_content(original, copy, static_cast<std::uint64_t>(st.st_size));
        edit_and_check(original, copy, target, change, check);
    });
}

void rewrite_through_copy(const fs::path& path, std::uint64_t size, const CopyFill& fill) {
    replace_through_copy(path, size, [&](int original, int copy, const fs::path&) { fill(original, copy); });
}

#else

// Windows: a named copy; the open file cannot be replaced by another writer meanwhile anyway.
void change_through_copy(const fs::path& path, std::uint64_t growth, const CopyChange& change, const CopyCheck& check) {
    (void)growth;
    const fs::path target = resolved_target(path);
    if (const auto err = open_error(target, true)) throw UserError(*err);
    const fs::path named = make_temp_copy(target);
    try {
        const Descriptor original(_wopen(target.c_str(), _O_RDONLY | _O_BINARY));
        const Descriptor copy(_wopen(named.c_str(), _O_RDWR | _O_BINARY));
        if (original.fd < 0 || copy.fd < 0) fail_errno(errno);
        edit_and_check(original.fd, copy.fd, target, change, check);
        if (_commit(copy.fd) != 0) fail_errno(errno);
    } catch (...) {
        remove_quietly(named);
        throw;
    }
    try {
        if (before_replace_hook()) before_replace_hook()(named);
        replace_file_atomically(named, target);
    } catch (...) {
        remove_quietly(named);
        throw;
    }
}

void rewrite_through_copy(const fs::path& path, std::uint64_t, const CopyFill& fill) {
    const fs::path target = resolved_target(path);
    if (const auto err = open_error(target, true)) throw UserError(*err);
    const fs::path named = make_temp_copy(target);
    try {
        const Descriptor original(_wopen(target.c_str(), _O_RDONLY | _O_BINARY));
        const Descriptor copy(_wopen(named.c_str(), _O_RDWR | _O_BINARY | _O_TRUNC));
        if (original.fd < 0 || copy.fd < 0) fail_errno(errno);
        fill(original.fd, copy.fd);
        if (_commit(copy.fd) != 0) fail_errno(errno);
        replace_file_atomically(named, target);
    } catch (...) {
        remove_quietly(named);
        throw;
    }
}

#endif

}  // namespace sorvana::core::safe_files
