// The window's analysis queue on real files, a real pool and real tag writes read back by an
// independent reader: a dropped folder end to end, statuses and pending changes with auto-fix on
// and off, saving with a failure, the close question, re-analysis naming and failures, files that
// vanish or are bad, stopping a batch, a record relocated while its job runs, and paths from the
// command line.
#include "core/history/history.h"
#include "core/jobs/worker.h"
#include "core/metadata/metadata_fixtures.h"
#include "core/metadata/rename.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"
#include "support/signals.h"

#include <QComboBox>
#include <QImage>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QUrl>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

// Three minutes is an upper bound, not a delay: qWaitFor returns as soon as its condition holds,
// so only a batch that hangs costs the full time.
constexpr int BATCH_WAIT_MS = 180000;

// The text form of a path that the track list uses as its key. Lookups by path and the expected
// messages go through here, so they match the keys the window makes.
QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }
QUrl url_of(const fs::path& p) { return QUrl::fromLocalFile(qp(p)); }

// A few seconds of chords and drums in a container, made once per kind by the ffmpeg program.
const fs::path& source_track(const std::string& extension) {
    // Both statics live until the program ends, so a container made for one test serves the later
    // ones. Tests get copies through put_track and the shared source stays unwritten. The returned
    // reference points into a std::map, whose elements keep their place when more kinds are added.
    static test::TempDir store("sorvana-queue-audio-");
    static std::map<std::string, fs::path> made;
    auto found = made.find(extension);
    if (found != made.end()) return found->second;
    // The WAV is the input for the other kinds, so it is generated once, whichever kind is asked
    // for first. For "wav" itself the output path below is this same file and no conversion runs.
    const fs::path wav = store / "source.wav";
    if (!fs::exists(wav)) {
        test::ProgressionOptions options;
        // At 120 beats per minute a beat lasts half a second, so two beats give each chord one
        // second. Tests that store 128 as the earlier tempo rely on the analysis giving a
        // different value for this audio.
        options.bpm = 120.0;
        options.beats_per_chord = 2;
        options.repeats = 1;
        test::write_wav_pcm16(wav, test::chord_progression(test::cadence_chords(9, true), options));
    }
    fs::path out = store / ("source." + extension);
    if (extension != "wav") {
        std::string err;
        // -y overwrites without asking, so the program cannot stop at a prompt. On failure the
        // exception leaves before the map gets an entry, so the next test that needs this kind
        // tries again.
        const int rc = test::run_program("ffmpeg", {"-v", "error", "-y", "-i", wav.string(), out.string()}, nullptr, &err);
        if (rc != 0) throw std::runtime_error("ffmpeg could not make ." + extension + ": " + err);
    }
    return made.emplace(extension, out).first->second;
}

// Gives a test its own copy to tag, rename or delete. Missing parent folders are created and an
// existing file is replaced, so a test can also put back a file it removed.
fs::path put_track(const fs::path& path, const std::string& extension) {
    fs::create_directories(path.parent_path());
    fs::copy_file(source_track(extension), path, fs::copy_options::overwrite_existing);
    return path;
}

// A window on private files; auto-analysis and auto-fix as given, pattern "Tên file - Key - Tempo".
struct QueueWindow {
    // Declared before the window so that it is destroyed after it: the window still has its
    // settings, history and music folder while it shuts down.
    test::WindowFiles files;
    std::unique_ptr<MainWindow> window;

    // Records, rows and marks agree at the end of every scenario.
    ~QueueWindow() {
        // A test may already have destroyed the window to read what the session left on disk; then
        // there is nothing to compare.
        if (window) test::expect_consistent(*window);
    }
    explicit QueueWindow(bool auto_fix = true, bool auto_analyze = true) { open(auto_fix, auto_analyze); }
    // Also starts a later session: called again, it opens a window on the same private files,
    // which then shows the history stored there. If a window is still held, the new one is built
    // before the assignment destroys the old one.
    void open(bool auto_fix, bool auto_analyze) {
        files.preset({{"auto_fix_after_analysis", auto_fix}});
        window = test::open_window(files);
        probe(window).auto_fix_check()->setChecked(auto_fix);
        probe(window).actions().auto_analyze_check->setChecked(auto_analyze);
        // pattern_name() computes expected names from PATTERNS[0], so the window must use the
        // pattern at index 0 as well.
        probe(window).side().pattern_combo->setCurrentIndex(0);
    }
    MainWindow* operator->() const { return window.get(); }
    fs::path folder(const std::string& name) const { return files.dir / name; }
    // Null when no record has this path as its key. A successful auto-fix renames the file and
    // moves the record to the new path, so tests look up renamed tracks by original_path instead.
    core::TrackResult* record(const fs::path& path) const { return probe(window).tracks().find(qp(path)); }
    QString status() const { return probe(window).status_label()->text(); }
    // Until the window has left the busy state (the last job reported).
    bool wait_idle() const {
        // qWaitFor keeps the event loop running, which lets worker results reach the window. The
        // counter test is >= because done can pass total when a batch restarts the counters while
        // earlier jobs still run. If nothing was started, the condition holds at once.
        return QTest::qWaitFor([&] { return !window->busy() && probe(window).jobs().done() >= probe(window).jobs().total(); }, BATCH_WAIT_MS);
    }
    QString progress_text(const fs::path& path) const {
        const int row = probe(window).tracks().row_of(qp(path));
        // A path without a row gives an empty text, so a comparison with "100%" fails cleanly
        // instead of reading an item at row -1.
        return row < 0 ? QString() : probe(window).table()->item(row, COL_PROGRESS)->text();
    }
};

