// The window's file commands driven as a user would on real files: the context menu and its
// enabled rules, save copy as, copy and move into folders with their counters, delete with a
// locked file, remove from the list, clear the list, remove all tags, typed and pattern renames
// with undo, re-tag (tags read back independently), and showing the folder in a file manager.
#include "core/history/history.h"
#include "core/metadata/metadata_fixtures.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace sorvana::gui {
namespace {

namespace fs = std::filesystem;

// Gives a path in the text form that the track list uses for its keys, so results can be compared
// with row_key() and passed to find().
QString qp(const fs::path& p) { return QString::fromStdString(core::path_text(p)); }
// Reads bytes without newline translation. A file that cannot be opened gives an empty string,
// which differs from the non-empty contents the tests expect.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A window over files in a temporary folder, rows in the order given (newest first).
struct Shelf {
    // Declared before the window so that it outlives it: members are destroyed in reverse order,
    // and the window works on these files.
    test::WindowFiles files;
    std::vector<fs::path> paths;
    std::unique_ptr<MainWindow> window;

    // Records, rows and marks agree at the end of every scenario.
    ~Shelf() {
        // Runs while the window still exists, since a destructor's body comes before the
        // destruction of the members. The pointer is null when open() was given no records.
        if (window) test::expect_consistent(*window);
    }
    // `names` are created as small files; `missing` ones are listed but not created.
    explicit Shelf(const std::vector<std::string>& names, const std::set<std::string>& missing = {}) {
        // Each name gets a timestamp one second older than the one before: 1.7e9, then 1.7e9 - 1,
        // and so on. The list shows the newest first, so names[i] is in row i and its path is
        // paths[i].
        std::vector<core::TrackResult> records;
        double added = 1.7e9;
        for (const auto& name : names) {
            const fs::path path = files.dir / name;
            // Names may contain a subfolder, as "khóa/5.mp3" does. The folder is made even for a
            // missing file; only the file itself is left out.
            fs::create_directories(path.parent_path());
            paths.push_back(path);
            records.push_back(test::make_record(path, added--, "8A", !missing.count(name)));
        }
        open(records);
    }
    // Real audio of the given fixture kinds, analysed.
    struct Audio {
        // A type of its own keeps this constructor apart from the one that takes plain names.
        std::vector<std::pair<std::string, std::string>> kinds_and_names;
    };
    explicit Shelf(const Audio& audio) {
        std::vector<core::TrackResult> records;
        double added = 1.7e9;
        for (const auto& [kind, name] : audio.kinds_and_names) {
            const fs::path path = test::copy_fixture(kind, files.dir, name);
            paths.push_back(path);
            // The analysis helper supplies the measured values. The original path, which undo goes
            // back to, and the time that fixes the row order are set here.
            core::TrackResult record = test::analysed_track(path);
            record.original_path = path;
            record.added_at = added--;
            records.push_back(record);
        }
        open(records);
    }
    // Saves first and opens second, because the window reads its rows from the saved history. With
    // no records it leaves `window` null.
    void open(const std::vector<core::TrackResult>& records) {
        if (records.empty()) return;
        core::save_history(files.history(), records);
        window = test::open_window(files);
    }
    // Clears the selection and then adds row by row, so rows that are not adjacent can be selected
    // together. An empty list leaves nothing selected.
    void select(std::initializer_list<int> rows) {
        probe(window).table()->clearSelection();
        for (int row : rows)
            probe(window).table()->selectionModel()->select(probe(window).table()->model()->index(row, COL_TRACK),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The key is the track's path as text, held in the cell's user data. It changes when a command
    // moves or renames the file, which is how the tests see that a row follows its file.
    QString row_key(int row) const { return probe(window).table()->item(row, COL_TRACK)->data(Qt::UserRole).toString(); }
    QString status() const { return probe(window).status_label()->text(); }
};

// Answers the next folder, save or open dialog with `path`.
std::function<void(QDialog*)> choose(const fs::path& path, QString* title = nullptr, QString* filter = nullptr) {
    // The path is copied into the callback, while `title` and `filter` are written through
    // pointers and must outlive the dialog. They stay untouched if no file dialog appears, so a
    // test that checks them also proves that one was shown.
    return [path, title, filter](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        // A dialog of another kind is rejected rather than left open, since an open modal dialog
        // would block the command under test.
        if (dialog == nullptr) return d->reject();
        if (title) *title = dialog->windowTitle();
        if (filter) *filter = dialog->nameFilters().join(";;");
        dialog->selectFile(qp(path));
        // Called by name through the meta-object system because accept() is protected in
        // QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// Holds copies of the action's properties, so the tests can check them after the menu has closed.
struct MenuEntry {
    QString text;
    bool enabled;
    QString tooltip;
    QString object_name;
};

// Right-clicks the row, reads the menu that opens, and closes it (or triggers `pick`).
std::vector<MenuEntry> right_click(MainWindow& window, int row, const QString& pick = {}) {
    std::vector<MenuEntry> entries;
    // show_track_context_menu() does not return while its menu is open, so the menu has to be read
    // from inside its event loop. This timer fires there every 5 ms until a popup is found.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        // Stopped before anything else, so that an event loop started by the chosen command does
        // not enter this callback again.
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            entries.push_back({action->text(), action->isEnabled(), action->toolTip(), action->objectName()});
            // With the default empty `pick`, no entry with a text matches and the menu is just
            // closed.
            if (action->text() == pick) chosen = action;
        }
        // The popup is closed before the command runs, so a dialog opened by that command does not
        // have to compete with it for input.
        menu->hide();
        if (chosen) chosen->trigger();
    });
    poll.start();
    const QRect cell = probe(window).table()->visualItemRect(probe(window).table()->item(row, COL_TRACK));
    // Given the centre of the row's cell, as a real right click there would be. If no menu opens,
    // the result is empty.
    window.show_track_context_menu(cell.center());
    return entries;
}

// A set drops the menu order, which the callers check separately, and leaves just the question of
// which entries can be used.
std::set<QString> enabled_entries(const std::vector<MenuEntry>& entries) {
    std::set<QString> out;
    for (const auto& e : entries)
        if (e.enabled) out.insert(e.text);
    return out;
}

// In menu order, with the destructive entry last. The order is itself tested, and usual_entries()
// derives its set from this list, so a new menu entry has to be added here at its place.
const std::vector<QString> ALL_ENTRIES = {
    "Mở thư mục chứa bài", "Tìm lại file…", "Tự động tìm file trong thư mục…", "Mở thư mục cũ",
    "Lưu bản sao thành…", "Sao chép bài tới thư mục…", "Di chuyển bài tới thư mục…", "Phân tích lại nhạc",
    "Sửa tên bài…", "Sửa Key / BPM / Energy…", "Ghi lại tag (Re-tag)", "Hoàn tác lượt thay đổi gần nhất",
    "Sửa TAG hàng loạt…",
    "Thay Cover hàng loạt…", "Đổi tên hàng loạt…", "Xóa khỏi danh sách app", "Xóa toàn bộ tag…",
    "Xóa hẳn file khỏi máy…"};
// Entries that make sense only when a file is no longer where the list says it is.
const std::set<QString> LOST_ENTRIES = {"Tìm lại file…", "Tự động tìm file trong thư mục…", "Mở thư mục cũ"};

// Everything except the lost-file entries, plus the ones named in `extra`. For a present track
// that is 18 - 3 = 15 entries; for a single missing one all three come back, which makes 18.
std::set<QString> usual_entries(std::initializer_list<const char*> extra = {}) {
    std::set<QString> out;
    for (const auto& e : ALL_ENTRIES)
        if (!LOST_ENTRIES.count(e)) out.insert(e);
    for (const char* e : extra) out.insert(QString::fromUtf8(e));
    return out;
}

TEST(TrackContextMenu, EntriesEnabledBySelectionAndQueue) {
    Shelf shelf({"a.mp3", "b lost.mp3", "c.mp3", "d lost.mp3"}, {"b lost.mp3", "d lost.mp3"});
    MainWindow& w = *shelf.window;
    struct Case {
        const char* name;
        std::initializer_list<int> rows;
        int click_row;
        bool busy;
        std::set<QString> enabled;
    };
    // The rules these rows fix: looking for one file by hand needs exactly one selected track and
    // that track missing, while the folder search and the old folder need at least one missing.
    // While the queue is busy, what remains is opening the folder, and the old folder for a
    // missing track.
    const std::vector<Case> cases = {
        {"one present track", {0}, 0, false, usual_entries()},
        {"one missing track", {1}, 1, false, usual_entries({"Tìm lại file…", "Tự động tìm file trong thư mục…", "Mở thư mục cũ"})},
        {"two tracks, one missing", {0, 1}, 0, false, usual_entries({"Tự động tìm file trong thư mục…", "Mở thư mục cũ"})},
        {"two missing tracks", {1, 3}, 3, false, usual_entries({"Tự động tìm file trong thư mục…", "Mở thư mục cũ"})},
        {"busy, present track", {0}, 0, true, {"Mở thư mục chứa bài"}},
        {"busy, missing track", {1}, 1, true, {"Mở thư mục chứa bài", "Mở thư mục cũ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shelf.select(c.rows);
        if (c.busy) probe(w).pretend_busy(true);
        const auto entries = right_click(w, c.click_row);
        // Switched off as soon as the menu has been read, so the next case starts idle even if a
        // check below fails.
        probe(w).pretend_busy(false);
        // Must stop the test on a mismatch, because the next loop uses the same index for both
        // lists.
        ASSERT_EQ(entries.size(), ALL_ENTRIES.size());
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].text, ALL_ENTRIES[i]);
        EXPECT_EQ(enabled_entries(entries), c.enabled);
        EXPECT_EQ(entries.back().object_name, "dangerAction");
        EXPECT_EQ(entries.back().tooltip, QString::fromUtf8("Xóa vĩnh viễn khỏi máy; thao tác này không thể hoàn tác."));
        EXPECT_EQ(w.selected_results().size(), c.rows.size()) << "a right click inside the selection keeps it";
    }
}

// Pixels of the entry's row drawn in (about) the colour: the glyphs are smoothed, so a little
// distance is allowed, less than separates the theme's two highlight colours.
int pixels_near(const QImage& image, const QRect& row, QColor colour) {
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the inclusive
    // comparisons.
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the differences per channel. The two highlight colours
            // tested below, (100, 48, 58) and (91, 58, 32), are 9 + 10 + 26 = 45 apart, so a pixel
            // of one is not counted as the other with a limit of 24.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) < 24)
                ++count;
        }
    }
    return count;
}

