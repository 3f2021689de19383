// The window's editing commands driven as a user would, on real files of every container:
// the single-track editor, the batch tag edit with a read-only file among ten, the batch cover
// action, and the batch rename with its preview; tags read back independently.
#include "core/history/history.h"
#include "core/metadata/editable.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/dialogs/batch_editor.h"
#include "gui/dialogs/metadata_editor.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"
#include "gui/gui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::string>;

// Goes through UTF-8 text, so the accented file names used here survive the conversion.
QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

// A window over real audio files of the given kinds, every row selected.
struct Library {
    // Declared before `window`: members are destroyed in reverse order, so the window is gone
    // before its folder is removed.
    test::WindowFiles files;
    std::vector<fs::path> paths;
    std::unique_ptr<MainWindow> window;

    // Records, rows and marks agree at the end of every scenario.
    ~Library() {
        // The destructor body runs while the members still exist. The pointer can be null if a
        // test ends between closing one window and opening the next.
        if (window) test::expect_consistent(*window);
    }
    // Copies one fixture per kind, saves a history that names the copies, then opens the window on
    // it. With `analysed` false a record starts from its path alone, without analysis values.
    explicit Library(const std::vector<std::string>& kinds, bool analysed = true) {
        std::vector<core::TrackResult> records;
        int i = 0;
        for (const auto& kind : kinds) {
            // Numbers start at 1 and the extension comes from the fixture: {"flac", "mp3"} gives
            // "Bài 1.flac" and "Bài 2.mp3", at paths[0] and paths[1].
            const auto path = test::copy_fixture(
                kind, files.dir, "Bài " + std::to_string(++i) + test::fixture(kind).extension().string());
            paths.push_back(path);
            core::TrackResult record = analysed ? test::analysed_track(path) : core::TrackResult(path);
            record.original_path = path;
            record.added_at = 1.7e9 - i;  // newest first: rows in file order
            records.push_back(record);
        }
        // Must come before the window opens, since the window gets its tracks from this file.
        core::save_history(files.history(), records);
        window = test::open_window(files);
        // The editing commands work on the selected rows, so tests can call them straight away.
        probe(window).table()->selectAll();
    }
    // Points into the window's own track store, so changes made through it are seen by the window.
    // Tracks are found by path: after a rename, ask with the new one.
    core::TrackResult* record(const fs::path& path) { return probe(window).tracks().find(qp(path)); }
};

TEST(EditSelectedTag, WritesTagsCoverAndAnalysisValues) {
    // Each pass builds a new library, so one container's result can't affect the next.
    for (const std::string kind : {"mp3", "flac", "m4a"}) {
        Library lib({kind});
        test::TempDir images;
        test::write_file(images / "bìa.png", test::png_cover());
        // Installed before the command, because edit_selected_tag() does not return until its
        // dialog has been closed from this handler.
        test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
            auto* dialog = qobject_cast<TrackMetadataDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            dialog->field_editor("title")->setText(QStringLiteral("Tựa mới"));
            dialog->take_cover_file(qp(images / "bìa.png"));
            dialog->bpm_input()->setValue(124.0);
            dialog->camelot_input()->setCurrentText(QStringLiteral("3B"));
            dialog->energy_input()->setValue(8);
            dialog->write_analysis_check()->setChecked(true);
            dialog->accept();
        });
        lib.window->edit_selected_tag();
        const auto* record = lib.record(lib.paths[0]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->bpm, 124.0);
        EXPECT_EQ(record->camelot, "3B");
        EXPECT_EQ(record->energy, 8);
        // A tempo typed by the user counts as manual, whatever type the analysis had given.
        EXPECT_EQ(record->bpm_type, core::BpmType::Manual);
        EXPECT_FALSE(probe(lib.window).tracks().is_pending(qp(lib.paths[0])));
        EXPECT_EQ(probe(lib.window).status_label()->text(),
                  QStringLiteral("Đã cập nhật metadata: ") + qp(lib.paths[0].filename()));
        // Read back without the application's own reader first, so a mistake shared by its reader
        // and writer would still show. The application's reader is checked afterwards.
        auto view = test::editable_view(test::independent_tags(lib.paths[0]));
        EXPECT_EQ(view["title"], Values{"Tựa mới"}) << kind;
        EXPECT_EQ(view["cover"], Values{"image/png " + test::md5_hex(test::png_cover())}) << kind;
        EXPECT_EQ(core::read_editable_metadata(lib.paths[0]).title, "Tựa mới");
    }
}