// Holds a pool's only thread until released, so the jobs started after it wait in the queue.
class PoolGate {
public:
    // The waiting job takes one thread, so this holds back later jobs only in a pool limited to
    // one. It must be started before the jobs it is meant to delay.
    explicit PoolGate(QThreadPool* pool) {
        pool->start([this] {
            std::unique_lock lock(mutex_);
            // The flag is tested before the thread sleeps, so a release() that comes before the
            // job has even started is not lost.
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~PoolGate() { release(); }
    // May be called more than once: a test releases the gate at a chosen moment and the destructor
    // calls it again, which only sets the flag to true a second time.
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Every analysis has reported and `count` tracks wait for their files to be written.
bool wait_for_fix_jobs(MainWindow& window, int count) {
    const JobBook& jobs = probe(window).jobs();
    return QTest::qWaitFor([&] { return jobs.analysis_count() == 0 && jobs.fix_count() == count; }, BATCH_WAIT_MS);
}

// How light a button's face is, read inside its border beside the text (0 to 255).
int face_lightness(QPushButton* button) {
    // The sample is taken 8 pixels from the left edge at half height. grab() renders the button in
    // its present state, so a disabled style shows in the result.
    return button->grab().toImage().pixelColor(8, button->height() / 2).lightness();
}

// The name auto-fix gives a track with the first pattern.
fs::path pattern_name(const core::TrackResult& record, const std::string& base_stem) {
    // Built from the record's own key and tempo, so tests need not know what the analysis will
    // find. The base stem is passed separately because the current file name may already hold
    // values: "Song" with 8A and 128 gives "Song - 8A - 128".
    return core::build_renamed_path(record, std::string(core::PATTERNS[0].label), false, base_stem);
}

TEST(AnalysisQueue, ADroppedFolderIsAnalysedTaggedRenamedAndRemembered) {
    QueueWindow w;
    const fs::path music = w.folder("Nhạc mới");
    // One track per container kind, with accented letters, spaces, mixed case and a subfolder
    // among the names, so that path conversion and the folder walk are tested along with the
    // analysis.
    const std::vector<std::pair<std::string, std::string>> tracks = {
        {"Bài một.mp3", "mp3"}, {"b hai.flac", "flac"}, {"C ba.m4a", "m4a"}, {"sub/d bốn.wav", "wav"}, {"e năm.ogg", "ogg"}};
    for (const auto& [name, kind] : tracks) put_track(music / name, kind);
    // Neither of these two may be counted: the folder holds seven files and the message below must
    // say five.
    test::write_file(music / "cover.jpg", "jpeg");
    test::write_file(music / "notes.txt", "text");
    w->show();
    // The drop goes to the viewport because a scroll area's child widget receives the drag events,
    // not the table's outer frame.
    ASSERT_TRUE(test::drop_urls(probe(w).table()->viewport(), {url_of(music)}));
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã thêm 5 bài · Tổng 5"));
    // Analysis starts on the next turn of the event loop, with every control that changes files off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->busy(); }, 10000));
    EXPECT_EQ(w.status(), QString::fromUtf8("Đang phân tích 5 bài…"));
    EXPECT_TRUE(probe(w).progress()->isVisible());
    EXPECT_TRUE(probe(w).stop_button()->isVisible());
    for (QPushButton* b : {probe(w).actions().analyze_button, probe(w).side().analyze_button, probe(w).clear_button(), probe(w).batch_tag_button()})
        EXPECT_FALSE(b->isEnabled());
    // The gold analyse button looks switched off, not merely ignores clicks.
    const int busy_face = face_lightness(probe(w).actions().analyze_button);
    ASSERT_TRUE(w.wait_idle());
    // A step of 80 on the 0 to 255 scale is a difference a user can see; a mere change of the
    // enabled flag would leave the two readings equal.
    EXPECT_GT(face_lightness(probe(w).actions().analyze_button), busy_face + 80);
    EXPECT_EQ(w.status(), QString::fromUtf8("Hoàn tất · 5 bài đã phân tích"));
    EXPECT_TRUE(probe(w).actions().analyze_button->isEnabled());
    EXPECT_TRUE(probe(w).clear_button()->isEnabled());
    EXPECT_FALSE(probe(w).stop_button()->isVisible());
    // The progress bar stays a little after the last job has reported, so it needs its own wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !probe(w).progress()->isVisible(); }, 10000));
    EXPECT_TRUE(probe(w).tracks().pending_count() == 0);

    ASSERT_EQ(probe(w).tracks().size(), 5u);
    for (const auto& [name, kind] : tracks) {
        SCOPED_TRACE(name);
        const fs::path original = music / name;
        EXPECT_FALSE(fs::exists(original));
        core::TrackResult* found = nullptr;
        // The map is keyed by the present path, which now contains values the test did not choose.
        // original_path still names the file as it was dropped, so it identifies the track.
        for (auto& [key, record] : probe(w).tracks())
            if (record.original_path == original) found = &record;
        ASSERT_NE(found, nullptr);
        const core::TrackResult& record = *found;
        EXPECT_EQ(record.status, core::TrackStatus::AutoFixed) << record.error;
        EXPECT_EQ(record.path, pattern_name(record, core::path_text(original.stem())));
        EXPECT_TRUE(fs::exists(record.path));
        EXPECT_EQ(w.progress_text(record.path), "100%");
        const auto view = test::analysis_view(test::independent_tags(record.path));
        // Comparing the whole list also shows that the key was written once: a second, duplicate
        // value would fail here.
        EXPECT_EQ(view.at("key"), std::vector<std::string>{record.camelot});
        // The quality check runs in jobs of its own that may end after the analysis batch.
        // `record` refers to the live entry, so the next line sees what those jobs stored during
        // this wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !probe(w).jobs().any_probe(); }, 20000));
        EXPECT_EQ(record.quality.state, core::QualityState::Valid) << record.quality.error;
    }
    // The history holds every result, and a restart shows them again.
    w->close();
    // The first session is gone before its history is read, and open() below then acts as a real
    // restart on the same files.
    w.window.reset();
    const auto stored = core::load_history(w.files.history());
    ASSERT_EQ(stored.size(), 5u);
    for (const auto& record : stored) EXPECT_EQ(record.status, core::TrackStatus::AutoFixed);
    w.open(true, true);
    EXPECT_EQ(probe(w).table()->rowCount(), 5);
    EXPECT_FALSE(w->busy());  // nothing left to analyse, nothing started
}

TEST(AnalysisQueue, AutoFixOffLeavesPendingChangesThatSaveAndCloseWrite) {
    QueueWindow w(/*auto_fix=*/false);
    const fs::path music = w.folder("Lưu");
    std::vector<fs::path> paths;
    for (const std::string name : {"one", "two", "three"}) paths.push_back(put_track(music / (name + ".mp3"), "mp3"));
    // The three tracks are copies of one source, so the bytes of the first stand for all of them
    // in the comparison below.
    const std::string untouched = test::read_file(paths[0]);
    w->add_paths({qp(music)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->busy(); }, 10000));
    ASSERT_TRUE(w.wait_idle());
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_NE(w.record(path), nullptr);
        EXPECT_EQ(w.record(path)->status, core::TrackStatus::Analysed);
        EXPECT_TRUE(probe(w).tracks().is_pending(qp(path)));
        EXPECT_EQ(test::read_file(path), untouched);
    }

    // Save all with one locked file: the others are written, the locked one stays pending.
    std::optional<test::ReadOnly> lock;
    // Held in an optional so that the lock can be lifted later in the test, before the window is
    // closed.
    lock.emplace(paths[1]);
    if (!lock->effective()) GTEST_SKIP() << "cannot lock a file here";
    const std::string locked_bytes = test::read_file(paths[1]);
    probe(w).table()->selectAll();
    {
        // The dialogs are modal and block inside save_all_changes(), so the answerer must exist
        // before the call. Two are expected in order: the question about the three selected
        // tracks, then the list of files that failed.
        test::ModalAnswerer answerer(QMessageBox::Yes);
        w->save_all_changes();
        ASSERT_EQ(answerer.seen().size(), 2);
        EXPECT_TRUE(answerer.seen()[0].startsWith(QString::fromUtf8("Lưu thay đổi đang chọn: Áp dụng cho 3 bài đang chọn?")));
        EXPECT_TRUE(answerer.seen()[1].startsWith(QString::fromUtf8("Một số file chưa xử lý được: two.mp3: Tag: ")))
            << answerer.seen()[1].toStdString();
    }
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã lưu thay đổi cho 2 file"));
    EXPECT_EQ(test::read_file(paths[1]), locked_bytes);
    const core::TrackResult* failed = w.record(paths[1]);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, core::TrackStatus::AutoFixIncomplete);
    EXPECT_TRUE(probe(w).tracks().is_pending(qp(paths[1])));
    // Three changes were pending and two were written. A failed write must keep its mark, or the
    // later close would not ask about it.
    EXPECT_EQ(probe(w).tracks().pending_count(), 1);
    for (const fs::path& path : {paths[0], paths[2]}) {
        // Written files were also renamed, so the old names are gone while the list still has
        // three records: a rename moves a record to a new key rather than adding one.
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(probe(w).tracks().size(), 3u);
    }
    // Saving twice changes nothing the second time.
    std::vector<fs::path> now;
    for (const auto& [key, record] : probe(w).tracks()) now.push_back(record.path);
    probe(w).table()->selectAll();
    {
        test::ModalAnswerer answerer(QMessageBox::Yes);
        w->save_all_changes();
    }
    std::vector<fs::path> again;
    for (const auto& [key, record] : probe(w).tracks()) again.push_back(record.path);
    // A second save must not apply the pattern to a name that already has it: "one - 8A - 128"
    // would otherwise grow into "one - 8A - 128 - 8A - 128". The locked track is tried again and
    // also keeps its path.
    EXPECT_EQ(again, now);

    // Closing asks about the pending one; once the lock is gone, Yes writes it and the window closes.
    lock.reset();
    {
        test::ModalAnswerer answerer(QMessageBox::Yes);
        EXPECT_TRUE(w->close());
        ASSERT_GE(answerer.seen().size(), 1);
        EXPECT_TRUE(answerer.seen()[0].startsWith(QString::fromUtf8("Còn thay đổi chưa lưu: Có 1 file")));
    }
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_TRUE(probe(w).tracks().pending_count() == 0);
}

TEST(AnalysisQueue, ReanalysisNamesFromTheBaseStemAndAFailureKeepsTheValues) {
    QueueWindow w;
    const fs::path music = w.folder("Lại");
    // Auto-fix named these from "Song" and "Other" with the values 8A and 128 earlier.
    const fs::path song = put_track(music / "Song - 8A - 128.mp3", "mp3");
    // The " (2)" is part of a name given earlier, not of the base stem. Re-analysis must start
    // from "Other", taken from original_path, and drop both the old values and this number.
    const fs::path other = put_track(music / "Other - 8A - 128 (2).flac", "flac");
    const fs::path broken = music / "Broken.mp3";
    // A repeated byte carries no audio, so this track's re-analysis has to fail while its record
    // still holds values from before.
    test::write_file(broken, std::string(4000, '\x17'));
    const fs::path earlier = put_track(music / "Earlier failure.wav", "wav");
    std::vector<core::TrackResult> records;
    // Each record takes the current value and lowers it by one second, so no two share an added
    // time and their order is well defined.
    double added = 1.7e9;
    for (const auto& [path, original] : std::vector<std::pair<fs::path, fs::path>>{
             {song, music / "Song.mp3"}, {other, music / "Other.flac"}, {broken, broken}}) {
        core::TrackResult record = test::make_record(path, added--, "8A", /*create_file=*/false);
        record.original_path = original;
        record.status = core::TrackStatus::AutoFixed;
        records.push_back(record);
    }
    core::TrackResult failure(earlier);
    failure.original_path = earlier;
    failure.status = core::TrackStatus::AnalysisFailed;
    failure.error = "old failure";
    failure.added_at = added--;
    records.push_back(failure);
    // The constructor's window opened before this history existed. The second open() is what loads
    // these four records.
    core::save_history(w.files.history(), records);
    w.open(true, true);
    ASSERT_EQ(probe(w).table()->rowCount(), 4);

    // Select the three analysed tracks; the earlier failure is queued as well.
    probe(w).table()->clearSelection();
    for (const fs::path& path : {song, other, broken}) {
        const QModelIndex index = probe(w).table()->model()->index(probe(w).tracks().row_of(qp(path)), 0);
        // Select with Rows adds to the selection. selectRow() would replace it in each pass and
        // leave only the last track selected.
        probe(w).table()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    w->reanalyze_selected();
    EXPECT_TRUE(w->busy());
    // Three selected tracks plus the earlier failure, which was not selected, make four.
    EXPECT_EQ(w.status(), QString::fromUtf8("Đang phân tích 4 bài…"));
    ASSERT_TRUE(w.wait_idle());

    for (const auto& [before, base] : std::vector<std::pair<fs::path, std::string>>{{song, "Song"}, {other, "Other"}}) {
        SCOPED_TRACE(before.filename().string());
        core::TrackResult* now = nullptr;
        for (auto& [key, record] : probe(w).tracks())
            if (record.original_path && record.original_path->stem() == base) now = &record;
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->status, core::TrackStatus::AutoFixed) << now->error;
        // Only file names are compared. For the second track the expected name is built from
        // "Other", so a result that still contained the old "8A - 128 (2)" in its stem would fail.
        EXPECT_EQ(now->path.filename(), pattern_name(*now, base).filename());
    }
    // Found under its old path because a failed re-analysis does not rename the file. The status
    // differs from AnalysisFailed, and the checks below show that the stored 8A and 128 survive.
    const core::TrackResult* kept = w.record(broken);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->status, core::TrackStatus::ReanalysisFailed);
    EXPECT_FALSE(kept->error.empty());
    EXPECT_EQ(kept->camelot, "8A");
    EXPECT_EQ(kept->bpm, 128.0);
    bool earlier_done = false;
    for (const auto& [key, record] : probe(w).tracks())
        if (record.original_path == earlier) earlier_done = record.status == core::TrackStatus::AutoFixed;
    EXPECT_TRUE(earlier_done);
}

