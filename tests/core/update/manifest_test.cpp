// Turning a verified payload into a manifest (every field rule) and a manifest into a decision.
#include "core/update/update_errors.h"
#include "core/update/update_manifest.h"
#include "core/update/update_manifest_internal.h"
#include "support/update_decision_cases.h"

#include <gtest/gtest.h>

using namespace sorvana;
using core::detail::decide;
using core::detail::parse_manifest;
using nlohmann::json;

namespace {
// The listed host carries no port, so in the URL table only a missing port or 443 can match it.
// Checks for a development port pass their own list instead.
const std::vector<std::string> HOSTS = {"downloads.example.org"};
// 64 lowercase hex digits, the form the parser must return. The bad hashes are cut from or added
// to this value, so each one breaks a single rule.
const std::string SHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Holds just the four fields that the parser insists on, all valid, so a test that changes one
// field knows which rule answered. Each call builds a new object, and edits cannot leak from one
// test into another.
json payload() {
    return {{"latest_version", "2.6.0"},
            {"minimum_supported_version", "2.0"},
            {"download_url", "https://downloads.example.org/SORVANA-2.6.0.zip"},
            {"sha256", SHA}};
}

// Turns the outcome into one string, so accepted and refused input can be compared the same way.
// Only InvalidValueError is caught: an exception of another type, such as one from the JSON
// library, escapes and fails the test.
std::string parse_error(const json& p) {
    try {
        parse_manifest(p, HOSTS);
    } catch (const core::InvalidValueError& e) {
        return e.what();
    }
    return "<accepted>";
}

// Replaces the field or adds it if absent. A null value leaves the key present, which is a
// different case from erasing it.
json with(const char* key, const json& value) {
    json p = payload();
    p[key] = value;
    return p;
}
}  // namespace

TEST(Manifest, DownloadUrlRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://downloads.example.org/a.zip", true},
        {"HTTPS://DOWNLOADS.EXAMPLE.ORG./a.zip", true},
        {"https://downloads.example.org.../a.zip", true},
        {"https://downloads.example.org:443/a.zip", true},
        {"https://downloads.example.org/a.zip?token=1#x", true},
        {"https://downloads.example.org:8443/a.zip", false},
        {"https://downloads.example.org:/a.zip", false},
        {"https://downloads.example.org:44x/a.zip", false},
        {"https://downloads.example.org:99999/a.zip", false},
        {"https://user@downloads.example.org/a.zip", false},
        {"https://user:pw@downloads.example.org/a.zip", false},
        {"https://@downloads.example.org/a.zip", false},
        {"https://evil.example.org/a.zip", false},
        {"https://downloads.example.org.evil.com/a.zip", false},
        {"https://evil.com/downloads.example.org/a.zip", false},
        {"https://evil.com#@downloads.example.org/a.zip", false},
        {"http://downloads.example.org/a.zip", false},
        {"ftp://downloads.example.org/a.zip", false},
        {"https://downloads.example.org", false},
        {"https://downloads.example.org?x=/a", false},
        {"https://downloads.example.org/a b.zip", false},
        {"//downloads.example.org/a.zip", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) {
        // Each URL goes through the predicate and then through the parser, so the two cannot come
        // to disagree about what is official.
        EXPECT_EQ(core::is_official_download_url(url, HOSTS), ok) << url;
        EXPECT_EQ(parse_error(with("download_url", url)),
                  ok ? "<accepted>" : "Download URL phải là HTTPS trên miền chính thức của SORVANA.")
            << url;
    }
    // A value that is not a string gets the same message as a bad URL, not a JSON type error.
    EXPECT_EQ(parse_error(with("download_url", 5)), "Download URL phải là HTTPS trên miền chính thức của SORVANA.");
    // A development host with an explicit port admits that port only.
    EXPECT_TRUE(core::is_official_download_url("https://localhost:8443/p.zip", {"localhost:8443"}));
    // A missing port means 443, which is not the 8443 that the list names.
    EXPECT_FALSE(core::is_official_download_url("https://localhost/p.zip", {"localhost:8443"}));
    EXPECT_FALSE(core::is_official_download_url("https://localhost:9443/p.zip", {"localhost:8443"}));
}

TEST(Manifest, Sha256AndVersionRules) {
    // Mixed case is accepted but stored in lowercase, so later comparisons can be exact.
    EXPECT_EQ(parse_manifest(with("sha256", "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef"), HOSTS).sha256,
              SHA);
    // The values are 63 digits, 65 digits, 64 characters ending in "g", null, a number, and a
    // space followed by 63 digits. The last is 64 characters long, so a length check alone would
    // let it through.
    for (const json& bad : {json(SHA.substr(1)), json(SHA + "0"), json(std::string(63, 'a') + "g"), json(),
                            json(12345), json(" " + SHA.substr(1))}) {
        EXPECT_EQ(parse_error(with("sha256", bad)), "Manifest thiếu SHA-256 hợp lệ.") << bad.dump();
    }
    json missing = payload();
    missing.erase("sha256");
    EXPECT_EQ(parse_error(missing), "Manifest thiếu SHA-256 hợp lệ.");

    for (const char* key : {"latest_version", "minimum_supported_version"}) {
        json p = payload();
        p.erase(key);
        EXPECT_EQ(parse_error(p), std::string("Manifest thiếu ") + key + " hợp lệ.");
        // The JSON number 2.6 counts as a missing version, while the string "2.6-beta" is present
        // but malformed and gets the other message, which quotes it.
        EXPECT_EQ(parse_error(with(key, 2.6)), std::string("Manifest thiếu ") + key + " hợp lệ.");
        EXPECT_EQ(parse_error(with(key, "2.6-beta")), "Phiên bản không hợp lệ: 2.6-beta");
    }
    // Versions are checked before the hash and the URL.
    json all_bad = with("latest_version", "x");
    // The version and the hash are now both bad, so the message shows which check ran first.
    all_bad["sha256"] = "bad";
    EXPECT_EQ(parse_error(all_bad), "Phiên bản không hợp lệ: x");
}