// Saving the dialog as it opened changes no file and keeps the analysed tempo exact, with its
// type and grid; a file tagged by other programs keeps every artist, comment and frame.
TEST(EditSelectedTag, SavingUnchangedLeavesFileAndTempoAsTheyWere) {
    for (const std::string kind : {"mp3", "flac", "wav"}) {
        Library lib({kind});
        test::seed_foreign_tags(lib.paths[0]);
        core::TrackResult* record = lib.record(lib.paths[0]);
        // These values differ from the fixture's so that a loss would show: 97.48 would change if
        // rounded to a whole number or one decimal, and 0.812 if the grid were reset.
        record->bpm = 97.48;
        record->bpm_type = core::BpmType::Straight;
        record->grid_confidence = 0.812;
        const core::TrackResult before = *record;
        // Taken after the foreign tags are added, so it is the exact state the dialog opens on.
        const std::string bytes = test::read_file(lib.paths[0]);
        test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
            auto* dialog = qobject_cast<TrackMetadataDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            // The decimal sign follows the locale, so the expected text is built the same way:
            // 97.48 or 97,48.
            EXPECT_EQ(dialog->bpm_input()->text(), QLocale().toString(97.48, 'f', 2));
            dialog->accept();
        });
        lib.window->edit_selected_tag();
        // Compared inside EXPECT_TRUE so that a failure doesn't print two whole audio files.
        EXPECT_TRUE(test::read_file(lib.paths[0]) == bytes) << kind << ": the file was written";
        // Looked up again rather than trusting the earlier pointer to survive the command.
        record = lib.record(lib.paths[0]);
        EXPECT_EQ(record->bpm, 97.48) << kind;
        EXPECT_EQ(record->bpm_type, core::BpmType::Straight) << kind;
        EXPECT_EQ(record->grid_confidence, 0.812) << kind;
        EXPECT_EQ(record->camelot, before.camelot) << kind;
    }
}

// The tag style menu beside the energy target: its choices live in the settings store, come
// back on the next start, and every tag write of the window follows them.
TEST(TagStyleMenu, ChoicesAreStoredAndWritten) {
    Library lib({"flac", "mp3"});
    QToolButton* button = probe(lib.window).side().tag_style_button;
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    // Holds `button` by reference: once the second window's button is assigned to it, the same
    // lambda searches the new menu.
    const auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : button->menu()->actions()) {
            if (a->text() == text) return a;
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    };
    EXPECT_TRUE(action(QStringLiteral("Camelot (8A)"))->isChecked());  // the default
    action(QStringLiteral("Open Key (1m)"))->trigger();
    action(QString::fromUtf8("BPM có 2 số thập phân (127.50)"))->trigger();
    // Belongs to the window, so it must not be used after the window is closed below.
    QSettings* settings = probe(lib.window).settings();
    EXPECT_EQ(settings->value("tag_key_notation").toString(), QStringLiteral("open-key"));
    EXPECT_TRUE(settings->value("tag_bpm_decimals").toBool());

    probe(lib.window).table()->selectAll();
    {
        // Yes accepts the question asked before writing; the block ends this answerer as soon as
        // the command is done.
        test::ModalAnswerer answer(QMessageBox::Yes);
        lib.window->tag_selected();
    }
    const auto flac = test::analysis_view(test::independent_tags(lib.paths[0]));
    // The track's key 8A is 1m in Open Key notation, and its tempo 128 becomes "128.00" with two
    // decimals.
    EXPECT_EQ(flac.at("key"), Values{"1m"});
    EXPECT_EQ(flac.at("bpm"), Values{"128.00"});
    const auto mp3 = test::analysis_view(test::independent_tags(lib.paths[1]));
    EXPECT_EQ(mp3.at("key"), Values{"1m"});
    EXPECT_EQ(mp3.at("bpm"), Values{"128"});  // the whole-number TBPM; TXXX:BPM holds the decimals

    // The old window is destroyed first. Assigning directly would build the new window while the
    // old one was still open on the same settings file.
    lib.window.reset();
    lib.window = test::open_window(lib.files);
    button = probe(lib.window).side().tag_style_button;
    EXPECT_TRUE(action(QStringLiteral("Open Key (1m)"))->isChecked());
    EXPECT_TRUE(action(QString::fromUtf8("BPM có 2 số thập phân (127.50)"))->isChecked());
    // This entry was never chosen, so it shows that only the chosen settings come back on.
    EXPECT_FALSE(action(QString::fromUtf8("Energy đứng trước Comment chính (app DJ hiển thị)"))->isChecked());
}