// Answers a file dialog with `path`; other dialogs are left alone.
std::function<void(QDialog*)> choose_file(const fs::path& path) {
    // The path is captured by value because the function runs later, when the dialog opens, and
    // may outlive the argument it was made from.
    return [path](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        if (dialog == nullptr) return;
        dialog->selectFile(qp(path));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

TEST(AnalysisQueue, ReanalysingWithOneMissingFileOffersToFindIt) {
    struct Case {
        const char* name;
        bool select_both;
        const char* button;  // on the relocate offer
        int started;         // tracks analysed (0: none start)
        const char* status;  // after the command
    };
    // The first two cases select both tracks and differ only in the answer to the offer. The third
    // selects just the lost one, so declining leaves no track to analyse.
    const std::vector<Case> cases = {
        {"found by hand, both analysed", true, "Tìm file", 2, "Đang phân tích 2 bài…"},
        {"declined, the other analysed", true, "Hủy", 1, "Đang phân tích 1 bài…"},
        {"declined, nothing left", false, "Hủy", 0, "Không thể phân tích lại: file đã bị di chuyển hoặc xóa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWindow w(/*auto_fix=*/false, /*auto_analyze=*/false);
        const fs::path here = put_track(w.folder("Nhạc") / "Here.wav", "wav");
        // This path is only named, never created. The copy to be found has the same file name in
        // another folder.
        const fs::path lost = w.folder("Nhạc") / "Lost Song.flac";
        const fs::path found = put_track(w.folder("Chỗ mới") / "Lost Song.flac", "flac");
        std::vector<core::TrackResult> records;
        for (const fs::path& path : {here, lost}) {
            core::TrackResult record = test::make_record(path, 1.7e9 - static_cast<double>(records.size()), "8A", false);
            record.duration.reset();
            records.push_back(record);
        }
        core::save_history(w.files.history(), records);
        w.open(false, false);
        ASSERT_EQ(probe(w).table()->rowCount(), 2);
        probe(w).table()->clearSelection();
        if (c.select_both)
            probe(w).table()->selectAll();
        else
            probe(w).table()->selectRow(probe(w).tracks().row_of(qp(lost)));

        {
            test::ModalAnswerer answer(QMessageBox::Ok, choose_file(found));
            answer.set_button_text(QString::fromUtf8(c.button));
            w->reanalyze_selected();
            // The full list is compared: one offer for the one lost file, and no further message
            // box after it is accepted or declined.
            EXPECT_EQ(answer.seen(), QStringList{QString::fromUtf8("Không tìm thấy file gốc: Không tìm thấy file gốc:\n") + qp(lost)});
        }
        EXPECT_EQ(w.status(), QString::fromUtf8(c.status));
        // Tested without a turn of the event loop in between: the command itself starts the jobs,
        // unlike auto-analysis after adding files.
        EXPECT_EQ(w->busy(), c.started > 0);
        ASSERT_TRUE(w.wait_idle());
        const bool relocated = std::string(c.button) == "Tìm file";
        const core::TrackResult* missing = w.record(lost);
        const core::TrackResult* moved = w.record(found);
        // The record must be under exactly one of the two paths. Accepting moves it to the found
        // file's key; declining leaves it under the old one.
        ASSERT_NE(relocated ? moved : missing, nullptr);
        EXPECT_EQ(relocated ? missing : moved, nullptr);
        if (relocated) {
            EXPECT_EQ(moved->status, core::TrackStatus::Analysed) << moved->error;
            EXPECT_NE(moved->bpm, 128.0);  // the found file's values, not the stored ones
        } else {
            EXPECT_EQ(missing->status, core::TrackStatus::Missing);
            EXPECT_EQ(missing->bpm, 128.0);
        }
        EXPECT_EQ(w.record(here)->status, core::TrackStatus::Analysed);
        // The stored tempo is 128 and the audio is made at 120, so a changed value shows that the
        // track was analysed. In the third case it was not selected and must still read 128.
        EXPECT_EQ(w.record(here)->bpm != 128.0, c.select_both);
    }
}

TEST(AnalysisQueue, BadFilesEndInErrorsAndVanishedFilesAreReported) {
    // With auto-analysis off, a file can be deleted between being added and being analysed.
    QueueWindow w(true, /*auto_analyze=*/false);
    const fs::path music = w.folder("Hỗn hợp");
    const fs::path good = put_track(music / "good.flac", "flac");
    const fs::path truncated = music / "truncated.mp3";
    const std::string mp3 = test::read_file(source_track("mp3"));
    // The first 700 bytes of a real MP3 have the right name and beginning but too little audio.
    // Like the empty and the text file below, it is still added to the list, and the problem shows
    // only in the analysis.
    test::write_file(truncated, mp3.substr(0, 700));
    test::write_file(music / "empty.wav", "");
    test::write_file(music / "text.mp3", "This is a text file, not music.\n");
    const fs::path vanishing = put_track(music / "vanishing.m4a", "m4a");
    w->add_paths({qp(music)});
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã thêm 5 bài · Tổng 5"));
    EXPECT_FALSE(w->busy());
    fs::remove(vanishing);
    w->analyze_pending();
    ASSERT_TRUE(w.wait_idle());
    // The count covers successful analyses only: five were added, three cannot be decoded and one
    // has vanished, which leaves one.
    EXPECT_EQ(w.status(), QString::fromUtf8("Hoàn tất · 1 bài đã phân tích"));
    const core::TrackResult* gone = w.record(vanishing);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->status, core::TrackStatus::Missing);
    EXPECT_EQ(gone->error, "File không còn ở vị trí cũ: " + core::path_text(vanishing));
    for (const fs::path& bad : {truncated, music / "empty.wav", music / "text.mp3"}) {
        SCOPED_TRACE(bad.filename().string());
        const core::TrackResult* record = w.record(bad);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->status, core::TrackStatus::AnalysisFailed);
        EXPECT_FALSE(record->error.empty());
        // The error must fit on one line, so a decoder's longer output may not be passed on as it
        // is.
        EXPECT_EQ(record->error.find('\n'), std::string::npos) << record->error;
    }
    int fixed = 0;
    for (const auto& [key, record] : probe(w).tracks()) fixed += record.status == core::TrackStatus::AutoFixed;
    EXPECT_EQ(fixed, 1);
    EXPECT_FALSE(fs::exists(good));

    // The only candidate left has vanished too: nothing starts.
    QueueWindow alone(true, false);
    const fs::path lonely = put_track(alone.folder("x") / "lonely.wav", "wav");
    alone->add_paths({qp(lonely)});
    fs::remove(lonely);
    alone->analyze_pending();
    EXPECT_FALSE(alone->busy());
    EXPECT_EQ(alone.status(), QString::fromUtf8("Không có file còn tồn tại cần phân tích"));
    // Asking again gives the same answer even though the first attempt has already dealt with the
    // vanished track.
    alone->analyze_pending();
    EXPECT_EQ(alone.status(), QString::fromUtf8("Không có file còn tồn tại cần phân tích"));
    // Adding a file already in the list adds nothing and starts nothing.
    probe(alone).actions().auto_analyze_check->setChecked(true);
    // With the file back on disk and auto-analysis on, the only thing that keeps this addition
    // from starting work is that the path is already listed.
    put_track(lonely, "wav");
    alone->add_paths({qp(lonely)});
    EXPECT_EQ(alone.status(), QString::fromUtf8("Đã thêm 0 bài · Tổng 1"));
    // Auto-analysis starts on a later turn of the event loop, so the check that nothing runs means
    // something only after events were processed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(alone->busy());
}

TEST(AnalysisQueue, AutoFixOnALockedFileKeepsTheValuesAndTheFile) {
    QueueWindow w;
    const fs::path music = w.folder("Khóa");
    const fs::path locked_file = put_track(music / "locked.mp3", "mp3");
    test::ReadOnly lock(locked_file);
    if (!lock.effective()) GTEST_SKIP() << "cannot lock a file here";
    const std::string bytes = test::read_file(locked_file);
    w->add_paths({qp(music)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->busy(); }, 10000));
    ASSERT_TRUE(w.wait_idle());
    const core::TrackResult* record = w.record(locked_file);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->analyzed());
    EXPECT_EQ(record->status, core::TrackStatus::AutoFixIncomplete);
    EXPECT_EQ(record->error.rfind("Tag: ", 0), 0u) << record->error;
    // The message joins both failures, the tag write first and the rename second, so the user
    // learns that neither step succeeded.
    EXPECT_NE(record->error.find("; Tên file: "), std::string::npos) << record->error;
    EXPECT_TRUE(probe(w).tracks().is_pending(qp(locked_file)));
    EXPECT_EQ(test::read_file(locked_file), bytes);
}

