// The change journal and undo: every kind of batch gives back each file's exact bytes (every
// tag item, the tag version) and its name, checked by bytes and by an independent reader; files
// changed since are skipped by name; damaged journals, a full journal disk and a kill at the
// worst moments never lose a file nor stop the program.
#include "core/journal/batch_recorder.h"
#include "core/journal/change_journal.h"
#include "core/journal/journal_messages.h"
#include "core/metadata/analysis_tags.h"
#include "core/metadata/auto_fix.h"
#include "core/metadata/batch_rename_run.h"
#include "core/metadata/change_undo.h"
#include "core/metadata/editable.h"
#include "core/metadata/file_transfer.h"
#include "core/metadata/rename.h"
#include "core/metadata/safe_write.h"
#include "core/metadata/metadata_fixtures.h"
#include "support/scoped_tmpfs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvana::core {
namespace {

namespace fs = std::filesystem;
using journal::BatchCommand;
using journal::BatchRecorder;
using journal::ChangeJournal;
using journal::Recording;
using Result = UndoFileOutcome::Result;
using test::TempDir;

// Runs batches of tag edits, renames, moves and copies on fixture files in a temporary folder,
// then undoes them and compares the disk with what stood there before. The usual path is: take a
// snapshot, run the action through Kit::batch so that it is recorded under a batch id, call
// Kit::undo, and hand the earlier snapshot to expect_as. The snapshot has to come before the
// batch, since it is the reference for the undo. Other tests damage the journal, make its writes
// fail or kill a forked child halfway. The append and replace hooks are process-wide state, so one
// set in the parent must be cleared again. This helper runs a Python script on the file and fails
// the test when the script does not exit with 0.
void seed_foreign(const fs::path& file) {
    const std::string script = std::string(SORVANA_SOURCE_ROOT_FOR_TESTS) + "/tests/core/journal/seed_foreign_tags.py";
    std::string err;
    ASSERT_EQ(test::run_program(test::python3_program(), {script, file.string()}, nullptr, &err), 0) << err;
}

// A file as it is on disk: its path, its bytes and what an independent reader sees.
struct Snapshot {
    fs::path path;
    std::string bytes;
    nlohmann::json tags;
};

// Reads the disk at the moment of the call. Taken after the batch it would describe the changed
// file, and the comparison after the undo would check the wrong state.
Snapshot snapshot(const fs::path& file) { return {file, test::read_file(file), test::independent_tags(file)}; }

// Compares the path first, then the tags, then the bytes, so a failure tells a wrong name from
// wrong content. The ASSERT leaves only this helper when the file is gone, and the calling test
// goes on.
void expect_as(const Snapshot& want, const fs::path& now) {
    EXPECT_EQ(now, want.path);
    ASSERT_TRUE(fs::exists(want.path)) << want.path;
    EXPECT_EQ(test::independent_tags(want.path), want.tags);
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not two whole audio
    // files.
    EXPECT_TRUE(test::read_file(want.path) == want.bytes) << "bytes differ: " << want.path;
}

struct Kit {
    // Member order matters: folder is built from dir and journal from folder, so dir must be
    // declared first. Destruction runs the other way, which keeps the directory object alive
    // longer than the journal.
    TempDir dir;
    fs::path folder = dir / "data/journal";
    ChangeJournal journal{folder};

