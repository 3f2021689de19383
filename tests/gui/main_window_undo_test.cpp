// The window's undo: each file command is one journaled batch named beside the status line, and
// Ctrl+Z gives the newest batch's files their names and exact bytes back, newest first.
#include "core/history/history.h"
#include "core/journal/journal_messages.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }

// As a user would: the window in front (a closed message box may have left none active), Ctrl+Z.
void press_undo(MainWindow& w) {
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(probe(w).table(), Qt::Key_Z, Qt::ControlModifier);
}

TEST(WindowUndo, CtrlZGivesBackTheNamesThenTheTagsOfTheNewestBatches) {
    test::WindowFiles files;
    const fs::path one = test::copy_fixture("mp3", files.dir, "Một bài.mp3");
    const fs::path two = test::copy_fixture("flac", files.dir, "Hai bài.flac");
    test::seed_tags(two, {{"comments", {{"ARTIST", {"Nghệ sĩ A", "Artist B"}}, {"COMMENT", {"x", "y"}}}}});
    const std::string bytes_one = test::read_file(one), bytes_two = test::read_file(two);
    std::vector<core::TrackResult> records;
    double added = 1.7e9;
    for (const auto& path : {one, two}) {
        core::TrackResult record = test::analysed_track(path);
        record.original_path = path;
        record.added_at = added--;
        records.push_back(record);
    }
    core::save_history(files.history(), records);
    auto window = test::open_window(files);
    MainWindow& w = *window;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QLabel* hint = probe(w).actions().undo_hint;
    EXPECT_EQ(hint->text(), QString());

    probe(w).table()->selectAll();
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.tag_selected();
    }
    EXPECT_EQ(hint->text(), QString::fromUtf8("Lượt #1 · Ghi tag · 2 file; Ctrl+Z để hoàn tác"));
    const std::string tagged_one = test::read_file(one);
    EXPECT_NE(tagged_one, bytes_one);
    probe(w).table()->selectAll();
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.rename_selected();
    }
    EXPECT_EQ(hint->text(), QString::fromUtf8("Lượt #2 · Đổi tên theo mẫu · 2 file; Ctrl+Z để hoàn tác"));
    EXPECT_FALSE(fs::exists(one));
    const fs::path renamed_one = files.dir / "Một bài - 8A - 128.mp3";
    EXPECT_TRUE(fs::exists(renamed_one));

    // The rename goes back: records and rows follow the files.
    press_undo(w);
    EXPECT_EQ(probe(w).status_label()->text(), QString::fromUtf8("Đã hoàn tác lượt #2 (Đổi tên theo mẫu): 2/2 file"));
    EXPECT_TRUE(fs::exists(one));
    EXPECT_FALSE(fs::exists(renamed_one));
    EXPECT_NE(probe(w).tracks().find(qp(one)), nullptr);
    EXPECT_EQ(probe(w).tracks().find(qp(renamed_one)), nullptr);
    EXPECT_EQ(test::read_file(one), tagged_one);
    EXPECT_EQ(hint->text(), QString::fromUtf8("Lượt #1 · Ghi tag · 2 file; Ctrl+Z để hoàn tác"));

    // Then the tags: the files are byte for byte as before, and the analysis waits to be saved.
    press_undo(w);
    EXPECT_TRUE(test::read_file(one) == bytes_one);
    EXPECT_TRUE(test::read_file(two) == bytes_two);
    EXPECT_TRUE(probe(w).tracks().is_pending(qp(one)));
    EXPECT_EQ(hint->text(), QString());
    test::expect_consistent(w);

    press_undo(w);
    EXPECT_EQ(probe(w).status_label()->text(), QString::fromUtf8(core::journal::messages::NOTHING_TO_UNDO));
    w.flush_history();
    const auto stored = core::load_history(files.history());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].path, one);
}

}  // namespace
}  // namespace sorvana::gui
