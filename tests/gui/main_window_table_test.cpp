/*
 * Checks the track table from the text of single cells up to filtering, sorting, selection and the
 * detail card. The first two tests call the formatting and folding functions directly; the others
 * open a window on a saved history of five records and drive its widgets. Rows are found by file
 * name, since their numbers depend on the sort order. Some tests change a record through its
 * pointer and then have to render its row, because the cells hold their own copy of the text and
 * colours. Each fixture ends with a check that records and rows still agree.
 */
#include "core/history/history.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"
#include "core/text/searchable_text.h"
#include "gui/widgets/camelot_chip_delegate.h"
#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/drop_table.h"
#include "gui_test_support.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace sorvana;
using namespace sorvana::gui::detail;

TEST(TableTexts, NumbersAndDates) {
    test::styled_app();
    struct Case {
        QString actual;
        const char* expected;
    };
    // Both this date and the timestamp in the table below are built from local noon, so the
    // expected day does not depend on the time zone of the machine. The separate check on this
    // string covers the date format itself.
    const QString local_date = QDateTime(QDate(2025, 3, 5), QTime(12, 0)).toString("dd/MM/yyyy");
    // Tempo is rounded to two decimals and loses them when they are zero: 127.996 becomes 128,
    // while 127.5 stays 127.50. Durations are cut, not rounded, so 59.9 is 0:59, and minutes run
    // past an hour: 3725 = 62 * 60 + 5. Missing values give a dash, but a tempo of zero is shown
    // as 0. Timestamps as small as 17 or 999999999 count as no date. Confidence ties go to the
    // even number: 12.5 gives 12 and 13.5 gives 14.
    const std::vector<Case> cases = {
        {format_bpm(128.0), "128"},          {format_bpm(127.996), "128"},        {format_bpm(127.5), "127.50"},
        {format_bpm(92.333), "92.33"},       {format_bpm(std::nullopt), "—"},     {format_bpm(0.0), "0"},
        {format_duration(59.9), "0:59"},     {format_duration(3725.0), "62:05"},  {format_duration(187.4), "3:07"},
        {format_duration(std::nullopt), "—"},
        {format_added_date(17), "—"},        {format_added_date(999999999.0), "—"},
        {format_added_date(static_cast<double>(QDateTime(QDate(2025, 3, 5), QTime(12, 0)).toSecsSinceEpoch())), "05/03/2025"},
        {format_confidence(0.125), "12%"},   {format_confidence(0.135), "14%"},   {format_confidence(std::nullopt), "—"},
    };
    EXPECT_EQ(local_date, "05/03/2025");
    for (const auto& c : cases) EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
}

TEST(TableTexts, SearchFoldingIgnoresCaseAndAccentsButKeepsD) {
    struct Case {
        const char* input;
        const char* folded;
    };
    // Accented letters such as ơ break down into a base letter and a mark that can be dropped,
    // whereas đ is a letter of its own in Unicode with no such breakdown. It is therefore only
    // lowered in case. Digits and symbols pass through unchanged.
    for (const Case& c : {Case{"Sơn", "son"}, Case{"ĐANG", "đang"}, Case{"Đang", "đang"}, Case{"Hồ Chí Minh", "ho chi minh"},
                          Case{"8A", "8a"}, Case{"Café ⚠ 192 kbps", "cafe ⚠ 192 kbps"}})
        EXPECT_EQ(core::searchable_text(QString::fromUtf8(c.input)), QString::fromUtf8(c.folded)) << c.input;
}

namespace {

// Five tracks chosen to differ in what the table has to tell apart: accents, the letter đ, a
// lossless file, a low bit rate, and one track with neither analysis nor quality yet.
struct LibraryFixture {
    test::WindowFiles files;
    std::unique_ptr<gui::MainWindow> window;

