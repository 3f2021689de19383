// Serato's BeatGrid tag in every tag family: the bytes an independent reader (mutagen) finds,
// other Serato data left alone, and a second write that changes nothing.
#include "core/metadata/serato_grid.h"
#include "core/text/path_text.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace sorvana;
using namespace sorvana::core;
using namespace sorvana::test;

namespace {

nlohmann::json serato_view(const std::filesystem::path& file) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/serato_tags.py";
    std::string out, err;
    if (run_program(python3_program(), {script, "dump", file.string()}, &out, &err) != 0) {
        ADD_FAILURE() << err;
        return {};
    }
    return nlohmann::json::parse(out);
}

void seed_markers(const std::filesystem::path& file) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/serato_tags.py";
    std::string err;
    ASSERT_EQ(run_program(python3_program(), {script, "seed", file.string()}, nullptr, &err), 0) << err;
}

const std::vector<GridSegment> GRID = {{0.5, 128.0, 4}, {60.5, 130.0, 4}};
// 01 00, two markers; 0.5 s with 128 beats to the next; 60.5 s at 130 BPM; the footer.
const char* GRID_HEX = "0100" "00000002" "3f000000" "00000080" "42720000" "43020000" "00";

std::string to_hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

TEST(SeratoGrid, PayloadLayout) {
    const auto payload = serato_beatgrid_payload(GRID);
    ASSERT_TRUE(payload);
    EXPECT_EQ(md5_hex(*payload), md5_hex(*serato_beatgrid_payload(GRID)));
    EXPECT_EQ(to_hex(*payload), GRID_HEX);
    // One segment: the terminal marker alone; with the track's length, a marker on its last beat
    // (120 BPM from 0.25 s in a 10.1 s track: 19 beats to 9.75 s).
    EXPECT_EQ(serato_beatgrid_payload({{0.25, 120.0, 4}})->size(), 2u + 4u + 8u + 1u);
    EXPECT_EQ(to_hex(*serato_beatgrid_payload({{0.25, 120.0, 4}}, 10.1)),
              "0100" "00000002" "3e800000" "00000013" "411c0000" "42f00000" "00");
    EXPECT_FALSE(serato_beatgrid_payload({}));
}

TEST(SeratoGrid, EveryFamilyKeepsOtherSeratoDataAndRewritesNothing) {
    TempDir dir;
    for (const std::string kind : {"mp3", "aiff", "wav", "flac", "ogg", "m4a"}) {
        const auto file = copy_fixture(kind, dir, "Bài hát Sơn Tùng." + kind);
        seed_markers(file);
        const auto before = serato_view(file);
        const std::string audio = pcm_md5(file);
        EXPECT_TRUE(write_serato_beatgrid(file, GRID)) << kind;
        const auto after = serato_view(file);
        EXPECT_EQ(after["beatgrid"], GRID_HEX) << kind;
        EXPECT_EQ(after["markers2"], before["markers2"]) << kind << ": other Serato data stays";
        EXPECT_FALSE(after["markers2"].is_null()) << kind;
        EXPECT_EQ(read_serato_beatgrid(file), serato_beatgrid_payload(GRID)) << kind;
        EXPECT_EQ(pcm_md5(file), audio) << kind;

        const std::string bytes = read_file(file);
        EXPECT_FALSE(write_serato_beatgrid(file, GRID)) << kind << ": the same grid again";
        EXPECT_EQ(md5_hex(read_file(file)), md5_hex(bytes)) << kind;

        // A new grid replaces the old one instead of adding a second.
        EXPECT_TRUE(write_serato_beatgrid(file, {{1.0, 124.0, 4}})) << kind;
        EXPECT_EQ(serato_view(file)["beatgrid"], "010000000001" "3f800000" "42f80000" "00") << kind;
    }
    const auto text = dir / "notes.txt";
    write_file(text, "x");
    EXPECT_THROW(write_serato_beatgrid(text, GRID), UserError);
}
