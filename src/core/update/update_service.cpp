#include "core/update/update_service.h"

#include "core/update/time_utils.h"
#include "core/update/update_manifest_internal.h"

#include <algorithm>
#include <optional>

namespace sorvana::core {

namespace {
UpdateDecision failure(const std::string& message, bool offline) {
    UpdateDecision d;
    d.allowed = false;
    d.update_available = false;
    d.force_update = true;
    d.message = message;
    d.offline = offline;
    return d;
}

// The record keeps the publication time of the newest policy ever verified, so that an older
// signed policy (a replay, or one served by a stale mirror) cannot lift what a newer one said.
constexpr const char* NEWEST_PUBLISHED_KEY = "newest_published_utc";

std::optional<double> published_time(const UpdateManifest& manifest) {
    if (manifest.published_at.empty()) return std::nullopt;
    try {
        return utc_timestamp(nlohmann::json(manifest.published_at));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A policy older than the newest one verified before, or one that cannot be ordered against it.
void refuse_replayed(const UpdateManifest& manifest, std::optional<double> newest) {
    if (!newest) return;
    const auto published = published_time(manifest);
    if (!published || *published < *newest) {
        throw InvalidValueError("Chính sách cập nhật cũ hơn chính sách đã xác minh trước đó (có thể là bản phát lại).");
    }
}

double record_number(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return 0.0;
    if (!it->is_number()) throw InvalidValueError("Bản ghi chính sách cập nhật có thời điểm không hợp lệ.");
    return it->get<double>();
}
}  // namespace

UpdateService::UpdateService(ApiClient api, SignatureVerifier verifier, SecureStateStore store,
                             std::string current_version, std::string app_id, std::string platform, std::string arch,
                             std::string channel, std::filesystem::path update_root,
                             std::vector<std::string> official_hosts)
    : api_(std::move(api)), verifier_(std::move(verifier)), store_(std::move(store)),
      current_version_(std::move(current_version)), app_id_(std::move(app_id)), platform_(std::move(platform)),
      arch_(std::move(arch)), channel_(std::move(channel)), update_root_(std::move(update_root)),
      official_hosts_(std::move(official_hosts)), clock_(now_utc_seconds) {}

UpdateManifest UpdateService::verified_manifest(const nlohmann::json& envelope) const {
    return detail::parse_manifest(verifier_.verify(envelope), official_hosts_);
}

std::optional<double> UpdateService::newest_published() const {
    std::optional<nlohmann::json> record;
    try {
        record = store_.load(CACHE_NAME);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!record) return std::nullopt;
    std::optional<double> newest;
    if (auto it = record->find(NEWEST_PUBLISHED_KEY); it != record->end() && it->is_number()) newest = it->get<double>();
    try {
        if (auto cached = published_time(verified_manifest(record->at("envelope"))))
            newest = std::max(newest.value_or(*cached), *cached);
    } catch (const std::exception&) {
        // A cached envelope that no longer verifies orders nothing.
    }
    return newest;
}

UpdateDecision UpdateService::check_startup() {
    try {
        const nlohmann::json envelope =
            api_.get(POLICY_PATH, {{"app", app_id_}, {"platform", platform_}, {"arch", arch_}, {"channel", channel_}});
        const UpdateManifest manifest = verified_manifest(envelope);
        const double now = clock_();
        // An expired policy says nothing now, online as offline; one without an expiry is taken.
        if (!manifest.policy_expires_at.empty() && now >= utc_timestamp(nlohmann::json(manifest.policy_expires_at)))
            throw InvalidValueError("Chính sách cập nhật đã hết hạn.");
        const std::optional<double> newest = newest_published();
        refuse_replayed(manifest, newest);
        nlohmann::json record = {{"envelope", envelope}, {"last_local_utc", now}};
        if (const auto published = published_time(manifest))
            record[NEWEST_PUBLISHED_KEY] = std::max(newest.value_or(*published), *published);
        try {
            store_.save(CACHE_NAME, record);
        } catch (const std::exception&) {
            // A full or read-only disk loses the offline grace, not this decision.
        }
        return detail::decide(current_version_, manifest, false);
    } catch (const NetworkUnavailable&) {
        return check_offline_policy();
    } catch (const std::exception& e) {
        return failure(std::string("Không thể xác minh chính sách cập nhật: ") + e.what(), false);
    }
}

UpdateDecision UpdateService::check_offline_policy() {
    std::optional<nlohmann::json> record;
    try {
        record = store_.load(CACHE_NAME);
    } catch (const std::exception&) {
        record.reset();
    }
    if (!record || !record->contains("envelope") || !(*record)["envelope"].is_object())
        return failure("Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.", true);
    try {
        const UpdateManifest manifest = verified_manifest((*record)["envelope"]);
        if (auto it = record->find(NEWEST_PUBLISHED_KEY); it != record->end() && it->is_number())
            refuse_replayed(manifest, it->get<double>());
        UpdateDecision decision = detail::decide(current_version_, manifest, true);
        // A forced update stands even after the cached policy has expired.
        if (decision.force_update) return decision;

        const double now = clock_();
        const double last = record_number(*record, "last_local_utc");
        if (last <= 0 || now + 300 < last) throw InvalidValueError("Phát hiện thời gian Windows bị lùi.");
        if (now >= utc_timestamp(nlohmann::json(manifest.policy_expires_at)))
            throw InvalidValueError("Chính sách cập nhật offline đã hết hạn; cần kết nối Internet.");

        (*record)["last_local_utc"] = std::max(now, last);
        try {
            store_.save(CACHE_NAME, *record);
        } catch (const std::exception&) {
        }
        return decision;
    } catch (const std::exception& e) {
        return failure(e.what(), true);
    }
}

}  // namespace sorvana::core