    // Runs `action` as one batch and returns its id.
    std::uint64_t batch(BatchCommand command, const std::function<void()>& action) {
        // The recorder is shared with the Recording below and still held here afterwards, because
        // its id is read once the recording is over.
        auto recorder = std::make_shared<BatchRecorder>(folder, command, "");
        {
            // The inner braces bound the recording: it ends before the id is read, and nothing the
            // test does after batch() returns falls into this batch.
            const Recording recording(recorder);
            action();
        }
        // An action that recorded nothing would leave no id. That fails the test here, and the 0
        // returned below is a number no real batch has in these tests, where numbering starts at
        // 1.
        EXPECT_TRUE(recorder->id().has_value());
        return recorder->id().value_or(0);
    }
    // Without an id the choice is left to undo_batch, which the tests below expect to take the
    // newest batch that is neither undone already nor itself an undo.
    UndoReport undo(std::optional<std::uint64_t> id = std::nullopt) { return undo_batch(journal, id); }
};

// Undo reports one outcome per file; the given results, in order.
std::vector<Result> results(const UndoReport& r) {
    std::vector<Result> out;
    for (const auto& f : r.files) out.push_back(f.result);
    return out;
}

// Stacks four batches of different kinds on one file and peels them off again, so each undo must
// cope with a file that later batches changed and earlier undos restored.
TEST(ChangeJournal, UndoOfEachKindOfTagBatchGivesBackEveryItemAndTheName) {
    for (const std::string kind : {"mp3", "wav", "aif", "flac", "ogg", "opus", "m4a"}) {
        SCOPED_TRACE(kind);
        Kit kit;
        fs::path file = test::copy_fixture(kind, kit.dir, "Bài hát số 1." + kind);
        seed_foreign(file);
        // Pairs a batch id with the state found before that batch, in the order the batches ran.
        std::vector<std::pair<std::uint64_t, Snapshot>> done;

        // Pushed with a placeholder id of 0: the snapshot must precede the action, while the id is
        // known only after it. The next statement fills it in.
        done.push_back({0, snapshot(file)});
        done.back().first = kit.batch(BatchCommand::AutoFix, [&] {
            TrackResult track = test::analysed_track(file, "8A", 126.0, 3);
            AutoFixOptions options;
            options.energy_target = EnergyTarget::Artist;
            options.pattern = std::string(PATTERNS[0].label);
            const auto outcome = auto_fix(track, options);
            // An ASSERT inside the lambda returns from the lambda alone, so after a failure here
            // file keeps its old name and the later batches still run on it.
            ASSERT_TRUE(outcome.ok()) << outcome.error_text();
            ASSERT_TRUE(outcome.renamed());
            // Auto-fix renames the file, so the later batches and snapshots must follow the new
            // path. The first snapshot still holds the old one, which is how the undo of the name
            // gets checked.
            file = track.path;
        });
        done.push_back({0, snapshot(file)});
        done.back().first = kit.batch(BatchCommand::EditTrack, [&] {
            EditableMetadata m = read_editable_metadata(file);
            m.title = "Tên mới";
            m.cover_data = test::jpeg_cover();
            m.cover_mime = "image/jpeg";
            write_editable_metadata(file, m, true, std::set<std::string>{"title"});
        });
        done.push_back({0, snapshot(file)});
        done.back().first = kit.batch(BatchCommand::BatchTags, [&] {
            write_metadata_patch(file, {{"comment", "một"}, {"genre", "House"}}, CoverChange::removed());
        });
        done.push_back({0, snapshot(file)});
        done.back().first = kit.batch(BatchCommand::RemoveTags, [&] { remove_all_tags(file); });

        // Newest first, each undo gives back the state its batch found.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const UndoReport report = kit.undo();
            ASSERT_TRUE(report.batch) << report.refusal;
            EXPECT_EQ(report.batch->id, it->first);
            // The message is built only on failure. Using at(0) then throws on an empty report,
            // where plain indexing would be undefined.
            ASSERT_EQ(results(report), std::vector<Result>{Result::Restored}) << report.files.at(0).message;
            // Passing the path reported by the undo, not the variable file, checks the report as
            // well: for the auto-fix batch it must be the name from before the rename.
            expect_as(it->second, report.files[0].path_after_undo);
        }
        // Four batches were made and four undone, so a fifth call must be refused. The undo
        // batches written meanwhile do not count as candidates.
        EXPECT_EQ(kit.undo().refusal, journal::messages::NOTHING_TO_UNDO);
    }
}

