#include "core/update/update_service.h"

#include "core/update/curl_session.h"
#include "core/update/json_text.h"
#include "core/update/package_checks.h"
#include "core/update/safe_extract.h"
#include "core/models/user_messages.h"
#include "core/text/path_text.h"
#include "core/text/plain_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>

namespace sorvana::core {

namespace {
constexpr const char* TRANSFER_FAILED = "Tải bản cập nhật thất bại; dữ liệu đã tải được giữ lại để tiếp tục.";
constexpr const char* SIZE_MISMATCH = "Kích thước gói cập nhật không khớp manifest.";
constexpr const char* HASH_MISMATCH = "Không thể xác minh gói cập nhật: SHA-256 không khớp.";
constexpr const char* BAD_URL = "Download URL phải là HTTPS trên miền chính thức của SORVANA.";
constexpr size_t BLOCK = static_cast<size_t>(DOWNLOAD_BLOCK_BYTES);

// One request of the download: once the status is known it decides what the body is for, then
// appends it to the partial file in 1 MiB blocks, reporting progress after each block.
struct Transfer {
    CURL* handle = nullptr;
    std::filesystem::path part;
    int64_t start = 0;
    int64_t total = 0;
    int64_t unsized_limit = 0;  // the most a download without a size may bring
    int64_t* received = nullptr;  // body bytes of the whole download, for the speed
    std::chrono::steady_clock::time_point sent;
    const DownloadProgress* progress = nullptr;

    std::chrono::steady_clock::time_point deadline;

    bool decided = false;
    bool keep_body = false;
    bool local_failure = false;
    bool oversize = false;  // the body went on past the signed size
    bool too_large = false;  // without a size, the body went on past the limit
    bool late = false;      // the overall deadline passed
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    std::exception_ptr callback_error;
    std::string content_range;
    std::ofstream out;
    std::string buffer;
    int64_t written = 0;  // bytes added to the partial file by this request

    // False aborts the transfer.
    bool decide() {
        decided = true;
        const long status = detail::response_code(handle);
        if (status == 206) {
            // A range that does not begin where the partial file ends cannot be appended.
            if (content_range.rfind("bytes " + std::to_string(start) + "-", 0) != 0) return false;
            return open(start > 0);
        }
        if (status == 200) {
            start = 0;  // the server ignored the range: the partial file is rewritten from the start
            return open(false);
        }
        return (status >= 300 && status < 400) || status == 416;  // body not kept
    }

