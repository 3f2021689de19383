// A temporary folder removed with its contents when the object goes away; for tests that write.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "sorvana-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& utf8_name) const;

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Runs a program with arguments (no shell) and returns its exit status; output goes to `out`.
int run_program(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr,
                std::string* err = nullptr);

// The Debian python3 (whose python3-mutagen and python3-cryptography the set-up installs),
// even when another python3 comes first on PATH.
std::string python3_program();

}  // namespace sorvana::test
