// The policy check end to end against the local HTTPS test server: every decision of the
// online path, the cached policy while offline (clock, expiry, forced updates), and the record
// the check keeps.
#include "update_fixtures.h"
#include "support/update_decision_cases.h"

#include <gtest/gtest.h>

using namespace sorvana;
using nlohmann::json;

namespace {
constexpr double NOW = 1800000000;          // 2027-01-15
// The same moment as EXPIRES_TEXT, in seconds since 1970. Change both together: the expiry checks
// run at exactly this second and one second before it.
constexpr double EXPIRY = 1893456000;       // 2030-01-01T00:00:00Z
const char* const EXPIRES_TEXT = "2030-01-01T00:00:00Z";

// Opens a second store with the service's folder and installation key, so a test can read and
// replace the record the service keeps. The data name must be the one the service was made with.
core::SecureStateStore store_of(const test::UpdateFixture& f, const std::string& data = "data") {
    const auto security = core::security_dir(f.data_dir(data));
    return core::SecureStateStore(security, core::load_or_create_installation_key(security));
}

// The result when no policy can be relied on: the application is blocked and force_update is set,
// although there is no manifest and so nothing to install. offline tells whether the service had
// answered.
void expect_no_policy(const core::UpdateDecision& d, const std::string& message, bool offline) {
    EXPECT_FALSE(d.allowed);
    EXPECT_FALSE(d.update_available);
    EXPECT_TRUE(d.force_update);
    EXPECT_FALSE(d.manifest);
    EXPECT_EQ(d.offline, offline);
    EXPECT_EQ(d.message, message);
}

core::UpdateDecision check_at(core::UpdateService& s, double now) {
    // The lambda copies now because it stays in the service after this function returns. The clock
    // stands still until the next call sets another.
    s.set_clock([now] { return now; });
    return s.check_startup();
}
}  // namespace

TEST(CheckStartup, OnlineDecisionsAndTheCachedRecord) {
    test::UpdateFixture f;
    auto service = f.service();
    std::string last_served;
    for (const auto& c : test::update_decision_cases()) {
        // The service reports one installed version, so the cases for other versions cannot be run
        // through it.
        if (c.installed != test::E2E_INSTALLED_VERSION) continue;
        // These payloads have no publication time, so a lower version may follow a higher one here
        // without being refused as older.
        last_served = c.latest;
        // Keys in a non-sorted order, non-ASCII notes, and (second time) \u escapes on the wire.
        nlohmann::ordered_json p = {{"sha256", std::string(64, 'b')},
                                    {"release_notes", {"Tiếng Việt 𝄞"}},
                                    {"minimum_supported_version", c.minimum},
                                    {"mandatory", c.mandatory},
                                    {"latest_version", c.latest},
                                    {"download_url", f.server->url("/pkg/p.zip")},
                                    {"policy_expires_at", EXPIRES_TEXT}};
        // The escapes change the bytes but not the text: 𝄞 arrives as a surrogate pair. The
        // signature must still verify and the note compare equal, so the check cannot depend on
        // how the JSON was written.
        for (bool wire_ascii : {false, true}) {
            // issued_at is placed beside the payload, not in it, and must not disturb the check.
            f.serve_policy(p, {{"wire_ascii", wire_ascii}, {"extra", {{"issued_at", "now"}}}});
            const auto d = check_at(service, NOW);
            EXPECT_EQ(d.allowed, c.allowed) << c.latest;
            EXPECT_EQ(d.update_available, c.available) << c.latest;
            EXPECT_EQ(d.force_update, c.forced) << c.latest;
            EXPECT_EQ(d.message, c.message);
            EXPECT_FALSE(d.offline);
            ASSERT_TRUE(d.manifest);
            EXPECT_EQ(d.manifest->latest_version, c.latest);
            EXPECT_EQ(d.manifest->release_notes, std::vector<std::string>{"Tiếng Việt 𝄞"});
        }
    }
    const auto request = f.server->requests().back();
    EXPECT_EQ(request["path"], "/api/app/version");
    EXPECT_EQ(request["query"], "app=harvella-lite&platform=windows&arch=x64&channel=stable");

    // The envelope is kept as received (extra keys included) with the local clock.
    const auto record = store_of(f).load(core::CACHE_NAME);
    ASSERT_TRUE(record);
    // The time comes from the injected clock, not from the system.
    EXPECT_EQ((*record)["last_local_utc"], NOW);
    EXPECT_EQ((*record)["envelope"]["issued_at"], "now");
    // Each accepted answer replaces the record, so the version served last is the one found.
    EXPECT_EQ((*record)["envelope"]["payload"]["latest_version"], last_served);
    EXPECT_TRUE(std::filesystem::exists(f.data_dir() / "security" / "update-policy.bin"));
}

