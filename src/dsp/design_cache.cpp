// Each file is the payload followed by its length and a 64-bit FNV-1a checksum, so that a file
// cut short by a crash or a full disk, or changed by anything else, reads as absent.
#include "dsp/design_cache.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define SORVANA_GETPID _getpid
#else
#include <unistd.h>
#define SORVANA_GETPID getpid
#endif

namespace sorvana::dsp {

namespace {

constexpr std::size_t TRAILER = 16;

std::mutex& folder_mutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& folder_slot() {
    static std::filesystem::path folder;
    return folder;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void set_design_cache_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(folder_mutex());
    folder_slot() = folder;
}

std::filesystem::path design_cache_folder() {
    std::lock_guard lock(folder_mutex());
    return folder_slot();
}

std::optional<std::string> load_design(std::string_view name) {
    const std::filesystem::path folder = design_cache_folder();
    if (folder.empty() || !valid_name(name)) return std::nullopt;
    std::ifstream in(folder / std::string(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < TRAILER) return std::nullopt;
    const std::size_t size = bytes.size() - TRAILER;
    const std::string_view payload(bytes.data(), size);
    if (get_u64(bytes.data() + size) != size || get_u64(bytes.data() + size + 8) != fnv1a(payload)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

void store_design(std::string_view name, std::string_view bytes) {
    const std::filesystem::path folder = design_cache_folder();
    if (folder.empty() || !valid_name(name)) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    static std::atomic<unsigned> counter{0};
    std::ostringstream temp_name;
    temp_name << '.' << name << '.' << SORVANA_GETPID() << '.' << counter++ << ".tmp";
    const std::filesystem::path temp = folder / temp_name.str();
    std::string file(bytes);
    put_u64(file, bytes.size());
    put_u64(file, fnv1a(bytes));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, folder / std::string(name), ec);
    if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace sorvana::dsp
