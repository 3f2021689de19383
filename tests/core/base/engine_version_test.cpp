/*
 * Checks how dotted engine versions are ordered and how that order decides which stored records
 * count as made by an older engine.
 */
#include "core/models/engine_version.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

TEST(EngineVersion, OrdersDottedVersionsByTheirNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 2.5.10 beats 2.5.9 where text order would not. A missing or
    // non-numeric part counts as 0, which makes 2.4.x equal to 2.4.0.
    const Case cases[] = {
        {"2.5.5", "2.5.6", -1}, {"2.5.10", "2.5.9", 1}, {"2.4.x", "2.4.0", 0}, {"2.4.x", "2.5.0", -1},
        {"2.5", "2.5.0", 0},    {"3.0.0", "2.9.9", 1},  {"", "0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_engine_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(EngineVersion, RecordsOfOlderEnginesAreOfferedForAnalysisAgain) {
    EXPECT_EQ(ENGINE_CHANGELOG.front().version, ANALYSIS_ENGINE_VERSION);
    EXPECT_FALSE(made_by_older_engine(ANALYSIS_ENGINE_VERSION));
    EXPECT_TRUE(made_by_older_engine(DEFAULT_ENGINE_VERSION));
    EXPECT_TRUE(made_by_older_engine(""));
    // The changelog starts with the current version, so entry 1 must already count as older.
    EXPECT_TRUE(made_by_older_engine(ENGINE_CHANGELOG[1].version));
    EXPECT_FALSE(made_by_older_engine("99.0.0"));  // a newer program's record is left alone
}

}  // namespace
}  // namespace sorvana::core
