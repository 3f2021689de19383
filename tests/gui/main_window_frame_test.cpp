/*
 * Opens real windows on temporary files and settings and checks what the window shows and stores
 * around the track commands: controls, layout, options, history, drops and closing. Most tests put
 * a history or settings file in place first, then open the window, because restoring happens while
 * it is being constructed. They act through public calls or simulated events and read the private
 * widgets through probe(). Modal dialogs block the call that opens them, so a ModalAnswerer must
 * exist before that call and reports afterwards what was shown. Saves are either forced with
 * flush_history() or awaited, since they can be delayed by a timer.
 */
#include "core/base/app_info.h"
#include "core/history/history.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"
#include "gui/main_window/main_window.h"
#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"
#include "gui_test_support.h"

#include <QComboBox>
#include <QFrame>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <QThreadPool>

#include <thread>

using namespace sorvana;
using gui::MainWindow;

namespace {
// Goes through core::path_text() so that names with accents reach the URL unharmed.
QUrl url_of(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(core::path_text(path))); }
}  // namespace

TEST(MainWindowFrame, EveryControlCarriesItsNameTextAndState) {
    test::WindowFiles files;
    auto window = test::open_window(files);
    MainWindow& w = *window;
    EXPECT_EQ(w.windowTitle().toStdString(), "SORVANA v" + core::app_display_version() + " — Key & BPM Analysis — Veltrin Lab");
    EXPECT_EQ(w.size(), QSize(1280, 790));
    EXPECT_EQ(w.minimumSize(), QSize(1280, 720));
    EXPECT_TRUE(w.acceptDrops());
    // A null `text` means that only the object name is checked, for frames and for the speed
    // badge, whose text depends on the machine.
    struct Case {
        QWidget* widget;
        const char* object_name;
        const char* text;
    };
    // Picks the text a user would read for each kind of widget. Check boxes are covered by the
    // button branch, a combo box gives its current entry, and an empty search field gives its
    // placeholder. Other widgets give an empty string.
    auto text_of = [](QWidget* widget) -> QString {
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->placeholderText();
        return {};
    };
    const std::vector<Case> cases = {
        {probe(w).status_label(), "muted", "Sẵn sàng"},
        {probe(w).side().frame, "sidebar", nullptr},
        {probe(w).side().energy_guide, "energyGuide", nullptr},
        {probe(w).side().energy_help_button, "helpButton", "?"},
        {probe(w).side().pattern_combo, "", "Tên file - Key - Tempo"},
        {probe(w).side().key_format_combo, "", "Key Camelot (8A)"},
        {probe(w).side().zero_pad_check, "", "Thêm số 0: 05A thay vì 5A"},
        {probe(w).side().write_tags_check, "", "Ghi Key · BPM · Energy"},
        {probe(w).side().energy_target_combo, "", "Artist"},
        {probe(w).actions().add_button, "", "＋  THÊM NHẠC"},
        {probe(w).actions().analyze_button, "primary", "⚡  PHÂN TÍCH"},
        {probe(w).actions().auto_analyze_check, "", "Tự phân tích"},
        {probe(w).actions().speed_badge, "speedBadge", nullptr},
        {probe(w).actions().sort_order_combo, "", "Mới lên trên"},
        {probe(w).card().frame, "detailCard", nullptr},
        {probe(w).card().track_title, "title", "Chọn bài để xem chi tiết"},
        {probe(w).card().key_chip, "keyChip", "—"},
        {probe(w).card().key_name, "metric", "—"},
        {probe(w).card().bpm_value, "metric", "—"},
        {probe(w).card().energy_value, "metric", "—"},
        {probe(w).card().confidence_value, "metric", "—"},
        {probe(w).search_input(), "", "Nhập tên bài hát, ca sĩ hoặc key…"},
        {probe(w).quality_filter_combo(), "", "Tất cả"},
        {probe(w).search_count_label(), "muted", "0 / 0 bài"},
        {probe(w).table_hint_label(), "tableHint", "Mẹo: Kéo tiêu đề cột để đổi thứ tự · Nhấp đúp track để phát ngay"},
        {probe(w).auto_fix_check(), "autoFixCheck", "Tự động sửa"},
        {probe(w).save_all_button(), "saveAllButton", "LƯU THAY ĐỔI"},
        {probe(w).clear_button(), "danger", "Xóa danh sách"},
        {probe(w).player_bar(), "playerBar", nullptr},
        {probe(w).selected_count_label(), "muted", "Đã chọn: 0 tracks"},
        {probe(w).batch_tag_button(), "", "Edit Tags"},
        {probe(w).batch_cover_button(), "", "Change Cover"},
        {probe(w).batch_rename_button(), "", "Batch Rename"},
        {probe(w).clear_selection_button(), "", "Bỏ chọn"},
        {probe(w).side().add_button, "", "＋  Thêm bài nhạc"},
        {probe(w).side().analyze_button, "", "⚡  Phân tích tất cả"},
        {probe(w).edit_filename_button(), "", "✎  TÊN FILE"},
        {probe(w).rename_button(), "", "ĐỔI TÊN"},
        {probe(w).undo_button(), "", "HOÀN TÁC"},
        {probe(w).tag_button(), "", "GHI TAG"},
    };
    for (const auto& c : cases) {
        // A missing widget ends the test here, before the next line would use the pointer.
        ASSERT_NE(c.widget, nullptr) << c.object_name << " " << (c.text ? c.text : "");
        EXPECT_EQ(c.widget->objectName().toStdString(), c.object_name) << (c.text ? c.text : "");
        if (c.text) { EXPECT_EQ(text_of(c.widget), QString::fromUtf8(c.text)); }
    }
    // "⚡ {n} LUỒNG", n the analysis pool's size: 1 to 5 processors give 2 jobs, 6 or 7 give 3,
    // 8 or 9 give 4, 10 or 11 give 5, 12 or more 6 (4 assumed when unknown); less free memory
    // may lower it, never below 1.
    const int jobs = probe(w).jobs().analysis_pool()->maxThreadCount();
    EXPECT_EQ(probe(w).actions().speed_badge->text(), QString::fromUtf8("⚡ %1 LUỒNG").arg(jobs));
    const unsigned processors = std::thread::hardware_concurrency() == 0 ? 4 : std::thread::hardware_concurrency();
    const int most = processors < 6 ? 2 : processors < 8 ? 3 : processors < 10 ? 4 : processors < 12 ? 5 : 6;
    EXPECT_GE(jobs, 1);
    EXPECT_LE(jobs, most);
    EXPECT_EQ(probe(w).side().pattern_combo->count(), 11);
    // These buttons exist with their texts but are not shown, so a test that needs one cannot
    // expect to click it on screen.
    for (QPushButton* hidden : {probe(w).side().add_button, probe(w).side().analyze_button, probe(w).edit_filename_button(), probe(w).rename_button(), probe(w).undo_button(), probe(w).tag_button()})
        EXPECT_TRUE(hidden->isHidden());
    EXPECT_TRUE(probe(w).progress()->isHidden());
    for (QPushButton* compact : {probe(w).save_all_button(), probe(w).clear_button(), probe(w).batch_tag_button(), probe(w).clear_selection_button()})
        EXPECT_TRUE(compact->property("compact").toBool());
    // The batch buttons act on selected tracks, so they start disabled.
    EXPECT_FALSE(probe(w).batch_tag_button()->isEnabled()) << "nothing selected at start";
    EXPECT_FALSE(probe(w).batch_cover_button()->isEnabled());
    EXPECT_FALSE(probe(w).batch_rename_button()->isEnabled());
    EXPECT_TRUE(probe(w).side().write_tags_check->isChecked());
    EXPECT_FALSE(probe(w).side().zero_pad_check->isChecked());
    EXPECT_TRUE(probe(w).actions().auto_analyze_check->isChecked());
    // The table as the frame sets it up.
    QHeaderView* header = probe(w).table()->horizontalHeader();
    EXPECT_EQ(probe(w).table()->columnCount(), 10);
    // Column 0 is hidden and column 1 holds the track, which is why the loop over fixed columns
    // below starts at 2.
    EXPECT_TRUE(probe(w).table()->isColumnHidden(0));
    EXPECT_FALSE(probe(w).table()->isSortingEnabled());
    // The header carries the logical index of the track column as a property. It has to stay 1,
    // the one column whose width the user can drag.
    EXPECT_EQ(header->property("trackLogicalIndex").toInt(), 1);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
    for (int column = 2; column < 10; ++column) {
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Fixed);
        // At least and not exactly the listed width, because a wide font can make a column larger,
        // as the BPM check below allows for.
        EXPECT_GE(header->sectionSize(column), gui::TABLE_FIXED_COLUMN_WIDTHS[static_cast<std::size_t>(column)]);
    }
    // The widest two-decimal BPM fits its column in the table's font, with the cell's margins.
    EXPECT_GE(header->sectionSize(3), QFontMetrics(probe(w).table()->font()).horizontalAdvance("188.88") + 12);
    EXPECT_EQ(probe(w).table()->model()->headerData(6, Qt::Horizontal).toString(), "CONF.");
    EXPECT_EQ(probe(w).table()->model()->headerData(8, Qt::Horizontal).toString(), QString::fromUtf8("THỜI LƯỢNG"));
}