    // Records, rows and marks agree at the end of every scenario.
    ~LibraryFixture() {
        if (window) test::expect_consistent(*window);
    }
    // Records (name, camelot, key, quality), added one second apart, oldest first.
    explicit LibraryFixture(bool equal_times = false) {
        struct Spec {
            const char* name;
            const char* camelot;
            const char* key;
            core::AudioQuality quality;
        };
        const std::vector<Spec> specs = {
            {"Sơn.mp3", "8A", "A Minor", core::AudioQuality::make("MP3", 320000, 44100, {}, 2, 200.0, false, core::QualityState::Valid)},
            {"Đang.mp3", "12B", "E Major", core::AudioQuality::make("MP3", 320000, 44100, {}, 2, 200.0, false, core::QualityState::Valid)},
            {"Track lossless.flac", "3A", "A# Minor", core::AudioQuality::make("FLAC", {}, 96000, 24, 2, 200.0, true, core::QualityState::Valid)},
            {"low.mp3", "5B", "D# Major", core::AudioQuality::make("MP3", 128000, 44100, {}, 2, 200.0, false, core::QualityState::Valid)},
            {"probing.m4a", "", "", core::AudioQuality{}},
        };
        std::vector<core::TrackResult> records;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            // Sơn.mp3 gets 1.7e9 and probing.m4a gets 1.7e9 + 4, so the window, which lists the
            // newest first, shows the specs in reverse.
            auto record = test::make_record(files.dir / specs[i].name, equal_times ? 1.7e9 : 1.7e9 + static_cast<double>(i),
                                            specs[i].camelot);
            record.musical_key = specs[i].key;
            record.quality = specs[i].quality;
            // An empty code marks the track that is not analysed. make_record fills in tempo,
            // energy and confidence, so they are cleared here; otherwise the row would show
            // numbers instead of dashes.
            if (record.camelot.empty()) {
                record.bpm.reset();
                record.energy.reset();
                record.confidence.reset();
            }
            records.push_back(record);
        }
        core::save_history(files.history(), records);
        window = test::open_window(files);
    }

    // Reads the names from column 1 in row order and skips hidden rows, so one comparison covers
    // both what a filter lets through and its order.
    QStringList visible_names() const {
        QStringList names;
        for (int row = 0; row < probe(window).table()->rowCount(); ++row)
            if (!probe(window).table()->isRowHidden(row)) names << probe(window).table()->item(row, 1)->text();
        return names;
    }
    // Counts hidden rows as well, unlike visible_names, because sorting concerns the whole list.
    QStringList order() const {
        QStringList names;
        for (int row = 0; row < probe(window).table()->rowCount(); ++row) names << probe(window).table()->item(row, 1)->text();
        return names;
    }
    // Compares the full cell text, so a row drawn with the warning sign of a missing file is not
    // found by its plain name. Returns -1 when nothing matches; look the row up again after a
    // sort.
    int row_of(const char* name) const {
        for (int row = 0; row < probe(window).table()->rowCount(); ++row)
            if (probe(window).table()->item(row, 1)->text() == QString::fromUtf8(name)) return row;
        return -1;
    }
};

}  // namespace