TEST(TrackContextMenu, TheDestructiveEntryIsDrawnInTheDangerColour) {
    Shelf shelf({"a.mp3"});
    shelf.select({0});
    // The menu is built directly and owned by the test, so it stays open while pictures are taken.
    // popup() returns at once, so no timer is needed as in right_click().
    std::unique_ptr<QMenu> menu(shelf.window->build_track_context_menu());
    menu->popup(QPoint(0, 0));
    // Without this wait the grab could come before the menu has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get(), 10000));
    const QImage image = menu->grab().toImage();
    const QList<QAction*> actions = menu->actions();
    QAction* danger = actions.back();
    // The entry just above serves as the reference for an ordinary one, so it must remain a normal
    // entry.
    QAction* before = actions[actions.size() - 2];
    ASSERT_EQ(danger->objectName(), "dangerAction");
    const QColor danger_text(0xff, 0x9f, 0xae);
    // The neighbour's glyphs are drawn (in the menu's own text colour), the danger colour only in
    // the destructive entry.
    EXPECT_GT(pixels_near(image, menu->actionGeometry(before), QColor(0xed, 0xf2, 0xf5)), 20);
    // Zero matters as much as the counts around it: it shows that the colour belongs to one entry
    // and not to the whole menu.
    EXPECT_EQ(pixels_near(image, menu->actionGeometry(before), danger_text), 0);
    EXPECT_GT(pixels_near(image, menu->actionGeometry(danger), danger_text), 20);
    // Pointed at, it takes the danger highlight instead of the menu's usual one.
    menu->setActiveAction(danger);
    // A new picture is needed, as the first one was taken before the entry became active.
    const QImage hovered = menu->grab().toImage();
    // A highlight fills the background of the row, so far more pixels are required than the 20
    // used for glyphs.
    EXPECT_GT(pixels_near(hovered, menu->actionGeometry(danger), QColor(0x64, 0x30, 0x3a)), 200);
    EXPECT_EQ(pixels_near(hovered, menu->actionGeometry(danger), QColor(0x5b, 0x3a, 0x20)), 0);
    menu->hide();
}