TEST(MainWindowFrame, AboutButtonOpensTheUpdateDialogWithTheGateContext) {
    test::WindowFiles files;
    // This window is constructed directly instead of by open_window(), so the styled application
    // has to be set up first.
    test::styled_app();
    auto context = std::make_shared<gui::SecurityContext>(
        gui::SecurityContext{nullptr, {true, false, false, "Bạn đang dùng phiên bản mới nhất.", std::nullopt, false}});
    // Receives the shared context as its second argument; the check near the end of this part
    // compares pointers, so a copy of the context would fail.
    MainWindow with_gate(files.history(), context, files.settings());
    QString summary;
    bool about_dialog = false;
    {
        // The summary is copied inside the callback because the dialog exists only while it is
        // open. The reject() at the end closes it and lets the click return.
        test::ModalAnswerer answer(QMessageBox::Ok, [&](QDialog* d) {
            if (auto* about = qobject_cast<gui::SecurityDialog*>(d)) {
                about_dialog = true;
                summary = about->summary_text();
            }
            d->reject();
        });
        QTest::mouseClick(probe(with_gate).security_button(), Qt::LeftButton);
        // With update information present, the details appear in their own dialog and no plain
        // message box is shown.
        EXPECT_TRUE(answer.seen().isEmpty());
    }
    EXPECT_TRUE(about_dialog);
    EXPECT_TRUE(summary.contains(QString::fromUtf8("Update:  Bạn đang dùng phiên bản mới nhất."))) << summary.toStdString();
    EXPECT_EQ(probe(with_gate).security_context(), context) << "the window shares the gate's context";

    // Without the gate there is no update information to show: an information box says so.
    auto without_gate = test::open_window(files);
    test::ModalAnswerer answer;
    // The answerer has no callback here: a message box is expected, and its text is read from
    // seen().
    QTest::mouseClick(probe(without_gate).security_button(), Qt::LeftButton);
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_TRUE(answer.seen().front().startsWith(QString::fromUtf8("Giới thiệu & cập nhật: SORVANA v")));
}

