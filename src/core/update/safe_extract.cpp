#include "core/update/safe_extract.h"

#include "core/models/user_messages.h"
#include "core/update/update_errors.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace sorvana::core {

namespace {
constexpr const char* UNSAFE = "Gói update chứa đường dẫn không an toàn.";
constexpr size_t BLOCK = 1 << 20;
constexpr zip_uint64_t MAX_LINK_TARGET = 4096;

enum class Kind { Directory, File, Link };

struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    Kind kind = Kind::File;
    std::vector<std::string> parts;  // normalised path below the destination
    std::string link_target;         // '/'-separated
    bool executable = false;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == '/') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(current);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool absolute_text(const std::string& s) {
    if (!s.empty() && s[0] == '/') return true;
    return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

// Walks `components` from `start`. Nullopt when the walk leaves the destination, when a ".."
// follows a symbolic link (the real parent of a link is not its lexical one), or, with
// `through_links` false, when the path continues below a link of the archive.
std::optional<std::vector<std::string>> walk(std::vector<std::string> stack, const std::vector<std::string>& components,
                                             const std::set<std::string>& links, bool through_links) {
    bool passed_link = false;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c.empty() || c == ".") continue;
#ifdef _WIN32
        if (c.find(':') != std::string::npos) return std::nullopt;
#endif
        if (c == "..") {
            if (passed_link || stack.empty()) return std::nullopt;
            stack.pop_back();
            continue;
        }
        if (passed_link && !through_links) return std::nullopt;
        stack.push_back(c);
        if (links.count(join(stack))) passed_link = true;
    }
    return stack;
}

std::string read_entry_text(zip_t* zip, const Entry& e, zip_uint64_t size) {
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip, e.index, 0));
    if (!f) throw UserError(messages::package_unreadable("mục " + e.name + " không đọc được."));
    std::string text(size, '\0');
    if (size && zip_fread(f.get(), text.data(), size) != static_cast<zip_int64_t>(size))
        throw UserError(messages::package_unreadable("mục " + e.name + " không đọc được."));
    return text;
}

std::filesystem::path under(const std::filesystem::path& root, const std::vector<std::string>& parts) {
    std::filesystem::path p = root;
    for (const auto& part : parts) p /= std::filesystem::path(std::u8string(part.begin(), part.end()));
    return p;
}

// Bytes unpacked so far against the package's allowance.
struct Budget {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    void take(std::uint64_t n) {
        used += n;
        if (used > limit) throw InvalidValueError(messages::PACKAGE_TOO_LARGE_UNPACKED);
    }
};

void write_entry(zip_t* zip, const Entry& e, const std::filesystem::path& target, const std::string* content,
                 Budget& budget) {
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw UserError(messages::unpacked_file_unwritable(e.name, std::strerror(errno)));
    if (content) {
        out.write(content->data(), static_cast<std::streamsize>(content->size()));
    } else {
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip, e.index, 0));
        if (!f) throw UserError(messages::package_unreadable("mục " + e.name + " không đọc được."));
        std::vector<char> buffer(BLOCK);
        for (;;) {
            const zip_int64_t n = zip_fread(f.get(), buffer.data(), buffer.size());
            if (n < 0) throw UserError(messages::package_unreadable("mục " + e.name + " không đọc được."));
            if (n == 0) break;
            budget.take(static_cast<std::uint64_t>(n));
            out.write(buffer.data(), n);
        }
    }
    out.close();
    if (!out) throw UserError(messages::unpacked_file_unwritable(e.name, std::strerror(errno)));
#ifndef _WIN32
    if (e.executable) {
        using std::filesystem::perms;
        std::filesystem::permissions(target, perms::owner_all | perms::group_read | perms::group_exec |
                                                 perms::others_read | perms::others_exec);
    }
#endif
}
}  // namespace

