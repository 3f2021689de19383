// The one checked-copy road of every tag write: a full disk, a second writer, MP4 files TagLib
// cannot take as they are (a last box of size 0, box trees nested thousands deep), and the
// stream that notices short writes.
#include "core/metadata/analysis_tags.h"
#include "core/metadata/editable.h"
#include "core/metadata/fd_stream.h"
#include "core/metadata/quality.h"
#include "core/metadata/stream_length.h"
#include "core/models/user_messages.h"
#include "metadata_fixtures.h"
#include "support/hostile_media.h"
#include "support/scoped_tmpfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Values = std::vector<std::string>;

// Each format is tried on the same 2 MB disk. fill_up leaves filler.bin as ballast, so the write
// has no room for its copy and must stop before it touches the original.
TEST(SafeWrite, AFullDiskIsRefusedBeforeAnythingChanges) {
    TempDir dir;
    test::ScopedTmpfs disk(dir / "disk", "2m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    for (const std::string kind : {"flac", "mp3", "wav", "m4a"}) {
        SCOPED_TRACE(kind);
        const fs::path file = test::copy_fixture(kind, dir, "Bài hát." + kind);
        const fs::path on_disk = disk.path() / file.filename();
        fs::copy_file(file, on_disk, fs::copy_options::overwrite_existing);
        disk.fill_up();
        const std::string before = test::read_file(on_disk);
        auto track = test::analysed_track(on_disk);
        const std::string message = test::user_error([&] { write_tags(track); });
        EXPECT_NE(message.find("Không đủ chỗ trống"), std::string::npos) << message;
        EXPECT_EQ(state_text(track.status), "Chờ phân tích");
        const std::string patch = test::user_error([&] { write_metadata_patch(on_disk, {{"title", "x"}}); });
        // rfind with position 0 is a prefix test: the patch's message starts with these words,
        // while the one from write_tags may hold them anywhere.
        EXPECT_EQ(patch.rfind("Không đủ chỗ trống", 0), 0u) << patch;
        EXPECT_TRUE(test::read_file(on_disk) == before) << "the file changed";
        // Just the song and the filler: a refused write leaves no half-made copy behind.
        EXPECT_EQ(test::folder_entries(disk.path()), (Values{path_text(file.filename()), "filler.bin"}));
        fs::remove(disk.path() / "filler.bin");
        fs::remove(on_disk);
    }
}

// Backups (rsync -a), DJ programs' rescans and file managers see new tags by the modification
// time: a write keeps owner and mode, but the time moves, also when the size stays (FLAC padding).
TEST(SafeWrite, TheModificationTimeMovesOwnerAndModeStay) {
    TempDir dir;
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    const std::function<void(const fs::path&)> writes[] = {
        [](const fs::path& file) {
            auto track = test::analysed_track(file);
            write_tags(track);
        },
        [](const fs::path& file) { write_metadata_patch(file, {{"title", "Tên mới"}}); },
    };
    for (const std::string kind : {"flac", "mp3", "m4a"}) {
        for (const auto& write : writes) {
            SCOPED_TRACE(kind);
            const fs::path file = test::copy_fixture(kind, dir, "Bài hát." + kind);
            // 0640 differs from the usual mode of a new file, so a copy that forgot to carry the
            // mode over would show.
            fs::permissions(file, fs::perms(0640), fs::perm_options::replace);
            fs::last_write_time(file, long_ago);
            // Two seconds of slack allow for coarse time stamps; against a start time a year back
            // this cannot pass by mistake.
            const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
            write(file);
            EXPECT_GE(fs::last_write_time(file), before);
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
        }
    }
}

// A file with several names (hard links, a library copied with cp -al) is refused rather than
// split: the copy-and-rename would leave the other names on the old tags.
TEST(SafeWrite, AHardLinkedFileIsRefusedNotSplit) {
    TempDir dir;
    const fs::path file = test::copy_fixture("mp3", dir, "Bài hát.mp3");
    fs::create_directories(dir / "backup");
    fs::create_hard_link(file, dir / "backup" / "Bài hát.mp3");
    const std::string before = test::read_file(file);
    auto track = test::analysed_track(file);
    const std::string expected = messages::hard_linked(2);
    EXPECT_EQ(test::user_error([&] { write_tags(track); }), expected);
    EXPECT_EQ(test::user_error([&] { write_metadata_patch(file, {{"title", "x"}}); }), expected);
    // equivalent compares the files themselves, not their bytes: a write that put a new file under
    // one name would fail here even with equal contents.
    EXPECT_TRUE(fs::equivalent(file, dir / "backup" / "Bài hát.mp3")) << "still one file";
    EXPECT_TRUE(test::read_file(file) == before);
    // With the second name gone the link count is back to one, and the same write is accepted.
    fs::remove(dir / "backup" / "Bài hát.mp3");
    EXPECT_NO_THROW(write_tags(track));
}