TEST(TrackContextMenu, RightClickOutsideTheSelectionSelectsThatRowAlone) {
    Shelf shelf({"a.mp3", "b.mp3", "c.mp3", "d.mp3"});
    MainWindow& w = *shelf.window;
    shelf.select({0, 1, 2});
    // Row 1 is part of the selection, so all three tracks stay selected. The click on row 3 just
    // after it lies outside and replaces them.
    right_click(w, 1);
    EXPECT_EQ(w.selected_results().size(), 3u);
    right_click(w, 3);
    ASSERT_EQ(w.selected_results().size(), 1u);
    // Shelf puts paths[i] in row i, so this confirms that the clicked row is the one selected, and
    // not merely that one row is.
    EXPECT_EQ(w.selected_results().front()->path, shelf.paths[3]);
    // A click below the last row opens no menu and changes nothing.
    w.show_track_context_menu(QPoint(5, probe(w).table()->viewport()->height() - 2));
    EXPECT_EQ(w.selected_results().size(), 1u);

    // Entries run their command: removing from the list through the menu.
    right_click(w, 3, QString::fromUtf8("Xóa khỏi danh sách app"));
    EXPECT_EQ(probe(w).table()->rowCount(), 3);
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã xóa khỏi danh sách app"));
    EXPECT_TRUE(fs::exists(shelf.paths[3])) << "no file is touched";
}

