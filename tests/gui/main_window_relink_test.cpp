// Missing files in the window, on real folders of small MP3 files whose headers state their
// durations: the missing-file step of a command, the relocate offer, relocation by hand with its
// name and duration check, the folder relink with its confirmation band and summary, and the
// old folder.
#include "core/history/history.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"
#include "support/duration_stub.h"

#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

// Records are looked up in tracks() by this same text, so every path that serves as a key, or
// stands in an expected message, is converted here.
QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }
QString u8(const char* text) { return QString::fromUtf8(text); }

// The seconds go into the record whether or not the file exists; only a present track also gets a
// real MP3 of that length on disk.
struct Track {
    std::string name;     // file name in the old folder
    double seconds;       // analysed duration
    bool present = false; // the file is still there
};

// A window whose records point into `old/`; present ones exist there, the rest are missing.
struct Library {
    // Declared first because old_folder is built from files.dir, and so that the window, declared
    // last, is destroyed while the files object still exists.
    test::WindowFiles files;
    fs::path old_folder;
    std::vector<fs::path> paths;
    std::unique_ptr<MainWindow> window;

    // Records, rows and marks agree at the end of every scenario.
    ~Library() {
        if (window) test::expect_consistent(*window);
    }
    // Saves the records as history and only then opens the window, so the tracks arrive as they
    // would at a normal start and a missing one needs no file at all.
    explicit Library(const std::vector<Track>& tracks) : old_folder(files.dir / "old") {
        fs::create_directories(old_folder);
        std::vector<core::TrackResult> records;
        // Each record is stamped one second earlier than the one before, so the first track in the
        // list is the newest. Newest-first rows therefore follow the order of the list, with 1.7e9
        // for index 0 and 1.7e9 - 1 for index 1.
        double added = 1.7e9;
        for (const auto& track : tracks) {
            const fs::path path = old_folder / track.name;
            if (track.present) test::write_mp3_with_duration(path, track.seconds);
            core::TrackResult record = test::make_record(path, added--, "5A", false);
            record.duration = track.seconds;
            records.push_back(record);
            paths.push_back(path);
        }
        core::save_history(files.history(), records);
        window = test::open_window(files);
    }
    // Returns null when no record stands under that path. A relinked record changes its key, so
    // the tests use null for the old path and non-null for the new one as proof of the move.
    core::TrackResult* record(const fs::path& path) { return probe(window).tracks().find(qp(path)); }
    void select_all() { probe(window).table()->selectAll(); }
    QString status() const { return probe(window).status_label()->text(); }
};