TEST(ChangeJournal, UndoOfRenamesMovesAndReplacingCopiesGivesBackNamesAndFiles) {
    Kit kit;
    const fs::path a = test::copy_fixture("mp3", kit.dir, "Một.mp3");
    const fs::path b = test::copy_fixture("mp3_320", kit.dir, "Hai.mp3");
    const Snapshot sa = snapshot(a), sb = snapshot(b);

    // Two files swap names (through a temporary name), then one moves to another folder.
    const auto swap = kit.batch(BatchCommand::BatchRename, [&] {
        BatchRenameRun run({{a, b}, {b, a}});
        while (!run.done()) run.step();
    });
    // The content moved with the name: Hai.mp3 now holds the bytes that Một.mp3 had. The later
    // checks on moved and copied files therefore compare with sa, not sb.
    EXPECT_EQ(test::read_file(b), sa.bytes);
    fs::create_directories(kit.dir / "Thư mục");
    const auto moved = kit.batch(BatchCommand::CopyMove, [&] {
        ASSERT_EQ(move_into_folder(b, kit.dir / "Thư mục"), kit.dir / "Thư mục/Hai.mp3");
    });
    // A copy over an existing file keeps the replaced file.
    const fs::path other = test::copy_fixture("wav", kit.dir, "Khác.wav");
    // Taken before the copy overwrites this file. After that its bytes exist only in what the
    // journal kept.
    const Snapshot so = snapshot(other);
    const auto replaced = kit.batch(BatchCommand::CopyMove, [&] {
        copy_file_exact(kit.dir / "Thư mục/Hai.mp3", other, true);
    });
    EXPECT_EQ(test::read_file(other), sa.bytes);

    // The undos must run newest first: the moved file has to return to its folder before the swap
    // can be reversed, as the swap recorded the names it had there.
    EXPECT_EQ(kit.undo().batch->id, replaced);
    expect_as(so, other);
    const UndoReport back = kit.undo();
    EXPECT_EQ(back.batch->id, moved);
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].path_after_undo, b);
    EXPECT_EQ(kit.undo().batch->id, swap);
    expect_as(sa, a);
    expect_as(sb, b);
    // The exact listing shows that no temporary swap name or kept copy is left behind. The folder
    // "Thư mục" stays because the test created it outside any batch.
    EXPECT_EQ(test::folder_entries(kit.dir.path()),
              (std::vector<std::string>{"Hai.mp3", "Khác.wav", "Một.mp3", "Thư mục", "data"}));
}

TEST(ChangeJournal, AnUndoIsABatchThatCanBeUndone) {
    Kit kit;
    const fs::path file = test::copy_fixture("m4a", kit.dir, "Bài.m4a");
    seed_foreign(file);
    const Snapshot before = snapshot(file);
    const auto edit = kit.batch(BatchCommand::BatchTags, [&] { write_metadata_patch(file, {{"artist", "Mới"}}); });
    const Snapshot after = snapshot(file);
    const UndoReport undo = kit.undo();
    ASSERT_TRUE(undo.undo_batch);
    expect_as(before, file);

    // The list runs from oldest to newest, so index 0 is the edit and index 1 the undo, which is
    // stored as a batch of its own pointing back at the edit.
    auto batches = kit.journal.list();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].undone);
    EXPECT_EQ(batches[1].command, BatchCommand::Undo);
    EXPECT_EQ(batches[1].undoes, edit);
    EXPECT_EQ(kit.undo().refusal, journal::messages::NOTHING_TO_UNDO);  // an undo is not undone by default
    // Asking for the edit by its id does not get round the rule: a batch already undone is
    // refused, with a message naming it.
    EXPECT_EQ(kit.undo(edit).refusal, journal::messages::batch_already_undone(edit));

    // Undoing the undo by its explicit id acts as a redo: the file returns to the state after the
    // edit.
    const UndoReport redo = kit.undo(*undo.undo_batch);
    ASSERT_EQ(results(redo), std::vector<Result>{Result::Restored});
    expect_as(after, file);
    // The redo also clears the mark on the edit, which counts as in force again.
    EXPECT_FALSE(kit.journal.list()[0].undone);
}

