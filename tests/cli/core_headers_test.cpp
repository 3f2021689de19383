// The window includes the analysis and update headers together: their public names must not clash.
#include "core/analyzer/analyzer.h"
#include "core/update/update_service.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(CoreHeaders, AnalysisAndDownloadProgressAreDistinctTypes) {
    using namespace sorvana::core;
    static_assert(!std::is_same_v<AnalysisProgress, DownloadProgress>);
    AnalysisProgress analysis = [](int percent) { EXPECT_EQ(percent, 45); };
    DownloadProgress download = [](int64_t bytes, int64_t total, double) { EXPECT_LE(bytes, total); };
    analysis(45);
    download(1, 2, 0.0);
}

}  // namespace