TEST(AnalysisQueue, StoppingKeepsUnstartedTracksForLaterAndLetsRunningOnesFinish) {
    QueueWindow w(true, false);
    // With a single thread most of the six tracks are still queued when Stop is pressed.
    probe(w).jobs().analysis_pool()->setMaxThreadCount(1);
    w->show();
    const fs::path music = w.folder("Dừng");
    for (int i = 0; i < 6; ++i) put_track(music / ("t" + std::to_string(i) + ".wav"), "wav");
    w->add_paths({qp(music)});
    w->analyze_pending();
    ASSERT_TRUE(probe(w).stop_button()->isVisible());
    QTest::mouseClick(probe(w).stop_button(), Qt::LeftButton);
    ASSERT_TRUE(w.wait_idle());
    EXPECT_FALSE(probe(w).stop_button()->isVisible());
    EXPECT_TRUE(probe(w).actions().analyze_button->isEnabled());
    int analysed = 0, waiting = 0;
    for (const auto& [key, record] : probe(w).tracks()) {
        if (record.status == core::TrackStatus::AutoFixed) ++analysed;
        if (record.status == core::TrackStatus::ReanalysisPending) {
            ++waiting;
            EXPECT_TRUE(fs::exists(record.path));
        }
    }
    EXPECT_GE(analysed, 1);
    // How many tracks had started before the click depends on timing, so only the sum is fixed:
    // each of the six is either finished or waiting, and none is lost or marked as failed.
    EXPECT_EQ(analysed + waiting, 6);
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã dừng · %1 bài đã phân tích").arg(analysed));
    // Stopping lowers the total to the jobs that really ran. Otherwise done could not reach it and
    // the batch would seem unfinished.
    EXPECT_EQ(probe(w).jobs().total(), analysed);
    // The next start takes the rest.
    probe(w).jobs().analysis_pool()->setMaxThreadCount(2);
    w->analyze_pending();
    EXPECT_EQ(w.status(), QString::fromUtf8("Đang phân tích %1 bài…").arg(waiting));
    ASSERT_TRUE(w.wait_idle());
    // The closing message counts analysed tracks over both starts: with one finished before the
    // stop and five after it, it says 6.
    EXPECT_EQ(w.status(), QString::fromUtf8("Hoàn tất · 6 bài đã phân tích"));
}

