// The decisions of verified policies, one row per kind, shared by the decision rule's tests and
// the end-to-end tests of the update service and the command-line tool, so all check one table.
#pragma once

#include <string>
#include <vector>

namespace sorvana::test {

struct UpdateDecisionCase {
    std::string installed, latest, minimum;
    bool mandatory;
    bool allowed, available, forced;
    std::string message;
};

// The installed version of the end-to-end rows (the program's own version).
inline constexpr const char* E2E_INSTALLED_VERSION = "2.5.1";

inline const std::vector<UpdateDecisionCase>& update_decision_cases() {
    static const std::string up_to_date = "Ứng dụng đã mới nhất.";
    static const std::string newer = "Có bản cập nhật mới.";
    static const std::vector<UpdateDecisionCase> cases = {
        {"2.5.1", "2.5.1", "2.0", false, true, false, false, up_to_date},
        {"2.5.1", "2.5.1", "2.0", true, true, false, false, up_to_date},  // mandatory but nothing newer
        {"2.5.1", "2.6.0", "2.0", false, true, true, false, newer},
        {"2.5.1", "2.6.0", "2.0", true, false, true, true,
         "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.6.0."},
        {"2.5.1", "2.5.1", "2.6", false, false, false, true,
         "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.5.1."},
        {"2.5.1", "2.7", "2.6", false, false, true, true, "Phiên bản 2.5.1 không còn được hỗ trợ. Cần cập nhật lên 2.7."},
        {"2.5.1", "2.5.0", "2.5.1", false, true, false, false, up_to_date},  // installed newer than offered
        {"2.10.0", "2.9.3", "2.0", false, true, false, false, up_to_date},
    };
    return cases;
}

}  // namespace sorvana::test