TEST(CheckStartup, OnlineFailuresNeverFallBackToTheCache) {
    test::UpdateFixture f;
    auto service = f.service();
    f.serve_policy(f.payload());
    // With a usable record in place, a fallback would show up below as a manifest where none is
    // expected.
    ASSERT_TRUE(check_at(service, NOW).manifest);  // a valid policy is cached now

    const std::string prefix = "Không thể xác minh chính sách cập nhật: ";
    // Changes one value of a good payload. The reasons expected for these cases name that value
    // and not the signature, so the signature has passed by then.
    auto payload_with = [&](const char* key, const json& value) {
        auto p = f.payload();
        p[key] = value;
        return p;
    };
    struct Case {
        nlohmann::ordered_json policy;
        std::string reason;
    };
    // The cases fail at different stages: the signature, the shape of the envelope, the HTTP
    // answer, the JSON text, and last the values of a correctly signed payload. Each stage's own
    // message follows the common prefix.
    const std::vector<Case> cases = {
        {{{"payload", f.payload()}, {"corrupt_signature", true}}, "Chữ ký server không hợp lệ."},
        {{{"payload", f.payload()}, {"signature", "not base64!"}}, "Chữ ký server không hợp lệ."},
        {{{"body", R"({"payload": {"a": 1}})"}}, "Phản hồi server thiếu payload hoặc chữ ký."},
        {{{"status", 500}, {"body", R"({"message": "Đang bảo trì"})"}}, "Đang bảo trì"},
        {{{"status", 500}, {"body", "<html>oops</html>"}, {"content_type", "text/html"}}, "Server trả về HTTP 500."},
        {{{"body", "{not json"}}, "Server trả về dữ liệu không hợp lệ."},
        // Nested far deeper than any policy: refused when read, never walked recursively.
        {{{"body", R"({"signature":"x","payload":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"}},
         "Server trả về dữ liệu không hợp lệ."},
        {{{"payload", payload_with("sha256", "abc")}}, "Manifest thiếu SHA-256 hợp lệ."},
        {{{"payload", payload_with("download_url", "https://evil.example.org/p.zip")}},
         "Download URL phải là HTTPS trên miền chính thức của SORVANA."},
        {{{"payload", payload_with("download_url", "http://" + f.server->official_host() + "/p.zip")}},
         "Download URL phải là HTTPS trên miền chính thức của SORVANA."},
        {{{"payload", payload_with("latest_version", "2.6.0rc1")}}, "Phiên bản không hợp lệ: 2.6.0rc1"},
    };
    for (const auto& c : cases) {
        f.server->set_config({{"policy", c.policy}});
        // Ten seconds later than the cached time, so a record touched by a failed check would show
        // NOW + 10 at the end. An error status still counts as online, because the service did
        // answer.
        expect_no_policy(check_at(service, NOW + 10), prefix + c.reason, false);
    }
    // The cached record was left as it was.
    EXPECT_EQ((*store_of(f).load(core::CACHE_NAME))["last_local_utc"], NOW);
}