TEST(AnalysisQueue, TwoThousandFilesAddedDuringABatchRestartTheCountersAndNothingIsLost) {
    QueueWindow w;
    const fs::path first = w.folder("đầu");
    for (int i = 0; i < 4; ++i) put_track(first / ("song " + std::to_string(i) + ".flac"), "flac");
    w->add_paths({qp(first)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->busy(); }, 10000));
    // Files a decoder gives up on at once: the batch is about the queue, not the analysis.
    const fs::path more = w.folder("thêm");
    for (int i = 0; i < 2000; ++i) test::write_file(more / ("empty " + std::to_string(i) + ".wav"), "");
    w->add_paths({qp(more)});
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã thêm 2000 bài · Tổng 2004"));
    // The counters restart for the new batch, so the total is 2000 and not 2004 although the list
    // holds all the tracks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe(w).jobs().total() == 2000; }, 10000));
    ASSERT_TRUE(w.wait_idle());
    // Tracks of the first batch that report after the restart are counted too, so done may end
    // anywhere from 2000 to 2004.
    EXPECT_GE(probe(w).jobs().done(), 2000);
    EXPECT_EQ(probe(w).tracks().size(), 2004u);
    EXPECT_EQ(probe(w).table()->rowCount(), 2004);
    int fixed = 0, failed = 0;
    for (const auto& [key, record] : probe(w).tracks()) {
        fixed += record.status == core::TrackStatus::AutoFixed;
        failed += record.status == core::TrackStatus::AnalysisFailed;
    }
    EXPECT_EQ(fixed, 4);
    EXPECT_EQ(failed, 2000);
    EXPECT_TRUE(probe(w).jobs().running_count() == 0);
    EXPECT_EQ(w.status(), QString::fromUtf8("Hoàn tất · 4 bài đã phân tích"));
    // History saves are delayed by a timer. Flushing writes the file now, so it can be read while
    // the window is still open.
    w->flush_history();
    EXPECT_EQ(core::load_history(w.files.history()).size(), 2004u);
}