TEST(ChangeJournal, UndoSkipsFilesChangedOrGoneSinceAndRestoresTheRest) {
    Kit kit;
    std::vector<fs::path> files;
    for (const std::string name : {"Đã sửa.flac", "Đã xóa.mp3", "Nguyên.m4a", "Đổi tên.ogg"}) {
        // The fixture kind is the text after the last dot, so "Nguyên.m4a" gives "m4a".
        files.push_back(test::copy_fixture(name.substr(name.rfind('.') + 1), kit.dir, name));
    }
    const Snapshot untouched = snapshot(files[2]);
    kit.batch(BatchCommand::BatchTags, [&] {
        for (const auto& f : files) write_metadata_patch(f, {{"title", "Mới"}});
    });
    test::seed_tags(files[0], {{"comments", {{"GENRE", {"Techno"}}}}});  // another tagger
    const Snapshot retagged = snapshot(files[0]);
    // From here two files change behind the journal's back: one is deleted and one renamed with
    // plain filesystem calls, so no record tells the undo about it.
    fs::remove(files[1]);
    fs::rename(files[3], kit.dir / "khác.ogg");

    const UndoReport report = kit.undo();
    // Outcomes come in the order the batch wrote the files. One skipped file must not stop those
    // after it: the third is restored although the first two were skipped.
    ASSERT_EQ(results(report), (std::vector<Result>{Result::Skipped, Result::Skipped, Result::Restored, Result::Skipped}));
    EXPECT_EQ(report.files[0].message, journal::messages::file_changed_since("Đã sửa.flac"));
    EXPECT_EQ(report.files[1].message, journal::messages::file_missing("Đã xóa.mp3"));
    // A file renamed elsewhere counts as missing. The undo looks at the recorded path and does not
    // search for the content under another name.
    EXPECT_EQ(report.files[3].message, journal::messages::file_missing("Đổi tên.ogg"));
    expect_as(untouched, files[2]);
    expect_as(retagged, files[0]);  // the other program's change stays
}

TEST(ChangeJournal, TheJournalKeepsTheNewestBatchesAndARepeatedCoverOnce) {
    Kit kit;
    const fs::path file = kit.dir / "a.txt";
    test::write_file(file, "x");
    for (int i = 0; i < 53; ++i) {
        kit.batch(BatchCommand::Rename, [&] {
            // Even rounds rename a.txt to b.txt and odd rounds rename it back, so every round has
            // a real file to move. Round 52 is the last and even, which leaves b.txt.
            const fs::path from = i % 2 ? kit.dir / "b.txt" : file, to = i % 2 ? file : kit.dir / "b.txt";
            // Noted before the rename itself, so the record exists by the time the name changes.
            journal::note_rename(from, to);
            fs::rename(from, to);
        });
    }
    const auto batches = kit.journal.list();
    ASSERT_EQ(batches.size(), journal::MAX_BATCHES);
    // Ids run from 1 to 53. With N batches kept the oldest is 53 - N + 1, that is 54 - N; if N
    // were 50, the front would be 4.
    EXPECT_EQ(batches.front().id, 54u - journal::MAX_BATCHES);
    EXPECT_EQ(batches.back().id, 53u);

    // One cover put on four files: the undo of that batch stores the cover once.
    std::string cover = test::jpeg_cover();
    // The fixed seed gives the same cover on each run. Pseudo-random padding makes it large next
    // to the other tag data, so the size bounds below really measure the cover.
    std::mt19937 random(7);
    while (cover.size() < 120'000) cover.push_back(static_cast<char>(random()));
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) files.push_back(test::copy_fixture("mp3", kit.dir, std::to_string(i) + ".mp3"));
    kit.batch(BatchCommand::BatchCover, [&] {
        for (const auto& f : files) write_metadata_patch(f, {}, CoverChange::replaced(cover, "image/jpeg"));
    });
    const UndoReport undo = kit.undo();
    ASSERT_EQ(undo.count(Result::Restored), 4u);
    const auto all = kit.journal.list();
    EXPECT_EQ(all.back().id, *undo.undo_batch);
    // The undo batch needs the cover so that it can itself be undone. For a cover of 120,000 bytes
    // the limit is 180,000, while four separate copies would take 480,000. The lower bound shows
    // that the cover is there at all.
    EXPECT_LT(all.back().bytes, cover.size() * 3 / 2);
    EXPECT_GT(all.back().bytes, cover.size());
}