TEST(CheckStartup, OfflineUsesTheCachedPolicyWithinItsGrace) {
    test::UpdateFixture f;
    // Several installations cached while the service was up.
    auto plain = f.payload();
    // A fixed expiry lets the test step right up to it later.
    plain["policy_expires_at"] = EXPIRES_TEXT;
    f.serve_policy(plain);
    auto service = f.service("2.5.1", "windows", "main");
    const auto online = check_at(service, NOW);
    auto no_expiry = f.payload();
    no_expiry.erase("policy_expires_at");
    f.serve_policy(no_expiry);
    // Each data name is an installation with its own folder and record. Its check has to run while
    // its own policy is being served, before the next serve_policy call.
    auto service_no_expiry = f.service("2.5.1", "windows", "no-expiry");
    check_at(service_no_expiry, NOW);
    auto forced = plain;
    forced["mandatory"] = true;
    f.serve_policy(forced);
    auto service_forced = f.service("2.5.1", "windows", "forced");
    check_at(service_forced, NOW);
    // Created but never checked, so it has no cached policy when the server stops.
    auto service_fresh = f.service("2.5.1", "windows", "fresh");

    f.server->stop();  // no network from here on

    expect_no_policy(check_at(service_fresh, NOW), "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.", true);

    // Clock moved forward: the cached decision, marked offline, and the clock recorded.
    auto d = check_at(service, NOW + 100);
    EXPECT_TRUE(d.offline);
    EXPECT_TRUE(d.allowed);
    EXPECT_TRUE(d.update_available);
    EXPECT_EQ(d.message, "Có bản cập nhật mới.");
    // The manifest offline equals the one decided on online, so nothing is lost in the record.
    EXPECT_EQ(d.manifest, online.manifest);
    auto store = store_of(f, "main");
    EXPECT_EQ((*store.load(core::CACHE_NAME))["last_local_utc"], NOW + 100);

    // Exactly 300 s behind the latest time seen is tolerated and does not lower it; 301 is not.
    EXPECT_TRUE(check_at(service, NOW + 100 - 300).allowed);
    // If the earlier time were stored, repeated steps of 300 seconds could take the clock back
    // without end.
    EXPECT_EQ((*store.load(core::CACHE_NAME))["last_local_utc"], NOW + 100);
    expect_no_policy(check_at(service, NOW + 100 - 301), "Phát hiện thời gian Windows bị lùi.", true);

    // Expiry.
    EXPECT_TRUE(check_at(service, EXPIRY - 1).allowed);
    // The moment of expiry itself is already too late; the second before it is not.
    expect_no_policy(check_at(service, EXPIRY), "Chính sách cập nhật offline đã hết hạn; cần kết nối Internet.", true);
    // A policy without an expiry can be cached but gives no grace offline. The message differs
    // from that of a first start, which shows that a record was found.
    expect_no_policy(check_at(service_no_expiry, NOW + 1), "Thiếu thời gian UTC từ server.", true);

    // A forced update stands after expiry and whatever the clock says.
    for (double when : {EXPIRY + 1e6, NOW - 1e6}) {
        d = check_at(service_forced, when);
        EXPECT_TRUE(d.offline);
        EXPECT_FALSE(d.allowed);
        EXPECT_TRUE(d.force_update);
        EXPECT_TRUE(d.update_available);
        EXPECT_TRUE(d.manifest);
        EXPECT_EQ(d.message, "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.");
    }

    // Damaged or doctored records.
    const json good = *store.load(core::CACHE_NAME);
    // Saves through the proper store and key, so the record itself is readable and what gets
    // judged is its content.
    auto with_record = [&](const json& record) {
        store.save(core::CACHE_NAME, record);
        return check_at(service, NOW + 200);
    };
    json r = good;
    // Zero counts as a missing time and is refused. Taken as a number it would let NOW + 200 pass
    // as a clock that had moved forward.
    r["last_local_utc"] = 0;
    expect_no_policy(with_record(r), "Phát hiện thời gian Windows bị lùi.", true);
    r.erase("last_local_utc");
    expect_no_policy(with_record(r), "Phát hiện thời gian Windows bị lùi.", true);
    // A value of the wrong type has its own message and is not taken for a missing one.
    r["last_local_utc"] = "soon";
    expect_no_policy(with_record(r), "Bản ghi chính sách cập nhật có thời điểm không hợp lệ.", true);
    r = good;
    // The later expiry is written without signing again, and the signature covers the payload, so
    // the grace cannot be extended this way.
    r["envelope"]["payload"]["policy_expires_at"] = "2099-01-01T00:00:00Z";
    expect_no_policy(with_record(r), "Chữ ký server không hợp lệ.", true);
    r = good;
    // An envelope that is not an object is treated as if no policy had been cached.
    r["envelope"] = "text";
    expect_no_policy(with_record(r), "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.", true);
    // The good record goes back first, so the flipped bit below is the one thing wrong with it.
    store.save(core::CACHE_NAME, good);
    const auto file = f.data_dir("main") / "security" / "update-policy.bin";
    std::string bytes = test::read_file(file);
    // A single changed bit makes the whole record count as absent; the check still returns a
    // decision instead of throwing.
    bytes[bytes.size() / 2] ^= 1;
    test::write_file(file, bytes);
    expect_no_policy(check_at(service, NOW + 200), "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.", true);
}