TEST(AnalysisQueue, ClosingDuringABatchLeavesEveryFileWholeAndTheHistoryReadable) {
    QueueWindow w(true, false);
    const fs::path music = w.folder("Đóng");
    std::vector<fs::path> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(put_track(music / ("t" + std::to_string(i) + ".mp3"), "mp3"));
    const std::string source = test::read_file(source_track("mp3"));
    w->add_paths({qp(music)});
    w->analyze_pending();
    // Let the first track finish (and be written), then close with the rest queued or running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe(w).jobs().done() >= 1; }, BATCH_WAIT_MS));
    EXPECT_TRUE(w->close());
    w.window.reset();  // running jobs finish, queued ones never start, nothing more is written
    int renamed = 0;
    for (const fs::path& path : paths) {
        if (fs::exists(path)) {
            // A file under its old name must equal the source byte for byte: a write cut short by
            // closing would show here.
            EXPECT_EQ(test::read_file(path), source) << path;
            continue;
        }
        ++renamed;
    }
    EXPECT_GE(renamed, 1);
    for (const auto& entry : fs::directory_iterator(music)) {
        const auto view = test::analysis_view(test::independent_tags(entry.path()));
        // The original names, such as "t0", contain no " - ", so this picks out the renamed files.
        // Each must hold exactly one key, while the others only have to be readable.
        if (entry.path().stem().string().find(" - ") != std::string::npos) {
            EXPECT_EQ(view.at("key").size(), 1u) << entry.path();
        }
    }
    // What did not finish before the close waits for the next session's analysis.
    const auto stored = core::load_history(w.files.history());
    EXPECT_EQ(stored.size(), 6u);
    int fixed = 0;
    for (const auto& record : stored) {
        EXPECT_TRUE(record.status == core::TrackStatus::AutoFixed || record.status == core::TrackStatus::ReanalysisPending)
            << core::state_text(record.status);
        fixed += record.status == core::TrackStatus::AutoFixed;
        EXPECT_TRUE(fs::exists(record.path)) << record.path;
    }
    // History and disk must agree: a renamed file recorded as waiting, or the reverse, would make
    // these two counts differ.
    EXPECT_EQ(fixed, renamed);
}

