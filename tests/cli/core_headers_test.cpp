// The window includes the analysis and update headers together: their public names must not
// clash, and each progress callback keeps the shape its callers fill in: whole percents for an
// analysis; bytes so far, the manifest's size and bytes per second for a download.
#include "core/analyzer/analyzer.h"
#include "core/update/update_service.h"

#include <cstdint>
#include <functional>
#include <type_traits>

namespace {

using namespace sorvana::core;

static_assert(!std::is_same_v<AnalysisProgress, DownloadProgress>);
static_assert(std::is_same_v<AnalysisProgress, std::function<void(int)>>);
static_assert(std::is_same_v<DownloadProgress, std::function<void(std::int64_t, std::int64_t, double)>>);

}  // namespace