TEST(SaveCopyAs, RefusalsAndOverwriteQuestion) {
    Shelf shelf({"Mix.mp3", "Other.mp3"});
    MainWindow& w = *shelf.window;
    // Read before any command runs, so every case compares with the untouched source, including
    // those where the source is also the target.
    const std::string source_bytes = read_all(shelf.paths[0]);
    // Different contents for the second file let the test tell a declined overwrite from an
    // accepted one by its bytes.
    test::write_file(shelf.files.dir / "Other.mp3", "other bytes");
    // `boxes` holds the expected message boxes in order, each as "title: text". `target_bytes` is
    // what the target must contain after the command, whether or not it was written.
    struct Case {
        const char* name;
        fs::path target;
        QMessageBox::StandardButton answer;
        QStringList boxes;
        QString status;
        std::string target_bytes;
    };
    const fs::path dir = shelf.files.dir.path();
    // The cases share one folder and run in order. The declined overwrite has to come before the
    // accepted one, which replaces "other bytes" for good. Both attempts on the source are
    // answered with Yes and still change nothing, so they are refusals and not questions. The "."
    // in the second path shows that the file is compared and not its spelling.
    const std::vector<Case> cases = {
        {"onto the source itself", shelf.paths[0], QMessageBox::Yes,
         {QString::fromUtf8("Lưu bản sao: Hãy chọn tên hoặc vị trí khác file gốc.")}, "", source_bytes},
        {"onto the source through another spelling", dir / "." / "Mix.mp3", QMessageBox::Yes,
         {QString::fromUtf8("Lưu bản sao: Hãy chọn tên hoặc vị trí khác file gốc.")}, "", source_bytes},
        {"onto another file, declined", dir / "Other.mp3", QMessageBox::No,
         {QString::fromUtf8("Ghi đè file?: Other.mp3 đã tồn tại. Ghi đè?")}, "", "other bytes"},
        {"onto another file, accepted", dir / "Other.mp3", QMessageBox::Yes,
         {QString::fromUtf8("Ghi đè file?: Other.mp3 đã tồn tại. Ghi đè?")}, QString::fromUtf8("Đã lưu bản sao: Other.mp3"),
         source_bytes},
        {"to a new name", dir / "Bản sao mới.mp3", QMessageBox::Yes, {}, QString::fromUtf8("Đã lưu bản sao: Bản sao mới.mp3"),
         source_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shelf.select({0});
        // Cleared so that an empty expected status means that this command reported nothing, and
        // not that an older message was left.
        w.set_status(QString());
        QString title, filter;
        // One helper serves both kinds of dialog: the callback fills in the file dialog, and the
        // message boxes get the case's button.
        test::ModalAnswerer answer(c.answer, choose(c.target, &title, &filter));
        w.save_selected_copy_as();
        EXPECT_EQ(title, QString::fromUtf8("Lưu bản sao bài nhạc"));
        EXPECT_EQ(filter, QString::fromUtf8("Audio (*.mp3);;Tất cả file (*)"));
        EXPECT_EQ(answer.seen(), c.boxes);
        EXPECT_EQ(shelf.status(), c.status);
        EXPECT_EQ(read_all(c.target), c.target_bytes);
        EXPECT_EQ(probe(w).tracks().size(), 2u) << "the copy is not added";
    }
    // Saving under a chosen name works for one track at a time, so two selected rows lead to a
    // message instead.
    shelf.select({0, 1});
    test::ModalAnswerer answer;
    w.save_selected_copy_as();
    EXPECT_EQ(answer.seen(), QStringList{QString::fromUtf8("Lưu bản sao: Hãy chọn một bài để dùng Lưu bản sao thành…")});
}

TEST(CopyAndMove, CountersNeverOverwriteAndKeysFollow) {
    Shelf shelf({"Mix.mp3", "Bài hát.mp3", "vanished.mp3"});
    MainWindow& w = *shelf.window;
    const fs::path own = shelf.files.dir.path();

    // Copying into the file's own folder: "Mix (2).mp3", then "Mix (3).mp3"; the list stays.
    for (const char* expected : {"Mix (2).mp3", "Mix (3).mp3"}) {
        // "Mix.mp3" is taken in its own folder, so the first pass gives number 2. That copy is
        // still there on the second pass, which therefore gives 3.
        shelf.select({0});
        QString title;
        test::ModalAnswerer answer(QMessageBox::Ok, choose(own, &title));
        w.copy_selected_to_folder();
        EXPECT_EQ(title, QString::fromUtf8("Chọn thư mục nhận bản sao"));
        EXPECT_TRUE(fs::exists(own / expected)) << expected;
        EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã sao chép 1 file"));
        // The copies are not added to the list, so it keeps its three tracks.
        EXPECT_EQ(probe(w).tracks().size(), 3u);
    }

    // Moving into the own folder does nothing and counts nothing.
    shelf.select({0, 1});
    {
        test::ModalAnswerer answer(QMessageBox::Ok, choose(own));
        w.move_selected_to_folder();
        // Moving a file to where it already is counts as neither a move nor an error, so no box
        // appears.
        EXPECT_TRUE(answer.seen().isEmpty());
    }
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã di chuyển 0 file"));
    EXPECT_TRUE(fs::exists(shelf.paths[0]));

    // Moving two files and a vanished one into a folder that already holds "Mix.mp3".
    const fs::path elsewhere = own / "nơi khác";
    fs::create_directory(elsewhere);
    test::write_file(elsewhere / "Mix.mp3", "occupant");
    // Marked before the move so that the checks below can show whether the mark is carried to the
    // new key.
    probe(w).tracks().mark_pending(TrackList::key_of(*probe(w).tracks().find(qp(shelf.paths[1]))));
    // Removed after the window has loaded, so the track is still listed when the move reaches it
    // and finds no file.
    fs::remove(shelf.paths[2]);
    shelf.select({0, 1, 2});
    QString title;
    test::ModalAnswerer answer(QMessageBox::Ok, choose(elsewhere, &title));
    w.move_selected_to_folder();
    EXPECT_EQ(title, QString::fromUtf8("Chọn thư mục đích"));
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã di chuyển 2 file"));
    // The failure is reported once, after the batch, and does not stop the two other files from
    // moving.
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_TRUE(answer.seen()[0].startsWith(QString::fromUtf8("Một số file chưa xử lý được: vanished.mp3: ")))
        << answer.seen()[0].toStdString();
    // The file already in the folder keeps its contents, so the moved one takes the free name "Mix
    // (2).mp3".
    EXPECT_EQ(read_all(elsewhere / "Mix.mp3"), "occupant");
    // The keys after a move use the resolved folder path. Where the temporary folder is reached
    // through a link, the plain path would be spelled differently and would not match.
    const fs::path moved_mix = fs::canonical(elsewhere) / "Mix (2).mp3";
    const fs::path moved_song = fs::canonical(elsewhere) / "Bài hát.mp3";
    EXPECT_TRUE(fs::exists(moved_mix));
    EXPECT_FALSE(fs::exists(shelf.paths[0]));
    // Rows keep their places and carry the new keys; the pending mark follows its record.
    EXPECT_EQ(shelf.row_key(0), qp(moved_mix));
    EXPECT_EQ(shelf.row_key(1), qp(moved_song));
    // Found under the new key, while the old key must be gone. A record reachable by both would
    // count as two tracks.
    const core::TrackResult* song = probe(w).tracks().find(qp(moved_song));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->status, core::TrackStatus::Moved);
    EXPECT_EQ(song->original_path, moved_song);
    EXPECT_TRUE(probe(w).tracks().is_pending(qp(moved_song)));
    EXPECT_FALSE(probe(w).tracks().contains(qp(shelf.paths[1])));
    w.flush_history();
    // Three and not two: the track that could not be moved keeps its place in the history.
    EXPECT_EQ(core::load_history(shelf.files.history()).size(), 3u);
}