TEST(TrackTable, RowsShowTheirRecord) {
    LibraryFixture lib;
    auto& w = *lib.window;
    const int row = lib.row_of("Sơn.mp3");
    ASSERT_GE(row, 0);
    struct Case {
        int column;
        const char* text;
        Qt::Alignment alignment;
        const char* colour;
    };
    // Column 5 has dark text because it sits on the coloured chip; the other cells use light text
    // on the dark table. The duration 3:20 stands for 200 seconds.
    for (const Case& c : {Case{2, "100%", Qt::AlignCenter, "#f2f5f7"}, Case{3, "128", Qt::AlignCenter, "#f2f5f7"},
                          Case{4, "A Minor", Qt::AlignLeft | Qt::AlignVCenter, "#f2f5f7"},
                          Case{5, "8A", Qt::AlignCenter, "#091217"}, Case{6, "50%", Qt::AlignCenter, "#b8c7d9"},
                          Case{7, "7", Qt::AlignCenter, "#ffe0a3"}, Case{8, "3:20", Qt::AlignCenter, "#f2f5f7"},
                          Case{9, "●", Qt::AlignCenter, "#72e2c2"}}) {
        const QTableWidgetItem* item = probe(w).table()->item(row, c.column);
        EXPECT_EQ(item->text(), QString::fromUtf8(c.text)) << c.column;
        EXPECT_EQ(Qt::Alignment(item->textAlignment()), c.alignment) << c.column;
        EXPECT_EQ(item->foreground().color().name(), c.colour) << c.column;
    }
    // The expected colour is taken from the palette function, so a new palette does not break the
    // test as long as cell and palette agree.
    EXPECT_EQ(probe(w).table()->item(row, 5)->background().color().name(), gui::camelot_chip_palette("8A").first.name());
    EXPECT_EQ(probe(w).table()->item(row, 7)->font().pointSize(), 14);
    EXPECT_TRUE(probe(w).table()->item(row, 7)->font().bold());
    EXPECT_EQ(probe(w).table()->item(row, 3)->toolTip(), QString::fromUtf8("Chưa có thông tin beatgrid; hãy phân tích track."));
    const QStringList tooltip = probe(w).table()->item(row, 1)->toolTip().split('\n');
    // Stops the test here if the tooltip has another number of lines, since the checks below index
    // into it by position.
    ASSERT_EQ(tooltip.size(), 6);
    EXPECT_EQ(tooltip[0], QString::fromUtf8("Sơn.mp3"));
    EXPECT_EQ(tooltip[2], QString::fromUtf8("Trạng thái: Đã phân tích"));
    EXPECT_EQ(tooltip[4], QString::fromUtf8("Confidence: 50%"));
    EXPECT_TRUE(tooltip[5].startsWith("Engine: "));

    const int low = lib.row_of("low.mp3");
    // The mark in the quality column turns red for the 128000 bit rate, where the 320000 track
    // above has green.
    EXPECT_EQ(probe(w).table()->item(low, 9)->foreground().color().name(), "#ff6b6b");
    const int probing = lib.row_of("probing.m4a");
    EXPECT_EQ(probe(w).table()->item(probing, 9)->text(), "");
    EXPECT_EQ(probe(w).table()->item(probing, 9)->foreground().color().name(), "#aeb8c6");
    EXPECT_EQ(probe(w).table()->item(probing, 5)->text(), QString::fromUtf8("—"));
    EXPECT_EQ(probe(w).table()->item(probing, 5)->background().color().alpha(), 0) << "no chip without a code";
    EXPECT_EQ(probe(w).table()->item(probing, 2)->text(), QString::fromUtf8("—"));
    EXPECT_EQ(probe(w).table()->item(probing, 1)->toolTip().split('\n')[4], QString::fromUtf8("Confidence: chưa có"));

    // A changed record is drawn again in place: ambiguity, error, old added time, missing file.
    core::TrackResult* record = w.result_for_row(row);
    record->key_ambiguous = true;
    record->error = "Lỗi đọc file";
    record->added_at = 17;
    std::filesystem::remove(record->path);
    w.render_row(row, *record);
    // Before the change this cell was #b8c7d9; the ambiguous key changes the colour of the
    // confidence and adds a word to the tooltip, but the percentage stays 50%.
    EXPECT_EQ(probe(w).table()->item(row, 6)->foreground().color().name(), "#e0c690");
    EXPECT_EQ(probe(w).table()->item(row, 0)->foreground().color().name(), "#ff8b8b");
    EXPECT_EQ(probe(w).table()->item(row, 0)->toolTip(), QString::fromUtf8("Lỗi đọc file"));
    EXPECT_EQ(probe(w).table()->item(row, 1)->text(), QString::fromUtf8("⚠  Sơn.mp3"));
    EXPECT_EQ(probe(w).table()->item(row, 1)->toolTip().split('\n')[3], QString::fromUtf8("Ngày thêm: —"));
    EXPECT_EQ(probe(w).table()->item(row, 1)->toolTip().split('\n')[4], QString::fromUtf8("Confidence: 50% · Ambiguous"));
    probe(w).table()->grab();  // the chip delegate paints every visible row
}