TEST(SafeWrite, AShortWriteIsAnErrorNotASilentCut) {
#ifdef _WIN32
    GTEST_SKIP() << "tmpfs";
#else
    TempDir dir;
    test::ScopedTmpfs disk(dir / "disk", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path file = disk.path() / "copy.flac";
    test::write_file(file, std::string(1000, 'a'));
    disk.fill_up();
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    safe_files::FdStream stream(fd, file, false);
    // From offset 10 of 1000 bytes, the 990 that follow must move behind 64 KiB of new data,
    // making 66,536 bytes on a disk without room. insert returns nothing, so error() is where the
    // failure can be seen.
    stream.insert(TagLib::ByteVector(64 * 1024, 'b'), 10, 0);  // moves the tail: needs room
    EXPECT_EQ(stream.error(), ENOSPC);
    ::close(fd);
#endif
}

TEST(SafeWrite, ASecondWriterWaitsForTheFirstOrGivesUp) {
#ifdef _WIN32
    GTEST_SKIP() << "advisory locks";
#else
    TempDir dir;
    const fs::path file = test::copy_fixture("flac", dir, "Bài hát.flac");
    const std::string pcm = test::pcm_md5(file);
    // flock belongs to the open file description, not to the process, so a lock taken here also
    // holds back the writer thread, which opens the file for itself. Read access is enough to take
    // it.
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another writer is busy with the file

    std::atomic<bool> done{false};
    // Written by the thread and read after join, so it needs no lock; done is read while the
    // thread runs and has to be atomic.
    std::string error = "<no error>";
    std::thread writer([&] {
        auto track = test::analysed_track(file, "5A", 100.0, 4);
        error = test::user_error([&] { write_tags(track); });
        done = true;
    });
    // The pause gives a writer that ignores the lock time to finish, which would set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    ::flock(fd, LOCK_UN);
    writer.join();
    EXPECT_EQ(error, "<no error>");
    EXPECT_EQ(test::analysis_view(test::independent_tags(file))["key"], Values{"5A"});

    // Held beyond the wait: a clear refusal, the file as it was.
    const int again = ::open(file.c_str(), O_RDONLY);
    // A second descriptor takes the lock while fd stays open but unlocked. 6A differs from the 5A
    // on disk, so a write that slipped through would change the bytes.
    ASSERT_EQ(::flock(again, LOCK_EX), 0);
    const std::string before = test::read_file(file);
    auto track = test::analysed_track(file, "6A", 100.0, 4);
    const std::string message = test::user_error([&] { write_tags(track); });
    EXPECT_NE(message.find("tiến trình khác"), std::string::npos) << message;
    EXPECT_TRUE(test::read_file(file) == before) << "the file changed";
    ::close(again);
    ::close(fd);

    // Writers at once take turns: every write lands whole.
    std::vector<std::thread> writers;
    // Three threads with three rounds of two writes each make 18 writes on one file. Writer 1 puts
    // its energy in the comment, the others in the energy field, so the targets are mixed too.
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 3; ++round) {
                auto t = test::analysed_track(file, std::to_string(w + 1) + "A", 90.0 + round, w + 1);
                write_metadata_patch(file, {{"title", "Writer " + std::to_string(w)}});
                write_tags(t, w == 1 ? EnergyTarget::Comment : EnergyTarget::Energy);
            }
        });
    }
    for (auto& t : writers) t.join();
    const auto view = test::analysis_view(test::independent_tags(file));
    // Which writer came last is open; what counts is one key value, not a pile of them, with the
    // sound unchanged and no temporary file left.
    EXPECT_EQ(view.at("key").size(), 1u);
    EXPECT_EQ(test::pcm_md5(file), pcm);
    EXPECT_EQ(test::folder_entries(dir.path()), Values{"Bài hát.flac"});