TEST(DeleteFiles, PreviewNamesEightAndNoKeepsEverything) {
    std::vector<std::string> names;
    // Numbered from 1, so the first row is "Xóa 1.mp3" and the preview's first bullet can be
    // predicted.
    for (int i = 1; i <= 10; ++i) names.push_back("Xóa " + std::to_string(i) + ".mp3");
    Shelf shelf(names);
    MainWindow& w = *shelf.window;
    probe(w).table()->selectAll();
    test::ModalAnswerer answer(QMessageBox::No);
    w.delete_selected_files();
    ASSERT_EQ(answer.seen().size(), 1);
    // The expected text has two lines for the heading, eight bullets and one closing line, 11 in
    // all. With ten files selected, the closing line speaks of 10 - 8 = 2 more.
    const QStringList lines = answer.seen()[0].split('\n');
    EXPECT_EQ(lines[0], QString::fromUtf8("Xóa hẳn file khỏi máy?: Thao tác này không thể hoàn tác và không đưa vào Thùng rác:"));
    // Stops the test before lines[2] is read from a text that is too short.
    ASSERT_EQ(lines.size(), 2 + 8 + 1);
    EXPECT_EQ(lines[2], QString::fromUtf8("• Xóa 1.mp3"));
    EXPECT_EQ(lines.back(), QString::fromUtf8("… và 2 file khác"));
    EXPECT_EQ(probe(w).table()->rowCount(), 10) << "declined: nothing deleted";
    for (const auto& path : shelf.paths) EXPECT_TRUE(fs::exists(path));
}