TEST(AnalysisQueue, AJobWhoseRecordWasRelocatedReportsToIt) {
    QueueWindow w(true, false);
    const fs::path old_path = put_track(w.folder("cũ") / "Moved.flac", "flac");
    const fs::path new_path = w.folder("mới") / "Moved.flac";
    w->add_paths({qp(old_path)});
    w->analyze_pending();
    ASSERT_TRUE(w->busy());
    // Found again elsewhere while the job runs (the preview's relocation replaces the key).
    put_track(new_path, "flac");
    core::TrackResult moved = *w.record(old_path);
    moved.path = new_path;
    // The running job still knows only the old path. Its report has to be led to the record under
    // the new key.
    w->replace_result_key(qp(old_path), moved);
    ASSERT_TRUE(w.wait_idle());
    EXPECT_EQ(w.status(), QString::fromUtf8("Hoàn tất · 1 bài đã phân tích"));
    // A report taken at face value under the old path could have brought back a second record.
    ASSERT_EQ(probe(w).tracks().size(), 1u);
    const core::TrackResult& record = probe(w).tracks().begin()->second;
    EXPECT_EQ(record.status, core::TrackStatus::AutoFixed) << record.error;
    EXPECT_EQ(record.path.parent_path(), new_path.parent_path());
    EXPECT_TRUE(fs::exists(record.path));
    EXPECT_EQ(probe(w).tracks().row_entry_count(), 1);
    EXPECT_EQ(probe(w).tracks().row_of(qp(record.path)), 0);
    EXPECT_TRUE(probe(w).jobs().running_count() == 0);
    // The note that links the old path to the new one must go once the job has reported, or it
    // could misdirect a later job for the same path.
    EXPECT_TRUE(!probe(w).jobs().any_relocated());
}

