// The small readers shared by the tag writers: first text, energy markers, stream figures,
// track numbers.
#include "core/metadata/metadata_internal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvana::core {

using namespace detail;

namespace {

using List = std::vector<TagScalar>;

// The value may be nothing, a text, bytes, a number or a list of these; for a list the first
// element is read by the same rules.
TEST(FrameText, TakesTheFirstTextOfAnyValueShape) {
    EXPECT_EQ(frame_text(std::monostate{}), "");
    EXPECT_EQ(frame_text(std::string("  Daft Punk \n")), "Daft Punk");
    EXPECT_EQ(frame_text(List{std::string(" first "), std::string("second")}), "first");
    EXPECT_EQ(frame_text(List{}), "");
    EXPECT_EQ(frame_text(TagBytes{"caf\xc3\xa9"}), "café");
    // Undecodable bytes are dropped, the rest kept.
    EXPECT_EQ(frame_text(TagBytes{"ab\xff\xfe"
                                  "c\xc3"}),
              "abc");
    // A lone 0x80 cannot start a UTF-8 character and is dropped. L is no hex digit, so this
    // literal needs no split; above, the c after \xfe would have been read as part of the escape.
    EXPECT_EQ(frame_text(List{TagBytes{"\x80Label"}}), "Label");
    EXPECT_EQ(frame_text(128LL), "128");
    EXPECT_EQ(frame_text(List{126LL}), "126");
    // Unicode white space is trimmed too.
    EXPECT_EQ(frame_text(std::string("\u00a0Tên bài\u3000")), "Tên bài");
}

TEST(EnergyText, ParsesNumbersAndMarkers) {
    struct Case {
        std::string text;
        // True demands the word "energy" in front, so a bare "3" is refused; false also takes the
        // number alone.
        bool marker;
        std::optional<int> expected;
    };
    // The range is 1 to 10, so 0 and 11 are refused, and so is the leading zero of "07". A colon,
    // an equals sign or nothing may stand between word and number, but no text may follow.
    const Case cases[] = {
        {"7", false, 7},         {"Energy: 7", false, 7}, {"ENERGY=10", false, 10}, {"energy7", false, 7},
        {" energy : 4 ", false, 4}, {"07", false, {}},    {"0", false, {}},         {"11", false, {}},
        {"Energy 7 x", false, {}},  {"", false, {}},      {"Energy: 3", true, 3},   {"3", true, {}},
        {"Energy: 0", true, {}},    {"Energy: 11", true, {}}, {"eNeRgY=9", true, 9}, {"Energy:10", true, 10},
        {"Daft Punk", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_energy_text(c.text, c.marker), c.expected) << c.text << " marker=" << c.marker;
    }
    EXPECT_EQ(parse_energy_text(List{std::string("Energy: 5"), std::string("x")}, true), 5);
    EXPECT_EQ(parse_energy_text(std::monostate{}), std::nullopt);
}

TEST(InfoNumber, MissingOrNonNumericFiguresAreAbsent) {
    const StreamFigures info = {{"bitrate", 320000.0}, {"length", 75.9}, {"channels", NAN}, {"sample_rate", -3.7}};
    EXPECT_EQ(info_number(info, "bitrate"), 320000.0);
    EXPECT_EQ(info_number(info, "length"), 75.0);  // integers are truncated toward zero
    EXPECT_EQ(info_number(info, "length", false), 75.9);
    // Toward zero, -3.7 becomes -3; rounding down would give -4.
    EXPECT_EQ(info_number(info, "sample_rate"), -3.0);
    EXPECT_EQ(info_number(info, "channels"), std::nullopt);
    EXPECT_EQ(info_number(info, "bits_per_sample"), std::nullopt);
}

TEST(TrackNumber, ParsesNumberAndOptionalTotal) {
    using Pair = std::pair<long long, long long>;
    EXPECT_EQ(parse_track_number("3"), Pair(3, 0));
    EXPECT_EQ(parse_track_number("  3 / 12  "), Pair(3, 12));
    EXPECT_EQ(parse_track_number("03/12"), Pair(3, 12));
    // The 19 digits would still fit a long long, so the last case is refused by a limit of the
    // parser, not by overflow. A slash needs digits on both sides.
    for (const char* bad : {"3 of 12", "A1", "", "  ", "3/", "/12", "-3", "3/12/1", "1234567890123456789"}) {
        EXPECT_EQ(parse_track_number(bad), std::nullopt) << bad;
    }
    // A total of 0 means none and leaves out the slash.
    EXPECT_EQ(track_number_text(3, 12), "3/12");
    EXPECT_EQ(track_number_text(3, 0), "3");
}

}  // namespace
}  // namespace sorvana::core