TEST(DeleteFiles, OneLockedFileStaysInTheList) {
    // The fifth file lives in a folder that cannot change, so it cannot be deleted.
    Shelf shelf({"1.mp3", "2.mp3", "3.mp3", "4.mp3", "khóa/5.mp3"});
    MainWindow& w = *shelf.window;
    const fs::path locked = shelf.paths[4];
    // Deleting a file needs write permission on its folder, so it is the folder that is locked and
    // not the file. The guard is declared after the shelf and therefore ends before the temporary
    // folder is cleared away.
    test::ReadOnly guard(locked.parent_path());
    // Some accounts, such as root, can write regardless of permissions. The deletion would then
    // succeed and the test would have nothing to show.
    if (!guard.effective()) GTEST_SKIP() << "cannot lock a folder here";
    probe(w).table()->selectAll();
    test::ModalAnswerer answer(QMessageBox::Yes);
    w.delete_selected_files();
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã xóa vĩnh viễn 4 file"));
    // The first box is the confirmation and the second the error report. Both get Yes from the
    // same answerer.
    ASSERT_EQ(answer.seen().size(), 2);
    EXPECT_TRUE(answer.seen()[1].startsWith(QString::fromUtf8("Một số file chưa xử lý được: 5.mp3: "))) << answer.seen()[1].toStdString();
    EXPECT_EQ(answer.seen()[1].count('\n'), 0) << "one error line";
    ASSERT_EQ(probe(w).table()->rowCount(), 1);
    EXPECT_EQ(shelf.row_key(0), qp(locked));
    // The locked track was in row 4 and is now the only one, so the index from key to row has to
    // be updated along with the table.
    EXPECT_EQ(probe(w).tracks().row_of(qp(locked)), 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(shelf.paths[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(fs::exists(locked));
}

TEST(ListCommands, ClearListAsksAndRemoveFromListTouchesNoFile) {
    Shelf shelf({"a.mp3", "b.mp3", "c.mp3"});
    MainWindow& w = *shelf.window;
    // The middle track gets a pending mark, because removing a track must also drop its mark. A
    // mark left behind would refer to a track that is no longer listed.
    probe(w).tracks().mark_pending(TrackList::key_of(*probe(w).tracks().find(qp(shelf.paths[1]))));
    shelf.select({1});
    w.remove_selected_from_app();
    EXPECT_EQ(probe(w).table()->rowCount(), 2);
    EXPECT_FALSE(probe(w).tracks().is_pending(qp(shelf.paths[1])));
    // The third track moves up from row 2 to row 1 when the second is removed.
    EXPECT_EQ(probe(w).tracks().row_of(qp(shelf.paths[2])), 1);
    EXPECT_TRUE(fs::exists(shelf.paths[1]));
    {
        // Each answerer has a block of its own, so the one that says No is gone before the one
        // that says Yes takes over.
        test::ModalAnswerer answer(QMessageBox::No);
        w.clear_tracks();
        EXPECT_EQ(answer.seen(), QStringList{QString::fromUtf8("Xác nhận xóa danh sách: Bạn có chắc muốn xóa toàn bộ 2 bài khỏi "
                                                               "danh sách?\n\nFile nhạc trên máy sẽ không bị xóa.")});
    }
    EXPECT_EQ(probe(w).table()->rowCount(), 2) << "No changes nothing";
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.clear_tracks();
    }
    EXPECT_EQ(probe(w).table()->rowCount(), 0);
    EXPECT_TRUE(probe(w).tracks().empty());
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã xóa danh sách"));
    // The detail card must let go of the track it showed, since no record is left behind it.
    EXPECT_EQ(probe(w).card().track_title->text(), QString::fromUtf8("Chọn một bài nhạc để xem chi tiết"));
    w.flush_history();
    // The empty list has to reach the disk too; otherwise the next start would bring the tracks
    // back.
    EXPECT_TRUE(core::load_history(shelf.files.history()).empty());
    for (const auto& path : shelf.paths) EXPECT_TRUE(fs::exists(path));
}

TEST(TagCommands, RetagAndRemoveAllTagsOnRealFiles) {
    Shelf shelf(Shelf::Audio{{{"mp3", "Một.mp3"}, {"flac", "Hai.flac"}}});
    MainWindow& w = *shelf.window;
    probe(w).table()->selectAll();
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.tag_selected();
        // The confirmation must come first. Further boxes are allowed and not checked here.
        ASSERT_GE(answer.seen().size(), 1);
        EXPECT_EQ(answer.seen()[0], QString::fromUtf8("Xác nhận ghi tag: Ghi Key/BPM và Energy vào Artist của 2 file?"));
    }
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã ghi tag 2 file"));
    for (const auto& path : shelf.paths) {
        // The tags are read back from the files by a separate reader, so a mistake shared by the
        // application's own writing and reading would still show.
        const auto view = test::analysis_view(test::independent_tags(path));
        ASSERT_TRUE(view.count("key")) << path;
        // Compared as a whole list, so a second key value in the file would fail as well.
        EXPECT_EQ(view.at("key"), std::vector<std::string>{"8A"});
    }
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.remove_all_tags_selected();
        ASSERT_GE(answer.seen().size(), 1);
        EXPECT_EQ(answer.seen()[0], QString::fromUtf8("Xóa toàn bộ tag?: Xóa toàn bộ metadata (Title, Artist, Artwork, Key, BPM, "
                                                      "Energy…) khỏi 2 file?\nWaveform không bị thay đổi."));
    }
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã xóa tag 2 file"));
    for (const auto& path : shelf.paths) {
        const auto view = test::analysis_view(test::independent_tags(path));
        EXPECT_FALSE(view.count("key")) << path;
        const core::TrackResult* record = probe(w).tracks().find(qp(path));
        ASSERT_NE(record, nullptr);
        // The tags are gone from the file while the record keeps its analysis values, so the track
        // could be tagged again without a new analysis.
        EXPECT_EQ(record->status, core::TrackStatus::TagsRemoved);
        EXPECT_EQ(record->camelot, "8A") << "the list keeps the analysis values";
    }
}