TEST(EditSelectedTag, AFileThatVanishedBeforeSavingIsReportedAndLeftPending) {
    Library lib({"ogg"}, false);
    test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
        auto* dialog = qobject_cast<TrackMetadataDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        // Removed while the dialog is open: the command has already accepted the file, and the
        // failure comes at the save.
        fs::remove(lib.paths[0]);
        dialog->accept();
    });
    lib.window->edit_selected_tag();
    ASSERT_EQ(answer.seen().size(), 1);
    // Compares the fixed start only, as the rest is the error's own wording.
    EXPECT_TRUE(answer.seen()[0].startsWith(QStringLiteral("Có mục chưa lưu được: Metadata/Cover: "))) << answer.seen()[0].toStdString();
    const auto* record = lib.record(lib.paths[0]);
    // Never analysed: the dialog's start values become the manual values.
    EXPECT_EQ(record->bpm, 120.0);
    EXPECT_EQ(record->camelot, "8A");
    EXPECT_EQ(record->energy, 5);
    // The manual values are kept in the record, but the track stays marked because they never
    // reached the file.
    EXPECT_TRUE(probe(lib.window).tracks().is_pending(qp(lib.paths[0])));
}

TEST(BatchEditTags, NineWrittenOneReadOnlyFileUntouched) {
    Library lib({"mp3", "aif", "wav", "flac", "ogg", "opus", "m4a", "mp4", "aac", "aiff"});
    // Index 3 is the flac file, in the middle of the list, so files after the failing one are
    // checked as well.
    const auto locked = lib.paths[3];
    const std::string locked_bytes = test::read_file(locked);
    // Declared after `lib`, so it is destroyed first, while the folder still exists.
    test::ReadOnly guard(locked);
    test::ModalAnswerer answer(QMessageBox::Yes, [&](QDialog* d) {
        auto* dialog = qobject_cast<BatchTagDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        dialog->tick("artist")->setChecked(true);
        static_cast<QLineEdit*>(dialog->editor("artist"))->setText(QStringLiteral("Nghệ sĩ chung"));
        dialog->tick("title")->setChecked(true);  // blank: deleted
        dialog->accept();
    });
    lib.window->batch_edit_tags();
    // Where the guard has no effect, as for a user whom file permissions don't stop, all ten files
    // are written.
    const int expected_done = guard.effective() ? 9 : 10;
    EXPECT_EQ(probe(lib.window).status_label()->text(), QStringLiteral("Đã sửa TAG hàng loạt cho %1 file").arg(expected_done));
    for (const auto& path : lib.paths) {
        if (guard.effective() && path == locked) continue;
        auto view = test::editable_view(test::independent_tags(path));
        EXPECT_EQ(view["artist"], Values{"Nghệ sĩ chung"}) << path;
        // A deleted title has no entry in the view, and looking it up yields an empty list.
        EXPECT_EQ(view["title"], Values{}) << path;
        EXPECT_EQ(lib.record(path)->status, core::TrackStatus::BatchTagsEdited);
    }
    if (guard.effective()) {
        EXPECT_EQ(test::read_file(locked), locked_bytes);
        ASSERT_EQ(answer.seen().size(), 2);  // the confirmation, then the outcome
        EXPECT_TRUE(answer.seen()[1].startsWith(QStringLiteral("Một số file chưa xử lý được: ") + qp(locked.filename()) + ": "));
        EXPECT_TRUE(probe(lib.window).tracks().is_pending(qp(locked)));
    }
}

TEST(BatchEditTags, EnergyAloneOnANeverAnalysedTrackFails) {
    Library lib({"flac"}, false);
    test::ModalAnswerer answer(QMessageBox::Yes, [&](QDialog* d) {
        auto* dialog = qobject_cast<BatchTagDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        // Energy can't be written without a key and a tempo. This track has neither, and the
        // dialog supplies just the one value.
        dialog->tick("energy")->setChecked(true);
        dialog->accept();
    });
    lib.window->batch_edit_tags();
    // The confirmation comes first, then the outcome.
    ASSERT_EQ(answer.seen().size(), 2);
    EXPECT_EQ(answer.seen()[1], QStringLiteral("Một số file chưa xử lý được: Bài 1.flac: Key/BPM/Energy chưa đủ để ghi. Hãy "
                                               "phân tích trước hoặc tick đủ cả ba trường."));
    EXPECT_TRUE(probe(lib.window).tracks().is_pending(qp(lib.paths[0])));
    // Ticking an analysis field changes the wording of the status from the plain tag edit, and the
    // failed track is not counted.
    EXPECT_EQ(probe(lib.window).status_label()->text(), QStringLiteral("Đã sửa TAG + phân tích hàng loạt cho 0 file"));
}