TEST(TrackTable, SearchAndQualityFilter) {
    LibraryFixture lib;
    auto& w = *lib.window;
    struct Case {
        const char* query;
        QStringList names;
    };
    // One text box searches several fields: "8a" hits the code, "minor" the key name, "mp3" the
    // file name or format, and "128 kbps" the bit rate. "son" finds Sơn.mp3, but "dang" finds
    // nothing because đ is not folded to d. A query of blanks counts as no filter and shows all
    // five tracks.
    const std::vector<Case> cases = {
        {"8a", {"Sơn.mp3"}},
        {"minor", {"Track lossless.flac", "Sơn.mp3"}},
        {"lossless", {"Track lossless.flac"}},
        {"mp3", {"low.mp3", "Đang.mp3", "Sơn.mp3"}},
        {"son", {"Sơn.mp3"}},
        {"SƠN", {"Sơn.mp3"}},
        {"dang", {}},
        {"đang", {"Đang.mp3"}},
        {"  ", {"probing.m4a", "low.mp3", "Track lossless.flac", "Đang.mp3", "Sơn.mp3"}},
        {"192", {}},
        {"128 kbps", {"low.mp3"}},
    };
    for (const auto& c : cases) {
        QTest::keyClicks(probe(w).search_input(), "");
        // Setting the text runs the filter at once through the signal of the input field, so the
        // result can be checked on the next line.
        probe(w).search_input()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(lib.visible_names(), c.names) << c.query;
        EXPECT_EQ(probe(w).search_count_label()->text(), QString::fromUtf8("%1 / 5 bài").arg(c.names.size())) << c.query;
    }
    // The text is emptied first so that the quality filter alone decides which rows remain.
    probe(w).search_input()->clear();
    probe(w).quality_filter_combo()->setCurrentIndex(1);
    EXPECT_EQ(lib.visible_names(), QStringList{"low.mp3"}) << "a track still being probed is hidden";
    // Its probe reports a low bit rate: shown at the next filter run.
    const int probing = lib.row_of("probing.m4a");
    core::TrackResult* record = w.result_for_row(probing);
    // 96000 puts the track on the low side of the filter, but the row stays hidden until the
    // filter runs again.
    record->quality = core::AudioQuality::make("AAC", 96000, 44100, {}, 2, 10.0, false, core::QualityState::Valid);
    w.render_row(probing, *record);
    EXPECT_EQ(lib.visible_names(), QStringList{"low.mp3"}) << "a blank search does not re-filter on render";
    w.filter_tracks(probe(w).search_input()->text());
    EXPECT_EQ(lib.visible_names(), (QStringList{"probing.m4a", "low.mp3"}));
    // With a search text, a render re-filters at once.
    probe(w).search_input()->setText("m4a");
    EXPECT_EQ(lib.visible_names(), QStringList{"probing.m4a"});
    // The name still matches, but at 320000 the track no longer counts as low quality, so the
    // render itself has to hide the row.
    record->quality = core::AudioQuality::make("AAC", 320000, 44100, {}, 2, 10.0, false, core::QualityState::Valid);
    w.render_row(probing, *record);
    EXPECT_TRUE(lib.visible_names().isEmpty());
    EXPECT_EQ(core::load_history(lib.files.history()).size(), 5u) << "filtering never touches the list";
}