TEST(RenameCommands, TypedNamePatternRenameAndUndo) {
    Shelf shelf(Shelf::Audio{{{"mp3", "Bài gốc.mp3"}}});
    MainWindow& w = *shelf.window;
    // Takes the name that the first attempt will ask for.
    test::write_file(shelf.files.dir / "Đã có.mp3", "occupant");
    shelf.select({0});

    // A typed name that another file holds is refused; a free one renames and moves the key.
    auto type_name = [](const QString& stem, QString* label = nullptr) {
        // Builds the answer for the name prompt. The text is copied into the callback, and a
        // dialog of another kind is rejected so that the command cannot stay blocked.
        return [stem, label](QDialog* d) {
            auto* input = qobject_cast<QInputDialog*>(d);
            if (input == nullptr) return d->reject();
            if (label) *label = input->labelText();
            // Just the stem is typed; the command adds the ".mp3" itself, as the label in the
            // prompt says.
            input->setTextValue(stem);
            input->accept();
        };
    };
    {
        QString label;
        test::ModalAnswerer answer(QMessageBox::Ok, type_name(QString::fromUtf8("Đã có"), &label));
        w.edit_selected_filename();
        EXPECT_EQ(label, QString::fromUtf8("Tên file mới (giữ nguyên .mp3):"));
        ASSERT_EQ(answer.seen().size(), 1);
        // Compares the beginning only, because the rest of the message carries the reason for the
        // failure.
        EXPECT_TRUE(answer.seen()[0].startsWith(QString::fromUtf8("Không sửa được tên: "))) << answer.seen()[0].toStdString();
    }
    // The refused rename must leave the other file's contents alone.
    EXPECT_EQ(read_all(shelf.files.dir / "Đã có.mp3"), "occupant");
    {
        test::ModalAnswerer answer(QMessageBox::Ok, type_name(QString::fromUtf8("Tên tự gõ")));
        w.edit_selected_filename();
        EXPECT_TRUE(answer.seen().isEmpty());
    }
    const fs::path typed = shelf.files.dir / "Tên tự gõ.mp3";
    EXPECT_TRUE(fs::exists(typed));
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã sửa tên: Tên tự gõ.mp3"));
    // The row is still the same one, but its key is now the new path.
    EXPECT_EQ(shelf.row_key(0), qp(typed));

    // The pattern rename from the current name, tags first; undo returns to the original name.
    probe(w).side().pattern_combo->setCurrentIndex(probe(w).side().pattern_combo->findText(QString::fromUtf8("Key - Tempo - Tên file")));
    shelf.select({0});
    {
        test::ModalAnswerer answer(QMessageBox::Yes);
        w.rename_selected();
        ASSERT_GE(answer.seen().size(), 1);
        // The preview uses the current name and not the original: key "8A", tempo "128", then "Tên
        // tự gõ", the name typed above.
        EXPECT_EQ(answer.seen()[0], QString::fromUtf8("Xác nhận đổi tên: Tên mới dự kiến:\n\n• 8A - 128 - Tên tự gõ.mp3\n\nKhông ghi "
                                                      "đè file trùng tên. Tiếp tục?"));
    }
    const fs::path patterned = shelf.files.dir / "8A - 128 - Tên tự gõ.mp3";
    EXPECT_TRUE(fs::exists(patterned));
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã đổi tên 1 file"));
    // The pattern rename writes the tags as well, so the renamed file can be checked with the
    // independent reader, and no change is left pending.
    EXPECT_EQ(test::analysis_view(test::independent_tags(patterned)).at("key"), std::vector<std::string>{"8A"});
    EXPECT_FALSE(probe(w).tracks().is_pending(qp(patterned)));

    shelf.select({0});
    w.undo_selected();
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã khôi phục 1 file"));
    // paths[0] is still the first name, "Bài gốc.mp3". One undo goes back past both the pattern
    // rename and the typed rename.
    EXPECT_TRUE(fs::exists(shelf.paths[0]));
    EXPECT_EQ(shelf.row_key(0), qp(shelf.paths[0]));
    // Undo again: nothing to restore, nothing counted.
    shelf.select({0});
    w.undo_selected();
    // After the first undo the file already has its original name, so the second has nothing to do
    // and reports zero instead of an error.
    EXPECT_EQ(shelf.status(), QString::fromUtf8("Đã khôi phục 0 file"));
}

}  // namespace
}  // namespace sorvana::gui