// What a damaged journal does: nothing to undo (or what was whole), never a failure, and a new
// batch works afterwards.
TEST(ChangeJournal, ADamagedJournalNeverStopsTheProgram) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& batch_file)> damage;
        bool set_aside;      // the file goes to "damaged"
        std::size_t undoable;  // files the first undo still restores
    };
    // Overwrites bytes in place without changing the file length, so these cases test wrong
    // content and not a short file.
    const auto rewrite_at = [](const fs::path& f, std::size_t offset, const std::string& bytes) {
        std::string content = test::read_file(f);
        content.replace(offset, bytes.size(), bytes);
        test::write_file(f, content);
    };
    // Two groups with different outcomes: a file that is gone or merely cut short is no damage to
    // set aside, and its whole records stay usable, whereas wrong content moves the file away and
    // leaves nothing to undo. Cutting 7 bytes hits just the second file's record, hence one
    // restorable file.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, false, 0},
        {"empty", [](const fs::path&, const fs::path& f) { fs::resize_file(f, 0); }, false, 0},
        {"cut in its last record",
         [](const fs::path&, const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 7); }, false, 1},
        {"cut in its header", [](const fs::path&, const fs::path& f) { fs::resize_file(f, 5); }, false, 0},
        {"a byte flipped in the middle",
         [&](const fs::path&, const fs::path& f) { rewrite_at(f, 40, std::string(1, '\x7f')); }, true, 0},
        {"a newer format", [&](const fs::path&, const fs::path& f) { rewrite_at(f, 8, std::string("\x09", 1)); },
         true, 0},
        {"not a journal", [](const fs::path&, const fs::path& f) { test::write_file(f, "{\"history\": 1}"); }, true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kit kit;
        const fs::path one = test::copy_fixture("flac", kit.dir, "một.flac");
        const fs::path two = test::copy_fixture("mp3", kit.dir, "hai.mp3");
        const Snapshot first = snapshot(one);
        const auto id = kit.batch(BatchCommand::BatchTags, [&] {
            write_metadata_patch(one, {{"title", "x"}});
            write_metadata_patch(two, {{"title", "y"}});
        });
        // The fixed zeros fit a one-digit id only. The Kit is new for each case, so this first
        // batch has such an id.
        c.damage(kit.folder, kit.folder / ("batch-0000000" + std::to_string(id) + ".sjl"));

        const UndoReport report = kit.undo();
        EXPECT_EQ(report.count(Result::Restored), c.undoable);
        if (c.undoable == 0) EXPECT_EQ(report.refusal, journal::messages::NOTHING_TO_UNDO);
        else expect_as(first, one);
        EXPECT_EQ(fs::exists(kit.folder / "damaged"), c.set_aside);
        // Notes appear exactly when a file was set aside. A missing or shortened journal passes
        // without one.
        EXPECT_EQ(!kit.journal.notes().empty(), c.set_aside);

        // A new batch starts afresh, under a number no set-aside batch had.
        const auto next = kit.batch(BatchCommand::BatchTags, [&] { write_metadata_patch(two, {{"genre", "z"}}); });
        // After a set-aside batch the new number must be higher, so the two cannot be confused. In
        // the other cases the old number may come back, and being above 0 is enough.
        EXPECT_GT(next, c.set_aside ? id : 0);
        EXPECT_EQ(kit.undo().count(Result::Restored), 1u);
    }
}