TEST(BatchChangeCover, EveryContainerGetsTheNewCover) {
    // One file for every supported extension, so a newly added one is covered without changing
    // this test.
    Library lib(test::all_extensions());
    test::TempDir images;
    test::write_file(images / "cover.jpg", test::jpeg_cover());
    test::ModalAnswerer answer(QMessageBox::Yes, [&](QDialog* d) {
        auto* dialog = qobject_cast<BatchTagDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->cover_only());
        dialog->take_cover_file(qp(images / "cover.jpg"));
        dialog->accept();
    });
    lib.window->batch_change_cover();
    EXPECT_EQ(probe(lib.window).status_label()->text(),
              QStringLiteral("Đã thay Cover cho %1 file").arg(test::all_extensions().size()));
    for (const auto& path : lib.paths) {
        // The view describes a cover as its MIME type and the MD5 of its bytes, so both the type
        // and the exact image are checked.
        EXPECT_EQ(test::editable_view(test::independent_tags(path))["cover"],
                  Values{"image/jpeg " + test::md5_hex(test::jpeg_cover())})
            << path;
    }
}

TEST(BatchRename, PreviewThenRenameUpdatesKeysAndHistory) {
    // One more than the preview lists: 30 pairs are shown and the last line stands for the
    // remaining 31 - 30 = 1.
    std::vector<std::string> kinds(31, "wav");
    Library lib(kinds);
    QString preview;
    test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
        auto* dialog = qobject_cast<BatchRenameDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        dialog->mode_input()->setCurrentText(QStringLiteral("Đánh số tự động"));
        dialog->accept();
    });
    // The preview is a message box with custom buttons, so it is answered by text. The options
    // dialog before it goes to the handler.
    answer.set_button_text(QStringLiteral("Apply Rename"));
    lib.window->batch_rename();
    ASSERT_EQ(answer.seen().size(), 1);
    const QStringList lines = answer.seen()[0].split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Preview Batch Rename: Before → After · 31 track"));
    // The new name puts a three-digit number before the old one, and the first row gets 001.
    EXPECT_EQ(lines[2], QStringLiteral("Bài 1.wav  →  001 - Bài 1.wav"));
    EXPECT_EQ(lines.back(), QStringLiteral("… và 1 file khác"));
    EXPECT_EQ(probe(lib.window).status_label()->text(), QStringLiteral("Đã đổi tên 31 file"));
    for (int i = 1; i <= 31; ++i) {
        char name[64];
        // Rebuilds the name expected for each file: i = 7 gives "007 - Bài 7.wav".
        std::snprintf(name, sizeof name, "%03d - Bài %d.wav", i, i);
        const fs::path renamed = lib.files.dir / name;
        EXPECT_TRUE(fs::exists(renamed)) << name;
        // Finding the record under the new path shows that its key in the store moved along with
        // the file.
        ASSERT_NE(lib.record(renamed), nullptr) << name;
        EXPECT_EQ(lib.record(renamed)->status, core::TrackStatus::BatchRenamed);
        EXPECT_GE(probe(lib.window).tracks().row_of(qp(renamed)), 0);
    }
    // The history is written off the GUI thread: wait until it holds the new names.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto saved = core::load_history(lib.files.history());
            // Both conditions are needed, since the file saved at the start also holds 31 records,
            // but under the old names.
            return saved.size() == 31u && saved[0].path.filename() == "001 - Bài 1.wav";
        },
        20000));
}

TEST(BatchRename, CancelAtThePreviewRenamesNothing) {
    Library lib({"mp3", "flac"});
    // Accepts the options as they open, so the cancel happens at the preview and not before it.
    test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) { d->accept(); });
    answer.set_button_text(QStringLiteral("Hủy"));
    lib.window->batch_rename();
    for (const auto& path : lib.paths) EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace sorvana::gui