void safe_extract_zip(const std::filesystem::path& package, const std::filesystem::path& destination,
                      std::uint64_t max_total_bytes) {
    const std::filesystem::path root = std::filesystem::canonical(destination);
    Budget budget;
    budget.limit = std::min(max_total_bytes, std::max(MIN_EXPANSION_ALLOWANCE,
                                                      MAX_EXPANSION_RATIO * std::filesystem::file_size(package)));

    zip_error_t error;
    zip_error_init(&error);
#ifdef _WIN32
    zip_source_t* source = zip_source_win32w_create(package.c_str(), 0, -1, &error);
#else
    zip_source_t* source = zip_source_file_create(package.c_str(), 0, -1, &error);
#endif
    zip_t* raw = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!raw) {
        if (source) zip_source_free(source);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw UserError(messages::package_unreadable(reason));
    }
    zip_error_fini(&error);
    Zip zip(raw);

    // Gather and classify every entry.
    std::vector<Entry> entries;
    std::vector<zip_uint64_t> sizes;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw UserError(messages::package_unreadable(messages::PACKAGE_ENTRY_UNREADABLE));
        Entry e;
        e.index = static_cast<zip_uint64_t>(i);
        e.name = st.name;
        const std::string name = slashes(e.name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip.get(), e.index, 0, &opsys, &attributes);
        const unsigned mode = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
        if (!name.empty() && name.back() == '/') e.kind = Kind::Directory;
        else if ((mode & 0170000) == 0120000) e.kind = Kind::Link;
        e.executable = (mode & 0111) != 0;
        if (absolute_text(name)) throw InvalidValueError(UNSAFE);
        entries.push_back(e);
        sizes.push_back((st.valid & ZIP_STAT_SIZE) ? st.size : 0);
    }

    // Every link's own place first: other names are judged against them.
    std::set<std::string> links;
    for (auto& e : entries) {
        auto parts = walk({}, split(slashes(e.name)), {}, false);
        if (!parts) throw InvalidValueError(UNSAFE);
        e.parts = *parts;
        if (e.kind == Kind::Link) {
            if (e.parts.empty()) throw InvalidValueError(UNSAFE);
            links.insert(join(e.parts));
        }
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        auto& e = entries[k];
        // A name may not pass below a link, nor stand where a link of the archive stands.
        auto parts = walk({}, split(slashes(e.name)), links, false);
        if (!parts) throw InvalidValueError(UNSAFE);
        const bool at_link = links.count(join(e.parts)) != 0;
        if (e.kind != Kind::Link && at_link) throw InvalidValueError(UNSAFE);
        if (e.kind == Kind::File && e.parts.empty()) throw InvalidValueError(UNSAFE);
        if (e.kind != Kind::Link) continue;
        if (sizes[k] > MAX_LINK_TARGET) throw InvalidValueError(UNSAFE);
        e.link_target = slashes(read_entry_text(zip.get(), e, sizes[k]));
        if (e.link_target.empty() || absolute_text(e.link_target)) throw InvalidValueError(UNSAFE);
        std::vector<std::string> parent(e.parts.begin(), e.parts.end() - 1);
        if (!walk(parent, split(e.link_target), links, true)) throw InvalidValueError(UNSAFE);
    }

    // What the entries say they hold, before anything is written.
    Budget declared{budget.limit, 0};
    for (const auto size : sizes) declared.take(size);

    // Everything checked: folders, then files, then links, so that no write goes through a link.
    for (const auto& e : entries)
        if (e.kind == Kind::Directory) std::filesystem::create_directories(under(root, e.parts));
    for (const auto& e : entries)
        if (e.kind == Kind::File) write_entry(zip.get(), e, under(root, e.parts), nullptr, budget);
    for (const auto& e : entries) {
        if (e.kind != Kind::Link) continue;
        const auto target = under(root, e.parts);
#ifdef _WIN32
        write_entry(zip.get(), e, target, &e.link_target, budget);
#else
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::create_symlink(std::filesystem::path(e.link_target), target);
#endif
    }
}

}  // namespace sorvana::core
