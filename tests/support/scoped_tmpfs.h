// A small tmpfs mounted on a folder for the life of the object: another file system for
// cross-device moves, or a disk that fills up. Needs root (the set-up's CI runs as root);
// `mounted()` tells whether it worked, so tests can skip with a reason.
#pragma once

#include <filesystem>
#include <string>

namespace sorvana::test {

class ScopedTmpfs {
public:
    ScopedTmpfs(std::filesystem::path mount_point, const std::string& size = "4m");
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }
    // Fills the file system until no byte is left (one filler file).
    void fill_up() const;

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace sorvana::test
