// Not part of the dialogs' API: the rules of the update flow that the gate and the dialogs
// share, open to the tests. GUI thread unless said otherwise.
#pragma once

#include "core/update/update_manifest.h"

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace sorvana::gui::detail {

// "1.5 KB": the byte count divided by 1024 while at least 1024 and below GB, one decimal
// (an exact half to the even neighbour), a blank and the unit. Any thread.
QString human_size(double bytes);

// A check that established no policy (forced, no manifest) never blocks: allowed, nothing
// offered, "Chưa thể kiểm tra cập nhật: " and the reason. Other decisions pass unchanged.
core::UpdateDecision unblocked_decision(const core::UpdateDecision& decision);

// How long a check may run before the splash shows.
inline constexpr int SPLASH_DELAY_MS = 400;
inline constexpr const char* SPLASH_TEXT = "Đang kiểm tra cập nhật…";

// Runs `check` on a worker thread while the GUI thread keeps serving events; after
// SPLASH_DELAY_MS a small splash with the logo and SPLASH_TEXT shows until it ends (when
// `splash` is set). Exceptions of `check` are not expected (the policy check never throws).
core::UpdateDecision run_check_off_thread(const std::function<core::UpdateDecision()>& check, bool splash);

}  // namespace sorvana::gui::detail