TEST(AnalysisQueue, TracksRemovedOrRelocatedWhileTheirFilesAreWrittenKeepTheListConsistent) {
    QueueWindow w(true, false);
    w->show();
    const fs::path music = w.folder("Ghi");
    const fs::path gone = put_track(music / "Gone.flac", "flac");
    const fs::path moving = put_track(music / "Moving.mp3", "mp3");
    const fs::path stays = put_track(music / "Stays.wav", "wav");
    const std::string moving_bytes = test::read_file(moving);
    // Placed before the analysis starts so that all three writes queue behind it. It is declared
    // after the window, so a failed ASSERT that leaves the test early frees the thread before the
    // window is destroyed.
    PoolGate gate(probe(w).jobs().fix_pool());
    w->add_paths({qp(music)});
    w->analyze_pending();
    ASSERT_TRUE(wait_for_fix_jobs(*w.window, 3));
    // Analysed, values shown, files not written yet: the batch is not done and the window stays busy.
    EXPECT_EQ(probe(w).jobs().done(), 0);
    EXPECT_TRUE(w->busy());
    EXPECT_FALSE(probe(w).actions().analyze_button->isEnabled());
    for (const fs::path& path : {gone, moving, stays}) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_NE(w.record(path), nullptr);
        EXPECT_EQ(w.record(path)->status, core::TrackStatus::Analysed);
        EXPECT_EQ(w.progress_text(path), "100%");
        // Pending marks are for changes that wait for the user to save. A write already queued by
        // auto-fix is not one of them.
        EXPECT_FALSE(probe(w).tracks().is_pending(qp(path)));
    }
    // Stopping takes nothing back: an analysed track's write is part of its job.
    QTest::mouseClick(probe(w).stop_button(), Qt::LeftButton);
    EXPECT_EQ(w.status(), QString::fromUtf8("Đang dừng · chờ 3 bài đang phân tích xong"));

    // One track leaves the list, another is found again elsewhere (the preview's relocation).
    w->remove_results_from_table({w.record(gone)});
    const fs::path moved = put_track(w.folder("mới") / "Moving.mp3", "mp3");
    core::TrackResult relocated = *w.record(moving);
    relocated.path = moved;
    w->replace_result_key(qp(moving), relocated);
    // Released only now, so that the removal and the relocation both happen while the writes are
    // still queued.
    gate.release();
    ASSERT_TRUE(w.wait_idle());

    // All three jobs count as done, also the one whose track left the list. The message below
    // counts only the two tracks that remain.
    EXPECT_EQ(probe(w).jobs().done(), 3);
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã dừng · 2 bài đã phân tích"));
    EXPECT_TRUE(probe(w).jobs().running_count() == 0);
    EXPECT_TRUE(!probe(w).jobs().any_relocated());
    ASSERT_EQ(probe(w).tracks().size(), 2u);
    EXPECT_EQ(probe(w).tracks().row_entry_count(), 2);
    // Removing a track shifts the rows below it, so each record's row must still lead to the table
    // item that carries the same key.
    for (const auto& [key, record] : probe(w).tracks()) EXPECT_EQ(probe(w).table()->item(probe(w).tracks().row_of(key), COL_TRACK)->data(Qt::UserRole).toString(), key);
    // The relocated track keeps its values; its new file was not written, so it is pending.
    const core::TrackResult* found = w.record(moved);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->analyzed());
    EXPECT_EQ(found->status, core::TrackStatus::Analysed);
    EXPECT_TRUE(probe(w).tracks().is_pending(qp(moved)));
    // The queued write was made for the old path, so the file at the new place must be untouched.
    // That is why its values are pending.
    EXPECT_EQ(test::read_file(moved), moving_bytes);
    // The other one is written and renamed; the removed one's file keeps what was written.
    core::TrackResult* fixed = nullptr;
    for (auto& [key, record] : probe(w).tracks())
        if (record.original_path == stays) fixed = &record;
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->status, core::TrackStatus::AutoFixed) << fixed->error;
    EXPECT_EQ(fixed->path, pattern_name(*fixed, "Stays"));
    EXPECT_EQ(test::analysis_view(test::independent_tags(fixed->path)).at("key"), std::vector<std::string>{fixed->camelot});
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(probe(w).tracks().pending_count(), 1);
}

TEST(AnalysisQueue, ClosingWhileAFileWaitsToBeWrittenWritesItFirst) {
    QueueWindow w(true, false);
    const fs::path track = put_track(w.folder("Đóng khi ghi") / "Last.m4a", "m4a");
    // The optional lets the test choose when the gate goes. It is built in place because a class
    // holding a mutex can be neither copied nor moved.
    std::optional<PoolGate> gate(std::in_place, probe(w).jobs().fix_pool());
    w->add_paths({qp(track)});
    w->analyze_pending();
    ASSERT_TRUE(wait_for_fix_jobs(*w.window, 1));
    // The gate still holds the pool's thread here, so close() has to get the queued write done
    // without waiting for that thread.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(probe(w).jobs().running_count() == 0);
    // Opened before the window is destroyed, because a QThreadPool's destructor waits for its
    // running jobs and a held one would never end.
    gate.reset();
    w.window.reset();
    // The history names the renamed file, which holds the values.
    const auto stored = core::load_history(w.files.history());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, core::TrackStatus::AutoFixed) << stored[0].error;
    EXPECT_EQ(stored[0].path, pattern_name(stored[0], "Last"));
    EXPECT_FALSE(fs::exists(track));
    EXPECT_EQ(test::analysis_view(test::independent_tags(stored[0].path)).at("key"), std::vector<std::string>{stored[0].camelot});
}

TEST(AnalysisQueue, PathsFromTheCommandLine) {
    QueueWindow w(true, false);
    const fs::path one = put_track(w.folder("cli") / "one.wav", "wav");
    put_track(w.folder("cli/more") / "two.wav", "wav");
    // The arguments take three forms: a plain path, a folder as a file URL and a file that does
    // not exist. "two.wav" is reached only through the folder.
    w->open_paths({qp(one), QUrl::fromLocalFile(qp(w.folder("cli/more"))).toString(), qp(w.folder("cli") / "nowhere.mp3")});
    EXPECT_EQ(w.status(), QString::fromUtf8("Đã thêm 2 bài · Tổng 2 · Không tìm thấy: nowhere.mp3"));
    w->open_paths({QStringLiteral("/no/such/a.mp3"), QStringLiteral("/no/b"), QStringLiteral("/no/c"), QStringLiteral("/no/d")});
    // At most three missing names are listed and the rest are counted: four paths give a, b and c,
    // then one more. The message has no count of added tracks because none was found.
    EXPECT_EQ(w.status(), QString::fromUtf8("Không tìm thấy: a.mp3, b, c … và 1 đường dẫn khác"));
    EXPECT_EQ(probe(w).tracks().size(), 2u);
}

}  // namespace
}  // namespace sorvana::gui