// Answers a file or folder dialog with `path` (other dialogs, such as a progress dialog, are
// left alone).
std::function<void(QDialog*)> choose(const fs::path& path, QString* title = nullptr) {
    // The path is copied into the lambda because callers pass temporaries such as a joined path,
    // which are gone before the dialog opens. The title is held as a pointer, so that string has
    // to outlive the answerer.
    return [path, title](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        if (dialog == nullptr) return;
        if (title) *title = dialog->windowTitle();
        dialog->selectFile(qp(path));
        // QFileDialog declares accept() as protected, so it is invoked by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

TEST(MissingFileStep, OneMissingOfThreeIsOfferedThenSetAside) {
    test::WindowFiles files;
    const fs::path one = test::copy_fixture("mp3", files.dir, "Một.mp3");
    const fs::path two = test::copy_fixture("flac", files.dir, "Hai.flac");
    const fs::path gone = test::copy_fixture("mp3", files.dir, "Mất.mp3");
    std::vector<core::TrackResult> records;
    for (const auto& path : {one, two, gone}) {
        core::TrackResult record = test::analysed_track(path);
        record.original_path = path;
        // The count so far is subtracted from the time, giving offsets 0, 1 and 2, so the rows
        // keep the order one, two, gone.
        record.added_at = 1.7e9 - static_cast<double>(records.size());
        records.push_back(record);
    }
    core::save_history(files.history(), records);
    // Removed after the record is built and saved but before the window opens, so the history
    // names a file that is no longer on disk.
    fs::remove(gone);
    auto window = test::open_window(files);
    probe(window).table()->selectAll();

    // The relocate offer is turned down through its own button, while Yes lets the later tag
    // confirmation go ahead. Turning down the offer does not stop the command; it goes on with the
    // two files that are left.
    test::ModalAnswerer answer(QMessageBox::Yes);
    answer.set_button_text(u8("Hủy"));
    window->tag_selected();
    // Each entry is the box title, a colon and the text. The first repeats itself because title
    // and text begin with the same words. The order matters too: the offer, the notice of what was
    // skipped, then a confirmation that counts only the 2 living files.
    const QStringList expected = {
        u8("Không tìm thấy file gốc: Không tìm thấy file gốc:\n") + qp(gone),
        u8("Ghi tag: Đã bỏ qua 1 file không còn ở vị trí cũ. Bạn có thể chọn từng file để Tìm lại file…"),
        u8("Xác nhận ghi tag: Ghi Key/BPM và Energy vào Artist của 2 file?"),
    };
    EXPECT_EQ(answer.seen(), expected);
    EXPECT_EQ(probe(window).status_label()->text(), u8("Đã ghi tag 2 file"));
    // The record set aside stays in the list under its old path, marked as missing and with the
    // reason in its error text.
    const core::TrackResult* lost = probe(window).tracks().find(qp(gone));
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->status, core::TrackStatus::Missing);
    EXPECT_EQ(lost->error, "File không còn ở vị trí cũ: " + core::path_text(gone));
    // Reads the tags back from the file itself, so the status line alone is not taken as proof
    // that something was written.
    EXPECT_EQ(test::analysis_view(test::independent_tags(one)).at("key"), std::vector<std::string>{"8A"});

    // Nothing left alive: the command says so in the status line and stops.
    probe(window).table()->clearSelection();
    probe(window).table()->selectRow(probe(window).tracks().row_of(qp(gone)));
    test::ModalAnswerer cancel(QMessageBox::Yes);
    cancel.set_button_text(u8("Hủy"));
    window->tag_selected();
    EXPECT_EQ(probe(window).status_label()->text(), u8("Ghi tag: không có file còn tồn tại"));
}

// Three attempts on the same lost record, in an order that matters: the first two have to leave it
// missing, or the third would have nothing to relocate.
TEST(RelocateByHand, UnrelatedFileWarnsAndTheRightOneIsTaken) {
    Library lib({{"Artist - Song Name.mp3", 200.0}, {"Other Track.mp3", 180.0, true}});
    MainWindow& w = *lib.window;
    const fs::path elsewhere = lib.files.dir / "mới";
    // Against the lost record of 200 seconds, this file differs in both name and length (95
    // seconds). The next one has the same length and the old name with a key and tempo added, so
    // it should pass without a question.
    test::write_mp3_with_duration(elsewhere / "Completely Different.mp3", 95.0);
    test::write_mp3_with_duration(elsewhere / "Artist - Song Name - 8A - 128.mp3", 200.0);
    const fs::path lost = lib.paths[0];
    probe(w).table()->selectRow(probe(w).tracks().row_of(qp(lost)));

    {
        QString title;
        test::ModalAnswerer answer(QMessageBox::No, choose(elsewhere / "Completely Different.mp3", &title));
        EXPECT_FALSE(w.relocate_selected_missing_file());
        EXPECT_EQ(title, u8("Chọn file mới cho track"));
        ASSERT_EQ(answer.seen().size(), 1);
        const QString& box = answer.seen()[0];
        EXPECT_TRUE(box.startsWith(u8("File có vẻ không khớp: Tên hoặc thời lượng không giống file cũ (confidence "))) << box.toStdString();
        // The number is pulled out of the text and only bounded from above, so the exact score may
        // change, but 70 or more for this pair fails the test.
        const auto percent = QRegularExpression(QStringLiteral("confidence (\\d+)%")).match(box);
        ASSERT_TRUE(percent.hasMatch());
        EXPECT_LT(percent.captured(1).toInt(), 70);
        EXPECT_TRUE(box.endsWith(u8(").\nBạn vẫn muốn thay đường dẫn thủ công không?")));
        EXPECT_NE(lib.record(lost), nullptr) << "declined: unchanged";
    }
    {
        // A file another record already stands for is refused.
        test::ModalAnswerer answer(QMessageBox::Yes, choose(lib.paths[1]));
        // The chosen file exists and belongs to the second record. Yes cannot force it through:
        // the refusal is the one box shown, so no question about name or duration comes before it.
        EXPECT_FALSE(w.relocate_selected_missing_file());
        EXPECT_EQ(answer.seen(), QStringList{u8("File không hợp lệ: File đã chọn đang thuộc một track khác trong danh sách.")});
    }
    {
        const fs::path right = elsewhere / "Artist - Song Name - 8A - 128.mp3";
        // The answerer would say No to a question, so success here shows that the file was taken
        // without asking.
        test::ModalAnswerer answer(QMessageBox::No, choose(right));
        EXPECT_TRUE(w.relocate_selected_missing_file());
        EXPECT_TRUE(answer.seen().isEmpty()) << "a good match asks nothing";
        // The window stores the resolved path, so the lookup key has to be resolved as well; a
        // symbolic link in the temporary folder's path would otherwise make it miss.
        const fs::path found = fs::canonical(right);
        const core::TrackResult* record = lib.record(found);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(lib.record(lost), nullptr);
        EXPECT_EQ(record->status, core::TrackStatus::Relinked);
        EXPECT_EQ(record->original_path, found);
        EXPECT_TRUE(record->error.empty());
        // The new file name says 8A, but the record keeps the 5A it was saved with, so nothing is
        // read back from the name.
        EXPECT_EQ(record->camelot, "5A") << "analysis values stay";
        EXPECT_EQ(lib.status(), u8("Đã tìm lại: Artist - Song Name - 8A - 128.mp3"));
    }
    // With no missing track selected the command explains itself.
    test::ModalAnswerer answer;
    EXPECT_FALSE(w.relocate_selected_missing_file());
    EXPECT_EQ(answer.seen(), QStringList{u8("Tìm lại file: Hãy chọn đúng một track đang mất file.")});
}

TEST(FolderRelink, RenamedAndMovedCopiesAreFoundAgain) {
    // Thirty tracks renamed by key and tempo and spread over subfolders; one whose name lost a
    // word and whose duration drifted (asked, then taken); one that belongs to another record;
    // one with no counterpart at all.
    std::vector<Track> tracks;
    for (int i = 0; i < 30; ++i) tracks.push_back({"Artist " + std::to_string(i) + " - Tune number " + std::to_string(i) + ".mp3", 150.0 + i});
    // The positions are used below: 30 is the doubtful match, 31 the one whose near name is taken,
    // 32 the one with no counterpart, and 33 the present record that owns the near name.
    tracks.push_back({"Deep House Track.mp3", 200.0});
    tracks.push_back({"Owned Song.mp3", 210.0});
    tracks.push_back({"Nowhere To Be Found.mp3", 220.0});
    tracks.push_back({"Owned Song Live.mp3", 210.0, true});
    Library lib(tracks);
    MainWindow& w = *lib.window;
    const fs::path library = lib.files.dir / "Thư viện mới";
    // For i = 13 this writes "sub 1/2A - 123 - Artist 13 - Tune number 13.mp3" with 163 seconds.
    // Neighbouring tracks differ by just one second, so the loop near the end checks that each
    // record got its own file.
    for (int i = 0; i < 30; ++i)
        test::write_mp3_with_duration(library / ("sub " + std::to_string(i % 3)) /
                                          (std::to_string(i % 12 + 1) + "A - 12" + std::to_string(i % 10) + " - Artist " +
                                           std::to_string(i) + " - Tune number " + std::to_string(i) + ".mp3"),
                                      150.0 + i);
    // One word short and 2.5 seconds longer than the recorded 200, which is close enough to be
    // offered but not to be taken unasked.
    test::write_mp3_with_duration(library / "Deep Track.mp3", 202.5);
    // The only near name for "Owned Song" is the present record's own file.
    fs::create_directories(library);
    // The copy has to come before the removal, and the removal before the link, which cannot be
    // created over an existing file. Record 33 then still exists through the link, while its real
    // file lies inside the searched folder under another path. Ownership is recognised only if
    // both paths are resolved.
    fs::copy_file(lib.paths[33], library / "Owned Song Live.mp3");
    fs::remove(lib.paths[33]);
    fs::create_symlink(library / "Owned Song Live.mp3", lib.paths[33]);
    lib.select_all();

    QString title;
    auto answer = std::make_unique<test::ModalAnswerer>(QMessageBox::Yes, choose(library, &title));
    w.relink_selected_missing_files();
    // Copied out because the answerer is destroyed on the next line.
    const QStringList seen = answer->seen();
    answer.reset();
    EXPECT_EQ(title, u8("Chọn thư mục để tìm lại file nhạc"));
    // One question for the doubtful pair plus the summary; the thirty renamed tracks are taken
    // without asking.
    ASSERT_EQ(seen.size(), 2) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen[0].startsWith(u8("Xác nhận file tìm thấy: Ứng viên cho Deep House Track.mp3:\nDeep Track.mp3\nConfidence: ")))
        << seen[0].toStdString();
    EXPECT_TRUE(seen[0].endsWith(u8("%\n\nGắn file này vào track?")));
    const QStringList summary = seen[1].split('\n');
    EXPECT_EQ(summary[0], u8("Kết quả tìm lại file: ✓ Artist 0 - Tune number 0.mp3  →  1A - 120 - Artist 0 - Tune number 0.mp3"));
    // Ten lines for 31 found tracks, so the list is cut short, while the last line still counts
    // the files not found.
    EXPECT_EQ(summary.size(), 8 + 2);
    EXPECT_EQ(summary.back(), u8("Chưa tìm thấy 2 file. Có thể chọn lại một thư mục khác."));
    // The 30 renamed tracks and the doubtful one make 31. The total is 33, not 34, because the
    // selected record whose file is present does not count.
    EXPECT_EQ(lib.status(), u8("Đã tìm lại 31/33 file"));

    for (int i = 0; i < 30; ++i) {
        const fs::path expected = fs::canonical(library) / ("sub " + std::to_string(i % 3)) /
                                  (std::to_string(i % 12 + 1) + "A - 12" + std::to_string(i % 10) + " - Artist " +
                                   std::to_string(i) + " - Tune number " + std::to_string(i) + ".mp3");
        const core::TrackResult* record = lib.record(expected);
        ASSERT_NE(record, nullptr) << expected;
        EXPECT_EQ(record->status, core::TrackStatus::Relinked);
        EXPECT_EQ(record->original_path, expected);
        EXPECT_EQ(record->duration, 150.0 + i) << "the record keeps its values";
    }
    EXPECT_NE(lib.record(fs::canonical(library) / "Deep Track.mp3"), nullptr);
    EXPECT_NE(lib.record(lib.paths[31]), nullptr) << "a file of another record is never taken";
    EXPECT_NE(lib.record(lib.paths[32]), nullptr);
    // Writes pending changes to disk first, so that the load below reads the state after the
    // relink.
    w.flush_history();
    const auto saved = core::load_history(lib.files.history());
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                            [](const core::TrackResult& r) { return r.status == core::TrackStatus::Relinked; }),
              31);

    // Nothing missing in the selection any more: the command says so.
    probe(w).table()->clearSelection();
    probe(w).table()->selectRow(0);
    if (fs::exists(w.selected_results().front()->path)) {
        test::ModalAnswerer again;
        w.relink_selected_missing_files();
        EXPECT_EQ(again.seen(), QStringList{u8("Tìm lại file: Các file đang chọn vẫn tồn tại ở vị trí cũ.")});
    }
}