TEST(TrackTable, SortIsStableAndKeepsTheSelection) {
    for (bool equal_times : {false, true}) {
        SCOPED_TRACE(equal_times ? "equal added times" : "distinct added times");
        LibraryFixture lib(equal_times);
        auto& w = *lib.window;
        const QStringList newest_first = lib.order();
        if (!equal_times)
            EXPECT_EQ(newest_first, (QStringList{"probing.m4a", "low.mp3", "Track lossless.flac", "Đang.mp3", "Sơn.mp3"}));
        else
            EXPECT_EQ(newest_first, (QStringList{"Sơn.mp3", "Đang.mp3", "Track lossless.flac", "low.mp3", "probing.m4a"}));
        // Select without a clear flag adds each row to the selection, so three rows that are not
        // adjacent end up selected together.
        for (const char* name : {"Sơn.mp3", "low.mp3", "probing.m4a"})
            probe(w).table()->selectionModel()->select(probe(w).table()->model()->index(lib.row_of(name), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        probe(w).actions().sort_order_combo->setCurrentIndex(1);
        QStringList expected = newest_first;
        // With distinct times, oldest first is the exact reverse. With equal times the order must
        // not change at all, which a sort that merely turned the list around would fail.
        if (!equal_times) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(lib.order(), expected);
        EXPECT_EQ(probe(w).status_label()->text(), QString::fromUtf8("Đã sắp xếp: cũ thêm lên trên"));
        QStringList selected;
        for (const core::TrackResult* record : w.selected_results())
            selected << QString::fromStdString(core::path_text(record->path.filename()));
        // Built by walking the expected order, so the comparison checks the row order of the
        // selection as well as its members.
        QStringList expected_selected;
        for (const QString& name : expected)
            if (name == QString::fromUtf8("Sơn.mp3") || name == "low.mp3" || name == "probing.m4a") expected_selected << name;
        EXPECT_EQ(selected, expected_selected) << "all three stay selected, in row order";
        // results follow the rows, and the history was saved in that order.
        int row = 0;
        // Walking the records has to give rows 0 to 4 in turn, which shows that the record list
        // was reordered together with the table.
        for (const auto& [key, record] : probe(w).tracks()) EXPECT_EQ(probe(w).tracks().row_of(key), row++);
        // Forces the pending save, so the file read next holds the new order.
        w.flush_history();
        const auto saved_records = core::load_history(lib.files.history());
        ASSERT_EQ(saved_records.size(), 5u);
        EXPECT_EQ(QString::fromStdString(core::path_text(saved_records[0].path.filename())), expected[0]);
        for (int r = 0; r < probe(w).table()->rowCount(); ++r) {
            const QString key = probe(w).table()->item(r, 1)->data(Qt::UserRole).toString();
            // All ten cells of a row carry the key of their record. A sort that moved cells
            // without their row would leave different keys side by side.
            for (int column = 0; column < 10; ++column) EXPECT_EQ(probe(w).table()->item(r, column)->data(Qt::UserRole).toString(), key);
        }
    }
}

TEST(TrackTable, SelectionLabelsButtonsAndDetailCard) {
    LibraryFixture lib;
    auto& w = *lib.window;
    w.show();
    EXPECT_EQ(probe(w).card().track_title->text(), QString::fromUtf8("Chọn bài để xem chi tiết"));
    const int son = lib.row_of("Sơn.mp3");
    probe(w).table()->selectRow(son);
    EXPECT_EQ(probe(w).selected_count_label()->text(), QString::fromUtf8("Đã chọn: 1 tracks"));
    EXPECT_TRUE(probe(w).batch_tag_button()->isEnabled());
    struct Case {
        QLabel* label;
        const char* text;
    };
    for (const Case& c : {Case{probe(w).card().track_title, "Sơn.mp3"}, Case{probe(w).card().key_chip, "8A"}, Case{probe(w).card().key_name, "A Minor"},
                          Case{probe(w).card().bpm_value, "128"}, Case{probe(w).card().energy_value, "7"}, Case{probe(w).card().confidence_value, "50%"}})
        EXPECT_EQ(c.label->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(probe(w).side().camelot_wheel->current(), "8A");
    EXPECT_EQ(probe(w).card().track_title->toolTip(), QString::fromStdString(core::path_text(lib.files.dir / "Sơn.mp3")));

    // Two rows: the card shows the top-most; a search that hides one keeps it selected.
    const int probing = lib.row_of("probing.m4a");
    probe(w).table()->selectionModel()->select(probe(w).table()->model()->index(probing, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(probe(w).selected_count_label()->text(), QString::fromUtf8("Đã chọn: 2 tracks"));
    EXPECT_EQ(probe(w).card().track_title->text(), "probing.m4a");
    EXPECT_EQ(probe(w).card().key_chip->text(), QString::fromUtf8("—"));
    // A track without a code clears the wheel, so the 8A of the earlier selection does not linger.
    EXPECT_EQ(probe(w).side().camelot_wheel->current(), "");
    // This search hides probing.m4a, yet both tracks remain selected, so a command would still act
    // on the hidden one. Asking for analysed tracks only leaves Sơn.mp3.
    probe(w).search_input()->setText("son");
    EXPECT_EQ(w.selected_results().size(), 2u);
    EXPECT_EQ(w.selected_results(true).size(), 1u) << "analysed only";

    // Emptying the selection leaves the card as it was.
    probe(w).clear_selection_button()->click();
    EXPECT_EQ(probe(w).selected_count_label()->text(), QString::fromUtf8("Đã chọn: 0 tracks"));
    EXPECT_FALSE(probe(w).batch_rename_button()->isEnabled());
    EXPECT_EQ(probe(w).card().track_title->text(), "probing.m4a");

    // A missing file carries the warning sign in the card too.
    std::filesystem::remove(lib.files.dir / "Sơn.mp3");
    probe(w).search_input()->clear();
    // The row can still be found by its plain name because deleting the file does not redraw the
    // cell. Selecting it fills the card anew, and that is where the missing file shows.
    probe(w).table()->selectRow(lib.row_of("Sơn.mp3"));
    EXPECT_EQ(probe(w).card().track_title->text(), QString::fromUtf8("⚠  Sơn.mp3"));
}
