#include "support/scoped_tmpfs.h"

#include "support/temp_dir.h"

#include <fstream>
#include <string>

namespace sorvana::test {

ScopedTmpfs::ScopedTmpfs(std::filesystem::path mount_point, const std::string& size) : path_(std::move(mount_point)) {
    std::filesystem::create_directories(path_);
#ifdef __linux__
    mounted_ = run_program("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path_.string()}) == 0;
#endif
}

ScopedTmpfs::~ScopedTmpfs() {
    if (mounted_) run_program("umount", {"-l", path_.string()});
}

void ScopedTmpfs::fill_up() const {
    std::ofstream out(path_ / "filler.bin", std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // The last partial block: byte by byte until the device says no.
    out.clear();
    while (out.put('\0') && out.flush()) {
    }
}

}  // namespace sorvana::test
