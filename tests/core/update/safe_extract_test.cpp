// Unpacking packages built by Python's zipfile: what is restored, and every entry that would
// escape the staging folder refusing the whole archive before anything is written.
#include "core/models/user_messages.h"
#include "core/update/safe_extract.h"
#include "core/update/update_errors.h"
#include "update_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorvana;
using nlohmann::json;

namespace {
// Directory iteration has no fixed order, so the names are sorted to allow a direct comparison.
// The iterator does not follow directory links by default: a link is listed by name, and one that
// points at its own folder cannot cause a loop.
std::vector<std::string> listing(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it)
        out.push_back(std::filesystem::relative(it->path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST(SafeExtractZip, RestoresFilesFoldersModesAndInnerLinks) {
    test::TempDir dir;
    const auto zip = dir / "p.zip";
    // Odd names are accepted as long as they stay inside: "docs/../notes.txt" ends up as
    // notes.txt, and backslashes separate folders as slashes do. A link to "." is allowed too,
    // because its target is the staging folder itself.
    test::make_zip(zip, json::array({
                            {{"name", "SORVANA.app/"}},
                            {{"name", "SORVANA.app/Contents/MacOS/SORVANA"}, {"data", "#!bin"}, {"mode", 0100755}},
                            {{"name", "Lib.framework/Versions/A/Lib"}, {"data", "lib"}},
                            {{"name", "Lib.framework/Versions/Current"}, {"link", "A"}},
                            {{"name", "Lib.framework/Lib"}, {"link", "Versions/Current/Lib"}},
                            {{"name", "docs/../notes.txt"}, {"data", "inside after all"}},
                            {{"name", "win\\sub\\file.txt"}, {"data", "backslashes are folders"}},
                            {{"name", "Tiếng Việt/bài hát.txt"}, {"data", "utf-8"}},
                            {{"name", "self"}, {"link", "."}},
                        }));
    const auto out = dir / "stage";
    std::filesystem::create_directories(out);
    core::safe_extract_zip(zip, out);
    EXPECT_EQ(test::read_file(out / "SORVANA.app/Contents/MacOS/SORVANA"), "#!bin");
    struct stat st {};
    ASSERT_EQ(::stat((out / "SORVANA.app/Contents/MacOS/SORVANA").c_str(), &st), 0);
    // The mask drops the file type bits, so the archived 0100755 is compared as 0755. Without the
    // execute bits the unpacked program could not be started.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(std::filesystem::is_symlink(out / "Lib.framework/Lib"));
    // Reads through two links: Lib leads to Versions/Current/Lib, and Current leads to A, so the
    // text comes from Versions/A/Lib. Both links must have been restored as relative links.
    EXPECT_EQ(test::read_file(out / "Lib.framework/Lib"), "lib");
    EXPECT_EQ(test::read_file(out / "notes.txt"), "inside after all");
    EXPECT_EQ(test::read_file(out / "win/sub/file.txt"), "backslashes are folders");
    // u8path reads the bytes of the name as UTF-8 whatever the platform's own narrow encoding is.
    EXPECT_EQ(test::read_file(out / std::filesystem::u8path("Tiếng Việt/bài hát.txt")), "utf-8");
    EXPECT_EQ(std::filesystem::canonical(out / "self"), std::filesystem::canonical(out));
}

TEST(SafeExtractZip, RefusesEscapingEntriesBeforeWritingAnything) {
    // Paths are judged by where they end. "a/b/../../../evil.txt" goes two folders down and three
    // up, one above the staging folder. A link target counts from the link's own folder, so
    // "../../outside" in a/ also leaves. Writing through a link is refused even if its target,
    // sub, is inside. In the last case a/l1 is the staging folder itself, so a/l1/../x lies in its
    // parent, though the text reads like a/x.
    const std::vector<std::pair<std::string, json>> cases = {
        {"parent", json::array({{{"name", "../evil.txt"}, {"data", "x"}}})},
        {"deep parent", json::array({{{"name", "a/b/../../../evil.txt"}, {"data", "x"}}})},
        {"absolute", json::array({{{"name", "/tmp/sorvana-zip-slip.txt"}, {"data", "x"}}})},
        {"backslash parent", json::array({{{"name", "..\\evil.txt"}, {"data", "x"}}})},
        {"backslash absolute", json::array({{{"name", "\\evil.txt"}, {"data", "x"}}})},
        {"drive letter", json::array({{{"name", "C:/evil.txt"}, {"data", "x"}}})},
        {"link to absolute", json::array({{{"name", "etc"}, {"link", "/etc"}}})},
        {"link climbing out", json::array({{{"name", "a/up"}, {"link", "../../outside"}}})},
        {"write through link", json::array({{{"name", "l"}, {"link", "sub"}}, {{"name", "l/x.txt"}, {"data", "x"}}})},
        {"file where a link is", json::array({{{"name", "l"}, {"link", "sub"}}, {{"name", "l"}, {"data", "x"}}})},
        // "self" is the staging folder, so self/.. is its parent, whatever the text suggests.
        {"dot dot after link", json::array({{{"name", "self"}, {"link", "."}}, {{"name", "up"}, {"link", "self/../evil"}}})},
        {"link chain out", json::array({{{"name", "a/l1"}, {"link", ".."}}, {{"name", "l2"}, {"link", "a/l1/../x"}}})},
    };
    // Each case gets its own folder, so files left by one failure cannot affect the next.
    for (const auto& [label, entries] : cases) {
        test::TempDir dir;
        const auto zip = dir / "p.zip";
        // A harmless file first: it must not be written either.
        json all = json::array({{{"name", "SORVANA.exe"}, {"data", "MZ"}}, {{"name", "dir/"}}});
        // The bad entries come last. An extractor that checked and wrote entry by entry would
        // already have created SORVANA.exe and dir/ by the time it refused.
        for (const auto& e : entries) all.push_back(e);
        test::make_zip(zip, all);
        const auto out = dir / "stage";
        std::filesystem::create_directories(out);
        try {
            core::safe_extract_zip(zip, out);
            ADD_FAILURE() << label << " was extracted";
        } catch (const core::InvalidValueError& e) {
            EXPECT_STREQ(e.what(), "Gói update chứa đường dẫn không an toàn.") << label;
        }
        EXPECT_TRUE(listing(out).empty()) << label;
        // Looks one level above the staging folder, where "../evil.txt" would land. Only the
        // archive and the empty folder may be there.
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"p.zip", "stage"})) << label;
    }
    // The absolute entry would land outside the temporary folder, where neither listing can see
    // it. The check relies on no such file existing before the run.
    EXPECT_FALSE(std::filesystem::exists("/tmp/sorvana-zip-slip.txt"));
}

