// UTC parsing of the policy's times and the release-version order.
#include "core/update/time_utils.h"
#include "core/update/update_errors.h"
#include "core/update/update_manifest.h"

#include <gtest/gtest.h>

using namespace sorvana;
using nlohmann::json;

TEST(ParseUtc, AcceptedFormsGiveTheUtcInstant) {
    // 2026-05-01T10:00:00Z = 1777629600.
    const double base = 1777629600;
    const std::vector<std::pair<std::string, double>> cases = {
        {"2026-05-01T10:00:00Z", base},
        {"2026-05-01T10:00:00+00:00", base},
        {"2026-05-01T10:00:00", base},  // no offset: UTC
        {"2026-05-01 10:00:00Z", base},
        {"2026-05-01T12:30:00+02:30", base},
        {"2026-05-01T05:00:00-05:00", base},
        {"2026-05-01T12:00:00+0200", base},
        {"2026-05-01T12:00+02", base},
        {"2026-05-01T10", base},
        {"2026-05-01T1000", base},
        {"20260501T100000Z", base},
        {"2026-05-01T10:00:00.5Z", base + 0.5},
        {"2026-05-01T10:00:00,25Z", base + 0.25},
        {"2026-05-01T10:00:00.123456789Z", base + 0.123456},
        {"2026-05-01", base - 36000},
        {"2026-05-02T00:30:00+14:30", base},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T00:00:00Z", 1709164800},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_NEAR(core::utc_timestamp(json(text)), seconds, 1e-6) << text;
    }
}

TEST(ParseUtc, RejectsMissingAndMalformedValues) {
    for (const json& missing : {json(), json(""), json("   "), json(1777629600), json(true), json::array()}) {
        try {
            core::parse_utc(missing);
            ADD_FAILURE() << missing.dump();
        } catch (const core::InvalidValueError& e) {
            EXPECT_STREQ(e.what(), "Thiếu thời gian UTC từ server.");
        }
    }
    for (const std::string bad : {"yesterday", "2026-13-01T00:00:00Z", "2026-02-30", "2023-02-29", "2026-05-01T24:00:00",
                                  "2026-05-01T10:60", "2026-05-01T10:00:61", "2026-05-01T10:00:00ZZ", "2026-5-1",
                                  "2026-05-01T10:00:00+25:00", " 2026-05-01", "2026-05-01T", "2026-05-01T10:00:00.",
                                  "2026-05-01x10:00", "2026-05-01T10:00:00 +00:00", "0000-01-01"}) {
        EXPECT_THROW(core::parse_utc(json(bad)), core::InvalidValueError) << bad;
    }
}

TEST(Versions, ComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.5.1", "2.5.1", 0},  {"2.5", "2.5.0", 0},     {"2.5.0.0", "2.5", 0},   {"2.10.0", "2.9.3", 1},
        {"2.5.1", "2.6.0", -1}, {"2.5.1", "2.6", -1},    {"3", "2.99.99", 1},     {"2.05", "2.5", 0},
        {"1.0.10", "1.0.9", 1}, {"0.0.1", "0", 1},       {"10", "9", 1},
        {"99999999999999999999999.1", "99999999999999999999998.2", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(core::compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    for (const std::string bad : {"", "2.", ".2", "2..5", "v2.5", "2.5.1-beta", "2.5 ", "-1", "2,5", "２.5"}) {
        EXPECT_FALSE(core::is_valid_version(bad)) << bad;
        EXPECT_THROW(core::compare_versions(bad, "2.5"), core::InvalidValueError) << bad;
    }
}
