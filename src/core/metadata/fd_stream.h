// A TagLib stream over an open file descriptor that notices every failed or short read and
// write (TagLib's own file stream ignores them, so a full disk gave a silently cut file).
// After the first failure the stream stops writing; the caller checks error() after a save.
// Private to src/core/metadata; one thread at a time per stream.
#pragma once

#include <taglib/tiostream.h>

#include <filesystem>

namespace sorvana::core::safe_files {

class FdStream : public TagLib::IOStream {
public:
    // Does not own `fd`. `name` is only reported to TagLib (and never opened by it).
    FdStream(int fd, std::filesystem::path name, bool read_only);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return read_only_; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override;
    void truncate(long length) override;

    // The system's error number of the first failure (ENOSPC for a full disk), 0 when none.
    int error() const { return error_; }

private:
    bool read_at(char* data, long size, long offset, long* got);
    bool write_at(const char* data, long size, long offset);
    bool resize(long size);
    void fail(int err);

    int fd_;
    std::filesystem::path name_;
    bool read_only_;
    long position_ = 0;
    int error_ = 0;
};

}  // namespace sorvana::core::safe_files
