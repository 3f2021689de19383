#include "core/history/history.h"

namespace sorvana::core {

std::filesystem::path default_history_path() { return {}; }
void save_history(const std::filesystem::path&, const std::vector<TrackResult>&) {}
std::vector<TrackResult> load_history(const std::filesystem::path&) { return {}; }

}  // namespace sorvana::core