TEST(ChangeJournal, AJournalThatCannotBeWrittenLeavesTheFileUnchanged) {
    Kit kit;
    const fs::path file = test::copy_fixture("mp3", kit.dir, "Bài.mp3");
    const std::string before = test::read_file(file);
    // Throws the system's disk-full error just before the journal would append, which needs no
    // special disk. The write must then stop before it touches the audio file.
    journal::set_before_append_hook([](const std::string&) {
        throw std::system_error(ENOSPC, std::generic_category());
    });
    const std::string message = test::user_error([&] {
        kit.batch(BatchCommand::WriteTags, [&] {
            auto track = test::analysed_track(file);
            write_tags(track);
        });
    });
    // The hook outlives the lambda that used it. Left in place it would break the real-disk half
    // below and the tests that follow.
    journal::set_before_append_hook(nullptr);
    EXPECT_EQ(message, journal::messages::journal_not_written(std::generic_category().message(ENOSPC)));
    EXPECT_TRUE(test::read_file(file) == before);
    // No temporary file may remain beside the track. "data" is the parent of the journal folder.
    EXPECT_EQ(test::folder_entries(kit.dir.path()), (std::vector<std::string>{"Bài.mp3", "data"}));

    // A real full disk under the journal.
    test::ScopedTmpfs disk(kit.dir / "data", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    disk.fill_up();
    const std::string full = test::user_error([&] {
        auto recorder = std::make_shared<BatchRecorder>(kit.folder, BatchCommand::BatchTags, "");
        const Recording recording(recorder);
        write_metadata_patch(file, {{"title", "x"}});
    });
    // Tests for a prefix, since the text after it depends on the system. rfind with position 0
    // looks at the start of the string only.
    EXPECT_EQ(full.rfind("Không ghi được nhật ký hoàn tác", 0), 0u) << full;
    EXPECT_TRUE(test::read_file(file) == before);
}

#ifndef _WIN32
// Runs `action` in a child process that is killed by SIGKILL where `action` arranges it.
void in_killed_child(const std::function<void()>& action) {
    // The child works on a copy of this process's memory, so hooks it sets vanish with it and need
    // no reset in the parent. The files it writes are shared and stay for the checks.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Swallows every exception so that the child cannot unwind into the test runner and go on
        // running tests as a second process.
        try {
            action();
        } catch (...) {
        }
        ::_exit(3);  // the kill point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by SIGKILL alone passes. A child that reached _exit(3) missed its kill point, and the
    // checks after it would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST(ChangeJournal, AKillAtAnyMomentLeavesTheBatchUndoableOrTheFileUnchanged) {
    Kit kit;
    const fs::path one = test::copy_fixture("flac", kit.dir, "một.flac");
    const fs::path two = test::copy_fixture("wav", kit.dir, "hai.wav");
    const Snapshot a = snapshot(one), b = snapshot(two);

    // Journaled, killed before the file was replaced: nothing changed, nothing to give back.
    in_killed_child([&] {
        // Fires between the journal entry and the file replacement, the one moment when the
        // journal describes a change that never happened.
        safe_files::set_before_replace_hook([](const fs::path&) { ::raise(SIGKILL); });
        auto recorder = std::make_shared<BatchRecorder>(kit.folder, BatchCommand::BatchTags, "");
        const Recording recording(recorder);
        write_metadata_patch(one, {{"title", "x"}});
    });
    expect_as(a, one);
    const UndoReport nothing = kit.undo();
    // The batch is found in the journal, yet the file already equals its old state, so the outcome
    // is AlreadyAsBefore and not Skipped or Restored.
    EXPECT_EQ(results(nothing), std::vector<Result>{Result::AlreadyAsBefore});

    // Killed while the second file's change was being journaled: the first is undoable.
    in_killed_child([&] {
        int appends = 0;
        // Counts the appends and dies before the second, so the first file is both journaled and
        // changed while the second is neither.
        journal::set_before_append_hook([&](const std::string&) {
            if (++appends == 2) ::raise(SIGKILL);
        });
        auto recorder = std::make_shared<BatchRecorder>(kit.folder, BatchCommand::BatchTags, "");
        const Recording recording(recorder);
        write_metadata_patch(one, {{"title", "x"}});
        write_metadata_patch(two, {{"title", "y"}});
    });
    expect_as(b, two);
    EXPECT_NE(test::read_file(one), a.bytes);
    const UndoReport report = kit.undo();
    // A single outcome: the second file never got a record, so the undo does not mention it.
    EXPECT_EQ(results(report), std::vector<Result>{Result::Restored});
    expect_as(a, one);
}
#endif

}  // namespace
}  // namespace sorvana::core