// A signed policy is refused when it is older than the newest one verified before (a replay, or
// a stale mirror lifting a forced update) or when it has expired: online as offline, and it is
// never cached.
TEST(CheckStartup, ReplayedAndExpiredPoliciesAreRefused) {
    test::UpdateFixture f;
    auto service = f.service();
    const std::string prefix = "Không thể xác minh chính sách cập nhật: ";
    const std::string replayed = "Chính sách cập nhật cũ hơn chính sách đã xác minh trước đó (có thể là bản phát lại).";
    // Builds a policy from the three values that matter here. A null published sets no publication
    // time.
    auto policy = [&](const char* published, const char* expires, const std::string& minimum) {
        auto p = f.payload();
        if (published) p["published_at"] = published;
        p["policy_expires_at"] = expires;
        p["minimum_supported_version"] = minimum;
        return p;
    };
    f.serve_policy(policy("2026-12-01T00:00:00Z", EXPIRES_TEXT, "2.6.0"));  // forces 2.6.0
    const auto forced = check_at(service, NOW);
    // This policy sets the mark the others are measured against. They have a minimum of 2.0, so
    // accepting one of them would lift the forced update.
    ASSERT_TRUE(forced.force_update);
    ASSERT_TRUE(forced.manifest);

    struct Case {
        const char* name;
        nlohmann::ordered_json payload;
        std::string reason;
    };
    // The policy that is both older and expired gets the expiry message, so expiry is judged
    // before age. A recent publication does not help an expired policy, and one without a
    // publication time counts as older once a dated one has been verified.
    const Case cases[] = {
        {"older, still valid", policy("2025-01-01T00:00:00Z", EXPIRES_TEXT, "2.0"), replayed},
        {"older and expired", policy("2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", "2.0"),
         "Chính sách cập nhật đã hết hạn."},
        {"newer but expired", policy("2027-01-10T00:00:00Z", "2020-01-01T00:00:00Z", "2.0"),
         "Chính sách cập nhật đã hết hạn."},
        {"without a publication time", policy(nullptr, EXPIRES_TEXT, "2.0"), replayed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.serve_policy(c.payload);
        expect_no_policy(check_at(service, NOW + 10), prefix + c.reason, false);
        const auto record = store_of(f).load(core::CACHE_NAME);
        // The first policy's date is still in the record after each refusal, so the mark does not
        // move and the cases do not affect one another.
        EXPECT_EQ((*record)["envelope"]["payload"]["published_at"], "2026-12-01T00:00:00Z") << "never cached";
    }
    // Offline, the forced update of the newest policy stands.
    f.server->stop();
    const auto offline = check_at(service, NOW + 20);
    EXPECT_TRUE(offline.offline);
    EXPECT_TRUE(offline.force_update);
    // The manifest is that of the first policy, so the refused ones left no trace in the offline
    // decision either.
    EXPECT_EQ(offline.manifest, forced.manifest);
}

TEST(CheckStartup, ANewerPolicyReplacesTheOldAndAnOlderCachedOneIsRefusedOffline) {
    test::UpdateFixture f;
    auto service = f.service();
    auto older = f.payload();
    older["published_at"] = "2026-12-01T00:00:00Z";
    older["policy_expires_at"] = EXPIRES_TEXT;
    // Copied after the dates are set, so the two differ in version and by one day of publication.
    auto newer = older;
    newer["published_at"] = "2026-12-02T00:00:00Z";
    newer["latest_version"] = "2.7.0";
    f.serve_policy(older);
    ASSERT_TRUE(check_at(service, NOW).allowed);
    // Taken before the newer policy replaces the record, since the older envelope is needed again
    // below.
    const json older_record = *store_of(f).load(core::CACHE_NAME);
    f.serve_policy(newer);
    const auto d = check_at(service, NOW + 10);
    ASSERT_TRUE(d.manifest);
    EXPECT_EQ(d.manifest->latest_version, "2.7.0");
    f.serve_policy(older);  // the same older policy again
    // The same policy was accepted at NOW. Its signature and expiry still hold, so the newer one
    // seen in between is the reason for the refusal.
    expect_no_policy(check_at(service, NOW + 20),
                     "Không thể xác minh chính sách cập nhật: Chính sách cập nhật cũ hơn chính sách đã xác minh trước đó "
                     "(có thể là bản phát lại).",
                     false);

    // A record put back with the older envelope but the newest time seen: refused offline too.
    f.server->stop();
    // The older envelope keeps its genuine signature and is not expired, and the recorded clock,
    // NOW + 10, lies before the check at NOW + 30. That leaves the newest publication time as the
    // ground for refusing it.
    json doctored = older_record;
    doctored["newest_published_utc"] = (*store_of(f).load(core::CACHE_NAME))["newest_published_utc"];
    doctored["last_local_utc"] = NOW + 10;
    store_of(f).save(core::CACHE_NAME, doctored);
    // Offline the reason stands alone, without the prefix that online failures carry.
    expect_no_policy(check_at(service, NOW + 30),
                     "Chính sách cập nhật cũ hơn chính sách đã xác minh trước đó (có thể là bản phát lại).", true);
}