TEST(Manifest, OptionalFields) {
    // With no optional field given, size 0 and empty strings stand for "not stated".
    const core::UpdateManifest bare = parse_manifest(payload(), HOSTS);
    EXPECT_FALSE(bare.mandatory);
    EXPECT_EQ(bare.size, 0);
    EXPECT_TRUE(bare.release_notes.empty());
    EXPECT_EQ(bare.published_at, "");
    EXPECT_EQ(bare.policy_expires_at, "");
    EXPECT_EQ(bare.signer_thumbprint, "");

    // Follows Python's truth rules: zero, null and empty strings or containers are false,
    // everything else is true. So the string "no" and the array [0] both make an update mandatory.
    const std::vector<std::pair<json, bool>> mandatory = {
        {true, true},      {1, true},      {-2, true},    {0.5, true},  {"no", true}, {json::array({0}), true},
        {json{{"a", 0}}, true}, {false, false}, {0, false}, {0.0, false}, {"", false}, {json::array(), false},
        {json::object(), false}, {json(), false},
    };
    for (const auto& [value, expected] : mandatory)
        EXPECT_EQ(parse_manifest(with("mandatory", value), HOSTS).mandatory, expected) << value.dump();

    EXPECT_EQ(parse_manifest(with("size", 83886080), HOSTS).size, 83886080);
    // A float is accepted if it is whole: 1024.0 gives 1024, while 1.5 is refused below. Null
    // counts as absent.
    EXPECT_EQ(parse_manifest(with("size", 1024.0), HOSTS).size, 1024);
    EXPECT_EQ(parse_manifest(with("size", json()), HOSTS).size, 0);
    for (const json& bad : {json("123"), json(-1), json(1.5), json(true), json::array()})
        EXPECT_EQ(parse_error(with("size", bad)), "Manifest có kích thước gói không hợp lệ.") << bad.dump();

    using Notes = std::vector<std::string>;
    EXPECT_EQ(parse_manifest(with("release_notes", "Một ghi chú"), HOSTS).release_notes, Notes{"Một ghi chú"});
    // Items that are not strings are written as Python's str() would write them, hence "True" and
    // "None" instead of JSON's true and null.
    EXPECT_EQ(parse_manifest(with("release_notes", json::array({"a", 2, 1.5, true, nullptr})), HOSTS).release_notes,
              (Notes{"a", "2", "1.5", "True", "None"}));
    // An empty string means no notes, not a list holding one empty note.
    EXPECT_EQ(parse_manifest(with("release_notes", ""), HOSTS).release_notes, Notes{});
    EXPECT_EQ(parse_manifest(with("release_notes", json::array()), HOSTS).release_notes, Notes{});
    for (const json& bad : {json(5), json(true), json{{"a", "b"}}})
        EXPECT_EQ(parse_error(with("release_notes", bad)), "Manifest có ghi chú phát hành không hợp lệ.") << bad.dump();

    json p = payload();
    // Whitespace is removed inside the value as well as around it, tab and newline included, and
    // letters become uppercase. The two dates are kept as given.
    p["signer_thumbprint"] = " ab cd\tef\n12 ";
    p["published_at"] = "2026-05-01T10:00:00Z";
    p["policy_expires_at"] = "2026-06-01T00:00:00Z";
    const auto m = parse_manifest(p, HOSTS);
    EXPECT_EQ(m.signer_thumbprint, "ABCDEF12");
    EXPECT_EQ(m.published_at, "2026-05-01T10:00:00Z");
    EXPECT_EQ(m.policy_expires_at, "2026-06-01T00:00:00Z");
}

TEST(Decide, OutcomeTable) {
    for (const auto& c : test::update_decision_cases()) {
        core::UpdateManifest m = parse_manifest(payload(), HOSTS);
        // The fields are overwritten after parsing, so the shared table needs only versions and
        // the flag, not whole payloads.
        m.latest_version = c.latest;
        m.minimum_supported_version = c.minimum;
        m.mandatory = c.mandatory;
        // Both values must give the same decision and message. The flag is only carried into the
        // result, next to an equal copy of the manifest.
        for (bool offline : {false, true}) {
            const auto d = decide(c.installed, m, offline);
            EXPECT_EQ(d.allowed, c.allowed) << c.latest << "/" << c.minimum;
            EXPECT_EQ(d.update_available, c.available) << c.latest << "/" << c.minimum;
            EXPECT_EQ(d.force_update, c.forced) << c.latest << "/" << c.minimum;
            EXPECT_EQ(d.message, c.message);
            EXPECT_EQ(d.manifest, m);
            EXPECT_EQ(d.offline, offline);
        }
    }
    // An installed version with a suffix cannot be ordered, so it throws instead of counting as
    // older or newer.
    EXPECT_THROW(decide("2.5.1-dev", parse_manifest(payload(), HOSTS), false), core::InvalidValueError);
}
