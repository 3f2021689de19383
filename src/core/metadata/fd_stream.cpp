#include "core/metadata/fd_stream.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvana::core::safe_files {

namespace {
constexpr long CHUNK = 1 << 20;  // bytes moved per step when the tail of the file shifts
}

FdStream::FdStream(int fd, std::filesystem::path name, bool read_only)
    : fd_(fd), name_(std::move(name)), read_only_(read_only) {}

TagLib::FileName FdStream::name() const { return TagLib::FileName(name_.c_str()); }

void FdStream::fail(int err) {
    if (error_ == 0) error_ = err != 0 ? err : EIO;
}

bool FdStream::read_at(char* data, long size, long offset, long* got) {
    *got = 0;
    while (*got < size) {
#ifdef _WIN32
        if (_lseeki64(fd_, offset + *got, SEEK_SET) < 0) return fail(errno), false;
        const int n = _read(fd_, data + *got, static_cast<unsigned>(std::min<long>(size - *got, CHUNK)));
#else
        const ssize_t n = ::pread(fd_, data + *got, static_cast<size_t>(size - *got), offset + *got);
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (n == 0) break;  // end of file
        *got += n;
    }
    return true;
}

bool FdStream::write_at(const char* data, long size, long offset) {
    if (error_ != 0) return false;
    if (read_only_) {
        fail(EBADF);
        return false;
    }
    for (long done = 0; done < size;) {
#ifdef _WIN32
        if (_lseeki64(fd_, offset + done, SEEK_SET) < 0) return fail(errno), false;
        const int n = _write(fd_, data + done, static_cast<unsigned>(std::min<long>(size - done, CHUNK)));
#else
        const ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(size - done), offset + done);
#endif
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is a full device even when the system gives no reason.
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

bool FdStream::resize(long size) {
    if (error_ != 0) return false;
#ifdef _WIN32
    const int rc = _chsize_s(fd_, size) == 0 ? 0 : -1;
#else
    const int rc = ::ftruncate(fd_, size);
#endif
    if (rc != 0) {
        fail(errno);
        return false;
    }
    return true;
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
    const long available = std::max(0L, this->length() - position_);
    const long wanted = std::min(static_cast<long>(std::min<unsigned long>(length, 0x7fffffffUL)), available);
    if (wanted <= 0) return TagLib::ByteVector();
    TagLib::ByteVector out(static_cast<unsigned int>(wanted), '\0');
    long got = 0;
    read_at(out.data(), wanted, position_, &got);
    out.resize(static_cast<unsigned int>(got));
    position_ += got;
    return out;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
    if (write_at(data.data(), static_cast<long>(data.size()), position_)) position_ += static_cast<long>(data.size());
}

void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    const long size = static_cast<long>(data.size());
    const long from = static_cast<long>(start), replaced = static_cast<long>(replace);
    if (size < replaced) {
        removeBlock(static_cast<unsigned long>(from + size), static_cast<unsigned long>(replaced - size));
    } else if (size > replaced) {
        // Shift the tail toward the end, last chunk first, so that nothing is read after it moved.
        const long shift = size - replaced;
        const long tail = from + replaced;
        std::vector<char> buffer(static_cast<size_t>(CHUNK));
        for (long end = length(); end > tail && error_ == 0;) {
            const long n = std::min(CHUNK, end - tail);
            long got = 0;
            if (!read_at(buffer.data(), n, end - n, &got) || got != n) {
                fail(EIO);
                break;
            }
            if (!write_at(buffer.data(), n, end - n + shift)) break;
            end -= n;
        }
    }
    if (write_at(data.data(), size, from)) position_ = from + size;
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
    if (length == 0) return;
    const long to = static_cast<long>(start), gap = static_cast<long>(length);
    const long total = this->length();
    if (to >= total) return;
    std::vector<char> buffer(static_cast<size_t>(CHUNK));
    for (long from = to + gap; from < total && error_ == 0;) {
        const long n = std::min(CHUNK, total - from);
        long got = 0;
        if (!read_at(buffer.data(), n, from, &got) || got != n) {
            fail(EIO);
            break;
        }
        if (!write_at(buffer.data(), n, from - gap)) break;
        from += n;
    }
    resize(std::max(to, total - gap));
}

void FdStream::seek(long offset, Position p) {
    switch (p) {
    case Beginning: position_ = offset; break;
    case Current: position_ += offset; break;
    case End: position_ = length() + offset; break;
    }
    if (position_ < 0) position_ = 0;
}

long FdStream::length() {
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(fd_, &st) != 0) {
#else
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
#endif
        fail(errno);
        return 0;
    }
    return static_cast<long>(st.st_size);
}

void FdStream::truncate(long length) { resize(length); }

}  // namespace sorvana::core::safe_files