    bool open(bool append) {
        keep_body = true;
        out.open(part, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        local_failure = !out;
        return !local_failure;
    }

    bool write_block(size_t n) {
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        out.flush();
        if (!out) {
            local_failure = true;
            return false;
        }
        buffer.erase(0, n);
        written += static_cast<int64_t>(n);
        *received += static_cast<int64_t>(n);
        if (progress && *progress) {
            const double seconds =
                std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            try {
                (*progress)(start + written, total, static_cast<double>(*received) / seconds);
            } catch (...) {
                callback_error = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) t->content_range.clear();
    constexpr std::string_view key = "content-range:";
    if (line.size() > key.size()) {
        if (ascii_lower(line.substr(0, key.size())) == key) t->content_range = trimmed_ascii(line.substr(key.size()));
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->decided && !t->decide()) return 0;
    if (!t->keep_body) return n;
    size_t take = n;
    // Nothing beyond the signed size is ever written: such a body is not the package. Without a
    // size, nothing beyond the limit.
    const int64_t bound = t->total > 0 ? t->total : t->unsized_limit;
    const int64_t room = bound - (t->start + t->written + static_cast<int64_t>(t->buffer.size()));
    if (static_cast<int64_t>(n) > room) {
        take = static_cast<size_t>(std::max<int64_t>(room, 0));
        (t->total > 0 ? t->oversize : t->too_large) = true;
    }
    t->buffer.append(data, take);
    while (t->buffer.size() >= BLOCK)
        if (!t->write_block(BLOCK)) return 0;
    return t->oversize || t->too_large ? 0 : n;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load()) {
        t->cancelled = true;
        return 1;  // aborts the transfer
    }
    if (std::chrono::steady_clock::now() < t->deadline) return 0;
    t->late = true;
    return 1;
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw UserError(messages::unpacked_file_unwritable(path_text(path.filename()), std::strerror(errno)));
}
}  // namespace

std::string file_sha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    std::vector<char> block(BLOCK);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize n = in.gcount();
        if (n > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
    }
    if (in.bad()) throw std::runtime_error("Cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int64_t UpdateService::download_deadline_seconds(int64_t remaining) const {
    if (remaining <= 0) return download_deadline_base_seconds_ + UNKNOWN_SIZE_DEADLINE_SECONDS;
    return download_deadline_base_seconds_ + remaining / DOWNLOAD_DEADLINE_BYTES_PER_SECOND;
}

bool UpdateService::download_to(const UpdateManifest& manifest, const std::filesystem::path& part,
                                const DownloadProgress& progress, const std::atomic<bool>* cancel) {
    std::error_code ec;
    int64_t start = std::filesystem::exists(part, ec) ? static_cast<int64_t>(std::filesystem::file_size(part)) : 0;
    if (start > (manifest.size > 0 ? manifest.size : unsized_download_limit_)) {
        // Longer than the package: it can never become the package.
        std::filesystem::remove(part);
        start = 0;
    }
    const auto sent = std::chrono::steady_clock::now();
    const auto deadline = sent + std::chrono::seconds(download_deadline_seconds(manifest.size > 0 ? std::max<int64_t>(manifest.size - start, 1) : 0));
    int64_t received = 0;
    std::string url = manifest.download_url;
    for (int hop = 0; hop <= MAX_DOWNLOAD_REDIRECTS; ++hop) {
        auto handle = detail::make_curl_handle(api_.tls_context());
        CURL* h = handle.get();
        Transfer t;
        t.handle = h;
        t.part = part;
        t.start = start;
        t.total = manifest.size;
        t.unsized_limit = unsized_download_limit_;
        t.received = &received;
        t.sent = sent;
        t.progress = &progress;
        t.deadline = deadline;
        t.cancel = cancel;
        const std::string range = std::to_string(start) + "-";  // sent as "Range: bytes=N-", also for 0
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(h, CURLOPT_USERAGENT, DOWNLOAD_USER_AGENT);
        // A stall limit rather than a total one: a large package may take longer than 30 s.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(download_timeout_seconds_));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, MIN_DOWNLOAD_BYTES_PER_SECOND);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(download_timeout_seconds_));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        // ...and an overall deadline, scaled to the size, against a server that trickles.
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

        const CURLcode rc = curl_easy_perform(h);
        bool ok = t.decided || t.decide();
        // What arrived stays in the partial file for the next attempt, even after a failure.
        if (t.keep_body && !t.buffer.empty() && !t.callback_error && !t.local_failure)
            ok = t.write_block(t.buffer.size()) && ok;
        t.out.close();
        if (t.callback_error) std::rethrow_exception(t.callback_error);
        if (t.cancelled) throw DownloadCancelled();
        if (t.oversize) {
            // A body longer than the signed size will never verify: start over next time.
            std::filesystem::remove(part, ec);
            throw InvalidValueError(SIZE_MISMATCH);
        }
        if (t.too_large) {
            std::filesystem::remove(part, ec);
            throw InvalidValueError(messages::UNSIZED_DOWNLOAD_TOO_LARGE);
        }
        if (t.local_failure || !ok || rc != CURLE_OK) throw NetworkUnavailable(TRANSFER_FAILED);

        const long status = detail::response_code(h);
        if (status == 200 || status == 206) return false;
        if (status == 416 && start > 0) return true;
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            if (!location) throw NetworkUnavailable(TRANSFER_FAILED);
            // Only to https on an official host, as the manifest's own URL.
            if (!is_official_download_url(location, official_hosts_)) throw InvalidValueError(BAD_URL);
            url = location;
            continue;
        }
        throw NetworkUnavailable(TRANSFER_FAILED);
    }
    throw NetworkUnavailable(TRANSFER_FAILED);
}

std::filesystem::path UpdateService::download_and_stage(const UpdateManifest& manifest,
                                                        const DownloadProgress& progress,
                                                        const std::atomic<bool>* cancel) {
    // The version names files and the URL is fetched: check both again whatever the caller did.
    if (!is_valid_version(manifest.latest_version)) throw InvalidValueError("Phiên bản không hợp lệ: " + manifest.latest_version);
    if (!is_official_download_url(manifest.download_url, official_hosts_)) throw InvalidValueError(BAD_URL);
    // Only forward: an older or the same version would replace the running one for nothing.
    if (compare_versions(manifest.latest_version, current_version_) <= 0)
        throw InvalidValueError(messages::not_newer_version(manifest.latest_version, current_version_));

    std::filesystem::create_directories(update_root_);
    const std::string base = "SORVANA-" + manifest.latest_version + ".zip";
    const auto part = update_root_ / (base + ".part");
    const auto package = update_root_ / base;

    const bool cannot_extend = download_to(manifest, part, progress, cancel);
    if (!std::filesystem::exists(part)) throw NetworkUnavailable(TRANSFER_FAILED);

    if (manifest.size != 0 && static_cast<int64_t>(std::filesystem::file_size(part)) != manifest.size) {
        // A partial file the server will not extend can never reach the size: start over next time.
        if (cannot_extend) std::filesystem::remove(part);
        throw InvalidValueError(SIZE_MISMATCH);
    }
    if (file_sha256(part) != manifest.sha256) {
        std::filesystem::remove(part);
        throw InvalidValueError(HASH_MISMATCH);
    }
    std::filesystem::rename(part, package);

    const auto staging = update_root_ / ("stage-" + manifest.latest_version);
    try {
        std::filesystem::remove_all(staging);
        std::filesystem::create_directories(staging);
        safe_extract_zip(package, staging);
        check_platform_payload(manifest, staging);
        write_text_file(staging / ".cadenzo-update.json",
                        detail::ascii_json_object({{"version", manifest.latest_version}, {"sha256", manifest.sha256}}));
    } catch (const std::exception& e) {
        // Neither a half-unpacked folder nor a refused package stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        std::filesystem::remove(package, ignored);
        if (dynamic_cast<const UserError*>(&e)) throw;
        const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
        throw UserError(messages::staging_failed(fs_error ? fs_error->code().message() : std::string(e.what())));
    }
    return staging;
}

void UpdateService::check_platform_payload(const UpdateManifest& manifest, const std::filesystem::path& staging) const {
    std::error_code ec;
    if (platform_ == "macos") {
        const char* const invalid = "Gói cập nhật không chứa SORVANA.app hợp lệ.";
        std::filesystem::path bundle;
        for (const char* name : MACOS_APP_BUNDLES) {
            if (std::filesystem::is_directory(staging / name, ec)) {
                bundle = staging / name;
                break;
            }
        }
        if (bundle.empty()) throw InvalidValueError(invalid);
        const bool has_executable = std::any_of(MACOS_APP_EXECUTABLES.begin(), MACOS_APP_EXECUTABLES.end(), [&](const char* n) {
            return std::filesystem::is_regular_file(bundle / "Contents" / "MacOS" / n, ec);
        });
        if (!has_executable) throw InvalidValueError(invalid);
        if (!manifest.signer_thumbprint.empty()) verify_macos_signature(bundle);
        return;
    }
    for (const char* name : WINDOWS_APP_EXECUTABLES) {
        if (std::filesystem::is_regular_file(staging / name, ec)) {
            if (!manifest.signer_thumbprint.empty()) verify_authenticode(staging / name, manifest.signer_thumbprint);
            return;
        }
    }
    throw InvalidValueError("Gói cập nhật không chứa SORVANA.exe ở thư mục gốc.");
}

}  // namespace sorvana::core
