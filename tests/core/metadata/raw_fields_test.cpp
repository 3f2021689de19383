// Fields stored in a form TagLib cannot write back unchanged (Latin-1 bytes in a UTF-8 field,
// UTF-16 without byte-order mark, a NUL inside an MP4 text): a write that would carry them
// along is refused and the file stays as it was; a write that replaces the field goes ahead.
#include "core/metadata/analysis_tags.h"
#include "core/metadata/editable.h"
#include "metadata_fixtures.h"

#include <gtest/gtest.h>

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string syncsafe(std::size_t n) {
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
            static_cast<char>(n & 0x7F)};
}

// An ID3v2.4 tag of the given frames (id, payload).
std::string id3v24(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, data] : frames) body += id + syncsafe(data.size()) + std::string(2, '\0') + data;
    return "ID3" + std::string("\x04\x00\x00", 3) + syncsafe(body.size()) + body;
}

// Replaces a FLAC file's Vorbis comment block with these raw entries (bytes as given).
const char* const RAW_FLAC_COMMENT = R"(
import struct, sys
path, entries = sys.argv[1], [bytes.fromhex(e) for e in sys.argv[2:]]
data = open(path, "rb").read()
pos, blocks = 4, []
while True:
    head = data[pos]; size = int.from_bytes(data[pos + 1:pos + 4], "big")
    blocks.append([head & 0x7F, data[pos + 4:pos + 4 + size]]); pos += 4 + size
    if head & 0x80: break
body = struct.pack("<I", 6) + b"seeded" + struct.pack("<I", len(entries))
body += b"".join(struct.pack("<I", len(e)) + e for e in entries)
blocks = [b for b in blocks if b[0] != 4] + [[4, body]]
out = b"fLaC"
for i, (kind, payload) in enumerate(blocks):
    out += bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(payload).to_bytes(3, "big") + payload
open(path, "wb").write(out + data[pos:])
)";

TEST(RawFields, WritesThatWouldChangeAFieldTagLibCannotReadAreRefused) {
    TempDir dir;
    const std::string refused = "mà thư viện thẻ không giữ nguyên được";

    // FLAC: a title in Latin-1 bytes.
    const fs::path flac = test::copy_fixture("flac", dir, "latin1.flac");
    const auto hex = [](const std::string& bytes) {
        std::string out;
        for (const unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    ASSERT_EQ(test::run_program(test::python3_program(), {"-c", RAW_FLAC_COMMENT, flac.string(), hex("TITLE=caf\xe9"),
                                                          hex("ARTIST=Someone")}),
              0);
    // MP3: ID3v2.4 with a title that is not UTF-8 and an artist in UTF-16 without byte-order mark.
    const fs::path mp3 = test::copy_fixture("mp3", dir, "v24.mp3");
    test::write_file(mp3, id3v24({{"TIT2", std::string("\x03" "caf\xe9", 5)}, {"TPE1", std::string("\x01" "A\0B\0", 5)}}) +
                              test::read_file(mp3));
    // MP4: an artist with a NUL inside.
    const fs::path m4a = test::copy_fixture("m4a", dir, "nul.m4a");
    test::seed_tags(m4a, {{"atoms", {{"\u00a9ART", {std::string("Daft\0Punk", 9)}}}}});

    const struct {
        fs::path file;
        std::string field;
    } cases[] = {{flac, "TITLE"}, {mp3, "TIT2"}, {m4a, "\u00a9ART"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.file.filename()));
        const std::string before = test::read_file(c.file);
        auto track = test::analysed_track(c.file);
        const std::string message = test::user_error([&] { write_tags(track); });
        EXPECT_EQ(message.rfind("Trường " + c.field + " của tệp có văn bản ", 0), 0u) << message;
        EXPECT_NE(message.find(refused), std::string::npos) << message;
        EXPECT_TRUE(test::read_file(c.file) == before) << "the file changed";
        EXPECT_NE(test::user_error([&] { write_metadata_patch(c.file, {{"album", "x"}}); }), "<no error>");
        EXPECT_TRUE(test::read_file(c.file) == before) << "the file changed";
    }

    // Replacing the broken fields themselves is allowed, and then every write goes ahead.
    write_metadata_patch(flac, {{"title", "Café"}});
    write_metadata_patch(mp3, {{"title", "Café"}, {"artist", "A B"}});
    write_metadata_patch(m4a, {{"artist", "Daft Punk"}});
    for (const auto& c : cases) {
        auto track = test::analysed_track(c.file);
        EXPECT_EQ(test::user_error([&] { write_tags(track); }), "<no error>") << c.file;
        EXPECT_EQ(test::analysis_view(test::independent_tags(c.file))["key"], std::vector<std::string>{"8A"});
    }
    EXPECT_EQ(read_editable_metadata(flac).artist, "Someone");
    EXPECT_EQ(read_editable_metadata(mp3).title, "Café");
}

}  // namespace
}  // namespace sorvana::core