TEST(MainWindowFrame, WheelAndEnergyGuideFollowTheWindowHeight) {
    test::WindowFiles files;
    auto window = test::open_window(files);
    // Checked before the window is shown, so the height given at construction already decides the
    // form of the guide.
    EXPECT_FALSE(probe(window).side().energy_guide_compact->isHidden()) << "starts compact at 790";
    window->show();
    struct Case {
        int height;
        int wheel;
        const char* guide;  // hidden | compact | full
    };
    // The heights sit on both sides of each limit. The guide is hidden below 740, compact from 740
    // to 849 and full from 850; the wheel is 240 below 780 and 272 from there on. The order jumps
    // up and down on purpose: the last step, 850 to 760, shows that the full guide can shrink back
    // to the compact one.
    for (const Case& c : {Case{779, 240, "compact"}, Case{780, 272, "compact"}, Case{739, 240, "hidden"},
                          Case{740, 240, "compact"}, Case{849, 272, "compact"}, Case{850, 272, "full"},
                          Case{760, 240, "compact"}}) {
        window->resize(1280, c.height);
        // The window system may apply a resize later, so the sizes are read only after the new
        // height has arrived.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == c.height; }, 5000)) << "window->height()";
        EXPECT_EQ(probe(window).side().camelot_wheel->size(), QSize(c.wheel, c.wheel)) << c.height;
        // The guide's form is read from which of its parts are hidden. The outer frame is asked
        // first, because a hidden guide says nothing about its inner parts.
        const std::string guide = probe(window).side().energy_guide->isHidden()           ? "hidden"
                                  : !probe(window).side().energy_guide_compact->isHidden() ? "compact"
                                                                               : "full";
        EXPECT_EQ(guide, c.guide) << c.height;
        // In this form the height limit grows to 150 and the tip becomes visible; the compact form
        // below limits it to 56 and hides the title.
        if (guide == "full") {
            EXPECT_EQ(probe(window).side().energy_guide->maximumHeight(), 150);
            EXPECT_FALSE(probe(window).side().energy_guide_tip->isHidden());
        }
        if (guide == "compact") {
            EXPECT_EQ(probe(window).side().energy_guide->maximumHeight(), 56);
            EXPECT_TRUE(probe(window).side().energy_guide_title->isHidden());
        }
    }
}

