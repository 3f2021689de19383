#include "core/text/searchable_text.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

TEST(SearchableText, FoldsCaseAndDropsAccentsOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Sơn Tùng", "son tung"},
        {"ĐEN VÂU", "đen vau"},  // đ has no decomposition: it stays
        {"ΣΊΣΥΦΟΣ", "σισυφοσ"},  // final sigma folds to sigma
        {"Café Ñandú", "cafe nandu"},
        {"", ""},
        {"8A - 128", "8a - 128"},
    };
    for (const auto& c : cases) EXPECT_EQ(searchable_text(std::string(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace sorvana::core