TEST(SafeExtractZip, UnreadableArchive) {
    test::TempDir dir;
    // Begins with the signature of a ZIP file header, but nothing readable follows. The error is
    // expected as a UserError, not as the unsafe path message.
    test::write_file(dir / "p.zip", "PK\x03\x04 not really a zip");
    std::filesystem::create_directories(dir / "stage");
    EXPECT_THROW(core::safe_extract_zip(dir / "p.zip", dir / "stage"), core::UserError);
}

// A small package may not unpack to gigabytes: the total is bounded by an absolute limit and by
// a multiple of the package's size, checked before anything is written.
TEST(SafeExtractZip, TheUnpackedTotalIsBounded) {
    test::TempDir dir;
    // 5u << 20 is 5,242,880 bytes, all zero, which deflate shrinks to a few kB. The noise file
    // hardly compresses, so its packed and unpacked sizes stay close.
    test::write_file(dir / "zeros.bin", std::string(5u << 20, '\0'));
    test::write_file(dir / "noise.bin", test::pseudo_random_bytes(600000, 5));
    // The limit is the absolute bound passed to the extractor. The multiple of the package's size
    // is not a parameter and applies in each case.
    struct Case {
        const char* name;
        json entries;
        std::uint64_t limit;
        bool refused;
    };
    // Two stored copies of 600,000 bytes unpack to 1,200,000 from a package of about the same
    // size, so the ratio is near 1. The same entries pass under the default limit and fail under
    // 1,000,000, which shows that the absolute bound acts alone. The zeros are refused under the
    // same default limit.
    const Case cases[] = {
        {"5 MB of zeros from a few kB", json::array({{{"name", "SORVANA.exe"}, {"file", (dir / "zeros.bin").string()}}}),
         core::MAX_EXTRACTED_BYTES, true},
        {"incompressible, within both limits",
         json::array({{{"name", "a.bin"}, {"file", (dir / "noise.bin").string()}, {"stored", true}},
                      {{"name", "b.bin"}, {"file", (dir / "noise.bin").string()}, {"stored", true}}}),
         core::MAX_EXTRACTED_BYTES, false},
        {"incompressible, past the absolute limit",
         json::array({{{"name", "a.bin"}, {"file", (dir / "noise.bin").string()}, {"stored", true}},
                      {{"name", "b.bin"}, {"file", (dir / "noise.bin").string()}, {"stored", true}}}),
         1000000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zip = dir / ("p" + std::to_string(n) + ".zip");
        // The counter advances here, after the archive name has used it, so p0.zip goes with
        // stage0.
        const auto out = dir / ("stage" + std::to_string(n++));
        test::make_zip(zip, c.entries);
        std::filesystem::create_directories(out);
        // Stays unchanged if nothing is thrown, so success and refusal share the comparison below.
        std::string error = "<none>";
        try {
            core::safe_extract_zip(zip, out, c.limit);
        } catch (const core::InvalidValueError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.refused ? std::string(core::messages::PACKAGE_TOO_LARGE_UNPACKED) : "<none>");
        // The accepted case does leave files behind, so only refused ones must have an empty
        // folder.
        if (c.refused) {
            EXPECT_TRUE(listing(out).empty()) << "nothing written";
        }
    }
}