TEST(MainWindowSettings, BooleanParsing) {
    struct Case {
        QVariant value;
        bool fallback;
        bool expected;
    };
    // The fallback counts only when there is no value at all. Text is trimmed and its case
    // ignored, so " Yes " and "ON" are true. Anything unrecognised, such as "2" or "abc", is false
    // even with a fallback of true.
    const std::vector<Case> cases = {
        {QVariant(), true, true},          {QVariant(), false, false},       {QVariant(true), false, true},
        {QVariant(false), true, false},    {QVariant(" Yes "), false, true}, {QVariant("2"), true, false},
        {QVariant("ON"), false, true},     {QVariant("1"), false, true},     {QVariant("true"), false, true},
        {QVariant("false"), true, false},  {QVariant(1), false, true},       {QVariant("abc"), true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::setting_enabled(c.value, c.fallback), c.expected) << c.value.toString().toStdString();
}

TEST(MainWindowSettings, OneTimeDefaultsAndStoredOptions) {
    struct Case {
        const char* name;
        // Written to the settings before the window opens, as if left behind by an earlier run.
        std::map<QString, QVariant> preset;
        const char* energy_entry;
        bool auto_fix;
        const char* key_format_entry;
    };
    // Two marker settings say whether the one-time defaults have been applied. Without a marker,
    // Artist and automatic fixing are set even over a stored choice, as the second case shows.
    // With a marker the stored choice stands, and a marker stored as " Yes " counts. The last case
    // has markers but values that are not in the lists: the combo boxes fall back to their first
    // entry, and automatic fixing, with nothing stored, is on.
    const std::vector<Case> cases = {
        {"first start", {}, "Artist", true, "Key Camelot (8A)"},
        {"first start with this build overrides older choices",
         {{"energy_tag_target", "comment"}, {"auto_fix_after_analysis", false}}, "Artist", true, "Key Camelot (8A)"},
        {"later starts keep the user's choices",
         {{"energy_tag_target", "comment"}, {"energy_target_initialized_205", true}, {"auto_fix_after_analysis", "false"},
          {"auto_fix_initialized_205", " Yes "}, {"rename_key_format", "musical"}},
         "Comment", false, "Musical Key (A Minor)"},
        {"unknown values select the first entry",
         {{"energy_tag_target", "title"}, {"energy_target_initialized_205", true}, {"auto_fix_initialized_205", true},
          {"rename_key_format", "roman"}},
         "Tag ENERGY riêng (khuyên dùng)", true, "Key Camelot (8A)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New files for each case, so markers written by one window do not affect the next.
        test::WindowFiles files;
        files.preset(c.preset);
        auto window = test::open_window(files);
        EXPECT_EQ(probe(window).side().energy_target_combo->currentText(), QString::fromUtf8(c.energy_entry));
        EXPECT_EQ(probe(window).auto_fix_check()->isChecked(), c.auto_fix);
        EXPECT_EQ(probe(window).auto_fix_check()->text(), QString::fromUtf8(c.auto_fix ? "Tự động sửa" : "Tự động: tắt"));
        EXPECT_EQ(probe(window).side().key_format_combo->currentText(), QString::fromUtf8(c.key_format_entry));
        // Opening the window must leave both markers set, or the next start would override the
        // user's choices again.
        EXPECT_TRUE(gui::setting_enabled(probe(window).settings()->value("energy_target_initialized_205"), false));
        EXPECT_TRUE(gui::setting_enabled(probe(window).settings()->value("auto_fix_initialized_205"), false));
    }
    // Changing an option stores it at once.
    test::WindowFiles files;
    auto window = test::open_window(files);
    // Entry 1 is Comment in this list and the musical key in the next one. The checks below read
    // both the stored setting and the value the window works with.
    probe(window).side().energy_target_combo->setCurrentIndex(1);
    probe(window).side().key_format_combo->setCurrentIndex(1);
    probe(window).auto_fix_check()->setChecked(false);
    probe(window).side().write_tags_check->setChecked(false);
    EXPECT_EQ(probe(window).settings()->value("energy_tag_target").toString(), "comment");
    EXPECT_EQ(probe(window).settings()->value("rename_key_format").toString(), "musical");
    EXPECT_FALSE(gui::setting_enabled(probe(window).settings()->value("auto_fix_after_analysis"), true));
    // The caption follows the state of this box, whereas the caption of the tag box keeps its text
    // when it is unchecked.
    EXPECT_EQ(probe(window).auto_fix_check()->text(), QString::fromUtf8("Tự động: tắt"));
    EXPECT_EQ(probe(window).side().write_tags_check->text(), QString::fromUtf8("Ghi Key · BPM · Energy"));
    EXPECT_EQ(window->energy_target(), core::EnergyTarget::Comment);
    EXPECT_EQ(window->rename_key_format(), "musical");
}

TEST(MainWindowHistory, RestoreReportsCountsAndNeverStopsTheStart) {
    test::WindowFiles files;
    const auto& dir = files.dir;
    auto analysed = test::make_record(dir / "Sơn Tùng.mp3", 1.7e9);
    auto pending = test::make_record(dir / "pending.mp3", 1.7e9 + 1);
    // A record without a BPM counts as not analysed, which gives the "1 bài cần phân tích" in the
    // status.
    pending.bpm.reset();
    // Listed without a file on disk. It is counted among the three tracks and as missing, but not
    // as waiting for analysis.
    auto missing = test::make_record(dir / "gone.mp3", 1.7e9 + 2, "8A", false);
    core::save_history(files.history(), {analysed, pending, missing});
    {
        auto window = test::open_window(files);
        EXPECT_EQ(probe(window).status_label()->text(),
                  QString::fromUtf8("Đã khôi phục lịch sử · 3 bài · 1 bài cần phân tích · 1 file không còn ở vị trí cũ"));
        EXPECT_EQ(probe(window).table()->rowCount(), 3);
        EXPECT_EQ(probe(window).tracks().size(), 3u);
        EXPECT_EQ(probe(window).search_count_label()->text(), QString::fromUtf8("3 / 3 bài"));
        // Newest first: the missing file was added last.
        EXPECT_EQ(probe(window).table()->item(0, 1)->text(), QString::fromUtf8("⚠  gone.mp3"));
        for (int row = 0; row < 3; ++row) {
            const QString key = probe(window).table()->item(row, 1)->data(Qt::UserRole).toString();
            EXPECT_EQ(probe(window).tracks().row_of(key), row);
            // Every cell of a row carries the key, so the track can be found from whichever column
            // is clicked, even after the columns have been rearranged.
            for (int column = 0; column < 10; ++column) EXPECT_EQ(probe(window).table()->item(row, column)->data(Qt::UserRole).toString(), key);
        }
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    // One document is valid but empty, the other 50 x 2^20 = 52,428,800 bytes that are no document
    // at all. In both cases the window must open with no rows.
    for (const Case& c : {Case{"empty list", R"({"version": 4, "tracks": []})"},
                          Case{"50 MB of garbage", std::string(50u << 20, '\x9c')}}) {
        SCOPED_TRACE(c.name);
        test::WindowFiles other;
        test::write_file(other.history(), c.bytes);
        auto window = test::open_window(other);
        // The size tells the two cases apart: the short document is under 100 bytes and must give
        // the ready message, and the large one must give a different message.
        EXPECT_EQ(probe(window).status_label()->text().startsWith(QString::fromUtf8("Sẵn sàng")), c.bytes.size() < 100) << c.name;
        EXPECT_EQ(probe(window).table()->rowCount(), 0);
    }
}

// A history the loader cannot read whole is moved aside before the first save replaces it:
// a 30-track library cut short by a crash loses nothing.
TEST(MainWindowHistory, DamagedHistoryIsKeptAsideBeforeTheFirstSave) {
    test::WindowFiles files;
    std::vector<core::TrackResult> library;
    // Thirty records with rising timestamps, so the count in the status message shows how many
    // were recovered.
    for (int i = 0; i < 30; ++i) library.push_back(test::make_record(files.dir / ("bài " + std::to_string(i) + ".mp3"), 1.7e9 + i));
    core::save_history(files.history(), library);
    // Starts from a file the application wrote itself and cuts off its last two characters. All 30
    // records are still there, but the document is no longer complete.
    std::string damaged = test::read_file(files.history());
    damaged.pop_back();
    damaged.pop_back();  // the closing brace
    test::write_file(files.history(), damaged);
    {
        auto window = test::open_window(files);
        EXPECT_TRUE(probe(window).status_label()->text().startsWith(
            QString::fromUtf8("Tệp lịch sử bị hỏng, đã đọc được 30 bài; bản cũ được giữ lại: history.json.damaged-")))
            << probe(window).status_label()->text().toStdString();
        EXPECT_EQ(probe(window).table()->rowCount(), 30);
        // The file has to exist before its path is added, as a path without a file is not
        // accepted.
        test::write_file(files.dir / "new.mp3", "x");
        window->add_paths({QString::fromStdString(core::path_text(files.dir / "new.mp3"))});
        // Forces the save that replaces the damaged file, so the folder can be examined after the
        // window is gone.
        window->flush_history();
    }
    // Collected by prefix, because the name goes on with a part that the test does not predict.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(files.dir.path()))
        if (core::path_text(entry.path().filename()).starts_with("history.json.damaged-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << "kept once, not again at every save";
    // The copy must equal the damaged file byte for byte, and not be a new file made from the
    // records that could be read.
    EXPECT_EQ(test::read_file(kept[0]), damaged);
    // The 30 recovered tracks plus the one added.
    EXPECT_EQ(core::load_history(files.history()).size(), 31u);
}

TEST(MainWindowHistory, DebouncedSaveAndAnUnwritableDataFolder) {
    test::WindowFiles files;
    auto window = test::open_window(files);
    probe(window).actions().auto_analyze_check->setChecked(false);  // no job may change the record while the save waits
    // The file does not exist yet, so this call adds nothing. The same path is accepted two lines
    // later, once the file is there, which makes one record in all.
    window->add_paths({QString::fromStdString(core::path_text(files.dir / "a.mp3"))});
    test::write_file(files.dir / "a.mp3", "x");
    window->add_paths({QString::fromStdString(core::path_text(files.dir / "a.mp3"))});
    window->flush_history();
    ASSERT_EQ(core::load_history(files.history()).size(), 1u) << "adding saves at once";
    // Changed directly in the record and not through a command, so nothing but the timer below can
    // bring the new status to the disk.
    probe(window).tracks().begin()->second.status = core::TrackStatus::Moved;
    // The short delay must not survive: the next request replaces it, and the interval read
    // afterwards is 750 and not 30.
    window->schedule_history_save(30);
    window->schedule_history_save();  // restarts: one save 750 ms after the last request
    EXPECT_TRUE(probe(window).history_save_timer().isActive());
    EXPECT_EQ(probe(window).history_save_timer().interval(), 750);
    // Reads the file again until the status appears. Five seconds leaves ample room beyond the 750
    // ms delay.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto saved = core::load_history(files.history());
            return !saved.empty() && saved[0].status == core::TrackStatus::Moved;
        },
        5000));

    // A history path below a regular file can be neither read nor written; the window goes on.
    test::WindowFiles blocked;
    // A regular file stands where the path needs a folder, so nothing can be created below it,
    // whatever the user's permissions.
    test::write_file(blocked.dir / "file", "x");
    auto stuck = std::make_unique<MainWindow>(blocked.dir / "file" / "history.json", nullptr, blocked.settings());
    test::write_file(blocked.dir / "b.mp3", "x");
    stuck->add_paths({QString::fromStdString(core::path_text(blocked.dir / "b.mp3"))});
    // The track is listed although it could not be saved.
    EXPECT_EQ(probe(stuck).table()->rowCount(), 1);
    // Closing succeeds too: a failed save must not keep the user from leaving.
    EXPECT_TRUE(stuck->close());
}

TEST(MainWindowDrops, FilesAndFoldersOnTheWindowAndTheTable) {
    test::WindowFiles files;
    const auto music = files.dir / "Nhạc DJ";
    // Four audio files at three depths, and two other files that a folder scan has to skip.
    for (const char* name : {"b.mp3", "A.flac", "sub/c.wav", "sub/deep/d.ogg", "notes.txt", "cover.jpg"})
        test::write_file(music / name, "x");
    // The link points back to the folder that contains it. A scan that followed it blindly would
    // keep finding the same files, so the expected total of 4 also shows that the scan ends.
    std::filesystem::create_directory_symlink(music, music / "sub" / "loop");
    auto window = test::open_window(files);
    window->show();
    struct Case {
        const char* name;
        QWidget* target;
        QList<QUrl> urls;
        bool accepted;
        const char* status;
        int rows;
    };
    // The drops go to the same window one after another, so the total stays 4 after the first.
    // Dropping known files or files that are not audio is still accepted and adds 0. The web link
    // is refused, and the status expected for it is simply the one left by the drop before.
    const std::vector<Case> cases = {
        {"folder on the window, a link loop inside", window.get(), {url_of(music)}, true, "Đã thêm 4 bài · Tổng 4", 4},
        {"the same folder again on the table", probe(window).table()->viewport(), {url_of(music)}, true, "Đã thêm 0 bài · Tổng 4", 4},
        {"non-audio files", window.get(), {url_of(music / "notes.txt"), url_of(music / "cover.jpg")}, true,
         "Đã thêm 0 bài · Tổng 4", 4},
        {"a web link only", window.get(), {QUrl("https://example.com/x.mp3")}, false, "Đã thêm 0 bài · Tổng 4", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The return value tells whether the target accepted the drop, which is separate from
        // whether any track was added.
        EXPECT_EQ(test::drop_urls(c.target, c.urls), c.accepted);
        EXPECT_EQ(probe(window).status_label()->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(probe(window).table()->rowCount(), c.rows);
    }
    window->flush_history();
    EXPECT_EQ(core::load_history(files.history()).size(), 4u);
    // A new record starts with its original path equal to its current one, which gives undo a name
    // to return to, and without analysis values.
    for (auto& [key, record] : probe(window).tracks()) {
        EXPECT_EQ(record.original_path, record.path);
        EXPECT_FALSE(record.analyzed());
    }
}

namespace {
// Saving pending changes is the analysis queue's job; here each record's outcome is set by hand.
class PendingWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // File names, not full paths, of the records whose save is to fail. Set after the window is
    // open and before it is closed.
    QStringList failing;
    // Lets a test see that Cancel and No do not start a save.
    int save_calls = 0;

protected:
    // Returns the number saved and one "name: message" line for each failure. For t0, t1 and t2
    // with t1 failing that is 2 and one line, from which the window makes "Đã lưu 2/3 file". It
    // does not touch the pending marks.
    std::pair<int, QStringList> save_changes_for_results(const std::vector<core::TrackResult*>& tracks) override {
        ++save_calls;
        int saved = 0;
        QStringList errors;
        for (const core::TrackResult* record : tracks) {
            const QString name = QString::fromStdString(core::path_text(record->path.filename()));
            if (failing.contains(name))
                errors << name + QString::fromUtf8(": Không ghi được tag");
            else
                ++saved;
        }
        return {saved, errors};
    }
};
}  // namespace

TEST(MainWindowClose, PendingChangesQuestion) {
    struct Case {
        const char* name;
        int pending;
        QStringList failing;
        QMessageBox::StandardButton answer;
        bool closed;
        // Null when the question should be the only box.
        const char* second_box_text;
    };
    // Each answer leads to a different end. Cancel stays open without saving; No closes and leaves
    // the files as they are, so its failing entry has no effect; Yes saves first and closes only
    // when no error came back.
    const std::vector<Case> cases = {
        {"cancel keeps the window", 3, {}, QMessageBox::Cancel, false, nullptr},
        {"no quits without writing", 3, {"t1.mp3"}, QMessageBox::No, true, nullptr},
        {"yes with a failure keeps the window", 3, {"t1.mp3"}, QMessageBox::Yes, false,
         "Đã lưu 2/3 file.\n\nt1.mp3: Không ghi được tag"},
        {"yes with all saved quits", 7, {}, QMessageBox::Yes, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WindowFiles files;
        std::vector<core::TrackResult> records;
        for (int i = 0; i < c.pending; ++i)
            records.push_back(test::make_record(files.dir / ("t" + std::to_string(i) + ".mp3"), 1.7e9 + i));
        core::save_history(files.history(), records);
        auto window = test::open_window<PendingWindow>(files);
        window->failing = c.failing;
        // Every record is marked by hand, so the number in the question equals `pending`.
        for (auto& [key, record] : probe(window).tracks()) probe(window).tracks().mark_pending(gui::TrackList::key_of(record));
        // The same button answers the question and, after a failed save, the box that lists the
        // errors.
        test::ModalAnswerer answerer(c.answer);
        EXPECT_EQ(window->close(), c.closed);
        ASSERT_EQ(answerer.seen().size(), c.second_box_text ? 2 : 1);
        EXPECT_TRUE(answerer.seen()[0].startsWith(QString::fromUtf8("Còn thay đổi chưa lưu: Có %1 file").arg(c.pending)));
        if (c.second_box_text) {
            EXPECT_EQ(answerer.seen()[1], QString::fromUtf8("Chưa thể lưu tất cả thay đổi: ") + QString::fromUtf8(c.second_box_text));
        }
        EXPECT_EQ(window->save_calls, c.answer == QMessageBox::Yes ? 1 : 0);
        // The window's geometry is stored only when it really closes, so a cancelled or failed
        // close leaves the setting absent.
        EXPECT_EQ(probe(window).settings()->contains("ui/window_geometry_v1"), c.closed) << "layout saved only on a close";
    }
    // The question lists six names in map order and counts the rest.
    test::WindowFiles files;
    std::vector<core::TrackResult> records;
    // Seven records, one more than the question lists. The last has the latest time and comes
    // first, so t6 opens the list and t0 is the one merely counted.
    for (int i = 0; i < 7; ++i) records.push_back(test::make_record(files.dir / ("t" + std::to_string(i) + ".mp3"), 1.7e9 + i));
    core::save_history(files.history(), records);
    auto window = test::open_window<PendingWindow>(files);
    for (auto& [key, record] : probe(window).tracks()) probe(window).tracks().mark_pending(gui::TrackList::key_of(record));
    test::ModalAnswerer answerer(QMessageBox::Cancel);
    EXPECT_FALSE(window->close());
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_EQ(answerer.seen()[0], QString::fromUtf8("Còn thay đổi chưa lưu: Có 7 file chưa được ghi tag/đổi tên vào file thật:\n\n• t6.mp3\n• t5.mp3\n"
                                                 "• t4.mp3\n• t3.mp3\n• t2.mp3\n• t1.mp3\n… và 1 file khác\n\nBạn có muốn lưu "
                                                 "trước khi thoát không?"));
    gui::TrackList& tracks = probe(window).tracks();
    // Clears each mark as a finished save would, after which the window can close without asking.
    for (const core::TrackResult* record : tracks.pending()) tracks.clear_pending(gui::TrackList::key_of(*record));
    EXPECT_TRUE(window->close()) << "nothing pending: no question";
}