#endif
}

// MP4 files made by ffmpeg with the moov box last, or (faststart) the mdat box last.
fs::path mp4_with_open_ended_box(const TempDir& dir, bool faststart) {
    const fs::path file = dir / (faststart ? "mdat last.m4a" : "moov last.m4a");
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                                     "-c:a", "aac", "-b:a", "96k"};
    // ffmpeg applies options to the output named after them, so the flag must go in before the
    // path.
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(file.string());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a path.
    EXPECT_EQ(test::run_program("ffmpeg", args), 0);
    std::string bytes = test::read_file(file);
    // Find the last top-level box and set its size to 0 ("to the end of the file").
    std::size_t pos = 0, last = 0;
    // A box starts with a four-byte big-endian size that counts the header, then a four-byte type:
    // 00 00 00 1c means 28 bytes, so the next box starts 28 further on.
    while (pos + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        const std::size_t size = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        last = pos;
        // A size below the eight-byte header cannot be stepped over; with 0 the loop would not
        // end.
        if (size < 8) break;
        pos += size;
    }
    EXPECT_EQ(bytes.substr(last + 4, 4), faststart ? "mdat" : "moov");
    bytes.replace(last, 4, std::string(4, '\0'));
    test::write_file(file, bytes);
    return file;
}

TEST(SafeWrite, Mp4WhoseLastBoxRunsToTheEndIsWrittenWhole) {
    TempDir dir;
    for (const bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "mdat last" : "moov last");
        const fs::path file = mp4_with_open_ended_box(dir, faststart);
        const std::string pcm = test::pcm_md5(file);
        const auto quality = read_audio_quality(file);
        auto track = test::analysed_track(file, "8A", 128.0, 7);
        write_tags(track);
        EXPECT_EQ(test::pcm_md5(file), pcm);
        const auto after = read_audio_quality(file);
        EXPECT_EQ(state_text(after.state), "valid") << after.error;
        EXPECT_EQ(after.duration, quality.duration);
        EXPECT_EQ(test::analysis_view(test::independent_tags(file))["key"], Values{"8A"});
        // The second write works on the file the first one left, so it also shows that the result
        // can be opened and written again.
        write_metadata_patch(file, {{"title", "Hai lần"}}, CoverChange::replaced(test::jpeg_cover()));
        EXPECT_EQ(read_editable_metadata(file).title, "Hai lần");
        EXPECT_EQ(test::pcm_md5(file), pcm);
    }
}

TEST(SafeWrite, DeeplyNestedMp4BoxesAreRefusedOnEveryRoad) {
    TempDir dir;
    const fs::path deep = dir / "deep.m4a";
    test::write_file(deep, test::nested_mp4(80'000));
    const std::string expected = "Tệp MP4 lồng các hộp dữ liệu sâu hơn 32 tầng (tệp hỏng hoặc cố ý gây lỗi): không mở.";
    // read_audio_quality reports the refusal in its result, while the calls further down throw it;
    // the text has to be the same on each road.
    const auto quality = read_audio_quality(deep);
    EXPECT_EQ(state_text(quality.state), "unknown");
    EXPECT_EQ(quality.error, expected);
    EXPECT_EQ(test::user_error([&] { read_editable_metadata(deep); }), expected);
    EXPECT_EQ(test::user_error([&] { stream_length_seconds(deep); }), expected);
    auto track = test::analysed_track(deep);
    EXPECT_EQ(test::user_error([&] { write_tags(track); }), expected);
    EXPECT_EQ(test::user_error([&] { remove_all_tags(deep); }), expected);
    EXPECT_TRUE(test::read_file(deep) == test::nested_mp4(80'000)) << "the file changed";

    // 32 levels pass the walk (TagLib then finds no audio in them).
    test::write_file(dir / "thirty-two.m4a", test::nested_mp4(32));
    // The limit is inclusive: 32 levels may fail for another reason, but not with this text, while
    // 33 must fail with it.
    EXPECT_NE(read_audio_quality(dir / "thirty-two.m4a").error, expected);
    test::write_file(dir / "thirty-three.m4a", test::nested_mp4(33));
    EXPECT_EQ(read_audio_quality(dir / "thirty-three.m4a").error, expected);
}

}  // namespace
}  // namespace sorvana::core