TEST(FolderRelink, DecliningADoubtfulPairLeavesTheRecordMissing) {
    Library lib({{"Deep House Track.mp3", 200.0}});
    const fs::path library = lib.files.dir / "mới";
    test::write_mp3_with_duration(library / "Deep Track.mp3", 202.5);
    lib.select_all();
    // The folder dialog is still accepted by the handler; No goes to the question about the pair,
    // so the search runs but its one candidate is turned down.
    test::ModalAnswerer answer(QMessageBox::No, choose(library));
    lib.window->relink_selected_missing_files();
    ASSERT_EQ(answer.seen().size(), 2);
    // With nothing found the summary has no match lines and starts straight with the count.
    EXPECT_EQ(answer.seen()[1], u8("Kết quả tìm lại file: Chưa tìm thấy 1 file. Có thể chọn lại một thư mục khác."));
    EXPECT_NE(lib.record(lib.paths[0]), nullptr);
    EXPECT_EQ(lib.status(), u8("Đã tìm lại 0/1 file"));
}

TEST(OldFolder, GoneFolderIsReportedAndAnExistingOneIsOpened) {
    // The track itself is missing but its folder exists, which is enough for the folder to be
    // opened.
    Library lib({{"a.mp3", 100.0}});
    MainWindow& w = *lib.window;
    lib.select_all();
    test::FakeProgram xdg_open("xdg-open");  // records what it was asked to open
    w.open_old_selected_folder();
    // The opener runs as a separate process, so its arguments turn up some time after the call
    // returns; the wait gives it up to ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !xdg_open.arguments().isEmpty(); }, 10000));
    EXPECT_EQ(xdg_open.arguments(), QStringList{qp(lib.old_folder)});

    fs::remove_all(lib.old_folder);
    test::ModalAnswerer answer;
    w.open_old_selected_folder();
    EXPECT_EQ(answer.seen(), QStringList{u8("Thư mục cũ không còn: Không còn thư mục:\n") + qp(lib.old_folder)});
}

}  // namespace
}  // namespace sorvana::gui
