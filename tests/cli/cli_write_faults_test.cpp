// `sorvana-cli analyze --write-tags` killed at many points of its tag write (strace's fault
// injection raises SIGKILL at the n-th call of a chosen system call): every container's file is
// afterwards either exactly as it was or fully written, and its audio decodes as before.
#include "core/models/track_result.h"
#include "support/signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace sorvana {
namespace {

namespace fs = std::filesystem;

bool have(const std::string& program, const std::vector<std::string>& args) {
    std::string out, err;
    return test::run_program(program, args, &out, &err) == 0;
}

// strace must be able to trace and to inject (ptrace may be forbidden in a container).
bool can_inject() {
    static const bool ok = have("strace", {"-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                           "inject=fsync:error=EIO:when=100", "true"});
    return ok;
}

std::string pcm_md5(const fs::path& file) {
    std::string out, err;
    const int rc = test::run_program("ffmpeg", {"-v", "error", "-i", core::path_text(file), "-map", "0:a", "-f", "md5", "-"},
                                     &out, &err);
    return rc == 0 ? out : "undecodable: " + err;
}

nlohmann::json independent_tags(const fs::path& file) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/metadata/dump_tags.py";
    std::string out, err;
    if (test::run_program(test::python3_program(), {script, core::path_text(file)}, &out, &err) != 0) {
        return {{"error", err}};
    }
    return nlohmann::json::parse(out);
}

// The analysis values an independent reader finds: key, BPM and the energy comment.
int written_values(const nlohmann::json& dump) {
    int found = 0;
    const std::string text = dump.dump();
    for (const char* name : {"TKEY", "initialkey", "TBPM", "\"bpm\"", "tmpo", "CadenzoLiteEnergy", "Energy: "}) {
        if (text.find(name) != std::string::npos) ++found;
    }
    return found;
}

struct Container {
    std::string extension;
    std::vector<std::string> codec;
    bool cover;  // a 300 KB cover and no padding: the first write must move the audio
};

const std::vector<Container>& containers() {
    static const std::vector<Container> list = {
        {".mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0"}, true},
        {".flac", {"-c:a", "flac"}, true},
        {".wav", {"-c:a", "pcm_s16le"}, false},
        {".aiff", {"-c:a", "pcm_s16be", "-f", "aiff"}, false},
        {".m4a", {"-c:a", "aac", "-b:a", "96k", "-f", "mp4"}, false},
        {".ogg", {"-c:a", "libvorbis", "-f", "ogg"}, false},
        {".opus", {"-c:a", "libopus", "-f", "ogg"}, false},
    };
    return list;
}

// Adds a cover with mutagen and saves without padding.
const char* const ADD_COVER = R"(
import sys, mutagen
from mutagen.flac import Picture
from mutagen.id3 import APIC
path = sys.argv[1]
data = b"\xff\xd8\xff\xe0" + bytes((i * 7919) % 251 for i in range(300 * 1024))
f = mutagen.File(path)
if path.endswith(".flac"):
    p = Picture(); p.type = 3; p.mime = "image/jpeg"; p.data = data
    f.add_picture(p)
    f.save(padding=lambda info: 0)
else:
    if f.tags is None: f.add_tags()
    f.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=data))
    f.save(padding=lambda info: 0)
)";

struct KillPoint {
    std::string calls;  // system calls counted
    int when;           // the n-th of them raises SIGKILL
};

TEST(WriteFaultsCli, KilledTagWritesLeaveEachFileWholeOrFullyWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "needs strace";
#else
    if (!have("ffmpeg", {"-version"})) GTEST_SKIP() << "ffmpeg is not installed";
    if (!can_inject()) GTEST_SKIP() << "strace cannot inject faults here";
    test::TempDir dir;
    test::ProgressionOptions options;
    options.bpm = 124.0;
    options.repeats = 1;
    const fs::path wav = dir / "source.wav";
    test::write_wav_pcm16(wav, test::chord_progression(test::cadence_chords(2, false), options));

    // Writes of the tag library, the copy, the flushes, the naming and the replace, each killed in turn.
    std::vector<KillPoint> points;
    for (int n : {1, 2, 3, 5, 9}) points.push_back({"write,pwrite64", n});
    for (const char* call : {"copy_file_range", "fsync", "linkat", "rename"}) points.push_back({call, 1});
    points.push_back({"fsync", 2});

    for (const auto& c : containers()) {
        SCOPED_TRACE(c.extension);
        const fs::path original = dir / ("original" + c.extension);
        std::vector<std::string> args = {"-v", "error", "-y", "-i", core::path_text(wav), "-map_metadata", "-1"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(core::path_text(original));
        ASSERT_EQ(test::run_program("ffmpeg", args), 0);
        if (c.cover) {
            ASSERT_EQ(test::run_program(test::python3_program(), {"-c", ADD_COVER, core::path_text(original)}), 0);
        }
        const std::string before = test::read_file(original);
        const std::string pcm = pcm_md5(original);
        ASSERT_EQ(pcm.find("undecodable"), std::string::npos) << pcm;

        for (const auto& point : points) {
            SCOPED_TRACE(point.calls + " #" + std::to_string(point.when));
            const fs::path folder = dir / "run";
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path file = folder / ("Bài hát" + c.extension);
            test::write_file(file, before);
            std::string out, err;
            test::run_program("strace", {"-f", "-o", "/dev/null", "-e", "trace=" + point.calls, "-e",
                                         "inject=" + point.calls + ":signal=SIGKILL:when=" + std::to_string(point.when),
                                         SORVANA_CLI_PATH, "analyze", "--no-progress", "--format", "json", "--write-tags",
                                         "--energy-target", "comment", core::path_text(file)},
                              &out, &err);
            const std::string after = test::read_file(file);
            if (after == before) continue;  // killed before the replace: untouched
            EXPECT_EQ(pcm_md5(file), pcm) << "the audio changed";
            const auto dump = independent_tags(file);
            EXPECT_GE(written_values(dump), 3) << "not fully written: " << dump.dump();
            if (c.cover) {
                EXPECT_NE(dump.dump().find("\"size\":307204"), std::string::npos) << "the cover was lost";
            }
        }
    }
#endif
}

}  // namespace
}  // namespace sorvana
