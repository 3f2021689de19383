/*
 * Checks the conversion between a key given as root and mode and its wheel code, in both
 * directions, and the texts shown or written to tags from it. The mode rule is shared: a mode that
 * does not read as minor counts as major, and case makes no difference. Codes typed by hand go
 * through from_camelot, which tidies them or throws UserError, and key_tag_text refuses a bad code
 * in the same way.
 */
#include "core/camelot/camelot.h"
#include "support/scoped_locale.h"

#include <gtest/gtest.h>

using namespace sorvana::core;

TEST(Camelot, ToCamelotFollowsTheModeRule) {
    struct Case {
        const char* root;
        const char* mode;
        const char* code;
    };
    // A major is 11B, so both "dorian" and an empty mode land on the major side, while "Min" and
    // "MINOR" read as minor.
    const Case cases[] = {{"A", "minor", "8A"}, {"C", "major", "8B"}, {"A", "Min", "8A"},
                          {"A", "dorian", "11B"}, {"A", "", "11B"}, {"C#", "MINOR", "12A"}, {"B", "major", "1B"}};
    for (const auto& c : cases) EXPECT_EQ(to_camelot(c.root, c.mode), c.code) << c.root << " " << c.mode;
    // Roots are spelled with sharps, so Db is not taken as another name for C#.
    EXPECT_THROW(to_camelot("Db", "major"), std::out_of_range);
}

TEST(Camelot, EveryKeyRoundTripsThroughItsCode) {
    for (const auto& root : NOTE_NAMES) {
        for (const char* mode : {"minor", "major"}) {
            auto [r, m] = from_camelot(to_camelot(root, mode));
            EXPECT_EQ(r, root);
            EXPECT_EQ(m, key_mode_from_text(mode));
        }
    }
}

TEST(Camelot, DisplayKey) {
    EXPECT_EQ(display_key("F#", "MINOR"), "F# Minor");
    EXPECT_EQ(display_key("F#", ""), "F# Major");
}

TEST(Camelot, ModeRuleIgnoresTheCaseLocale) {
    sorvana::test::ScopedLocale turkish(LC_CTYPE, "tr_TR.UTF-8");
    if (!turkish.active()) GTEST_SKIP() << "tr_TR.UTF-8 locale not available";
    EXPECT_EQ(display_key("F#", "MINOR"), "F# Minor");
    EXPECT_EQ(to_camelot("A", "MIN"), "8A");
}

TEST(Camelot, FromCamelotNormalisesAndRejects) {
    EXPECT_EQ(from_camelot("12a"), std::make_pair(std::string("C#"), KeyMode::Minor));
    EXPECT_EQ(from_camelot("  08B "), std::make_pair(std::string("C"), KeyMode::Major));
    EXPECT_EQ(from_camelot("1b"), std::make_pair(std::string("B"), KeyMode::Major));
    // Spaces around a code are trimmed, but one inside it is an error, and the message repeats the
    // text as typed.
    for (const char* bad : {"0", "13A", "8 A", "8C", "", "A"}) {
        try {
            from_camelot(bad);
            ADD_FAILURE() << bad;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Ma Camelot khong hop le: ") + bad);
        }
    }
}

TEST(Camelot, KeyTagTextInEachNotation) {
    // The open key number is the Camelot number moved on by five around the twelve: 8 gives 1, 12
    // gives 5, 5 gives 10. A becomes m and B becomes d.
    const struct {
        const char* code;
        const char* camelot;
        const char* open_key;
        const char* musical;
    } cases[] = {
        {"8A", "8A", "1m", "Am"},   {"8B", "8B", "1d", "C"},    {"1A", "1A", "6m", "G#m"}, {"12b", "12B", "5d", "E"},
        {"5A", "5A", "10m", "Cm"}, {"2B", "2B", "7d", "F#"},   {"04A", "4A", "9m", "Fm"}, {"9B", "9B", "2d", "G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_tag_text(c.code, TagKeyNotation::Camelot), c.camelot) << c.code;
        EXPECT_EQ(key_tag_text(c.code, TagKeyNotation::OpenKey), c.open_key) << c.code;
        EXPECT_EQ(key_tag_text(c.code, TagKeyNotation::Musical), c.musical) << c.code;
    }
    EXPECT_THROW(key_tag_text("13A", TagKeyNotation::OpenKey), UserError);
}
