// Main window content column: the action bar, the detail card, the search bar, the hint, the
// track table with its header, the bottom action bar with the player's place, and the progress
// bar.
#include "gui/main_window/main_window.h"

#include "gui/widgets/camelot_chip_delegate.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"
#include "gui/widgets/track_table_header.h"
#include "gui/widgets/waveform_overview.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvana::gui {

namespace {
// The frame is created without a parent, so the caller has to add it to a layout, which then gives
// it an owner. The object name is set here so that the action, search and bottom bars answer to
// the same style sheet selector.
QFrame* action_bar_frame() {
    auto* frame = new QFrame;
    frame->setObjectName("actionBar");
    return frame;
}

// Both texts are decoded as UTF-8, which lets callers pass accented literals; a null tooltip
// leaves the button without one. The "compact" property is set before the button is first shown,
// because Qt evaluates property selectors when a widget is polished and a later change would need
// a re-polish.
QPushButton* compact_button(const char* text, const char* tooltip = nullptr) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setProperty("compact", true);
    if (tooltip) button->setToolTip(QString::fromUtf8(tooltip));
    return button;
}

// The position in this array is the logical column number, since build_table() hands the texts to
// the table in this order. A new column therefore needs its text at the same index as its COL_
// constant. An extra entry fails to compile, while a short list leaves null pointers at the end,
// which show as blank headers.
const std::array<const char*, COLUMN_COUNT> HEADER_TEXTS = {
    "TRẠNG THÁI", "TRACK", "TIẾN ĐỘ", "BPM", "KEY", "CAMELOT", "CONF.", "ENERGY", "THỜI LƯỢNG", "QUALITY"};
}  // namespace

// The order of the build calls is the order on screen, from top to bottom, because they append to
// the same layout. It is also an order of creation: build_bottom_bar() ends by calling
// selection_changed(), so the widgets made before it already exist then, while progress and
// stop_button do not. The table is added with a stretch of 1, so it takes the spare height of the
// column.
QVBoxLayout* MainWindow::build_content() {
    auto* content = new QVBoxLayout;
    content->setSpacing(8);
    build_action_bar(content);
    build_detail_card(content);
    build_search_bar(content);

    table_hint_label = new QLabel(QString::fromUtf8("Mẹo: Kéo tiêu đề cột để đổi thứ tự · Nhấp đúp track để phát ngay"));
    table_hint_label->setObjectName("tableHint");
    table_hint_label->setToolTip(QString::fromUtf8(
        "Kéo đường biên cột TRACK để đổi độ rộng. Nhấp tiêu đề để sắp xếp dữ liệu. Nhấp đúp một track để phát bài đó, "
        "không tạm dừng bài đang phát."));
    content->addWidget(table_hint_label);

    build_table(content);
    build_bottom_bar(content);

    // The batch's progress, and the control that stops it (shown only while busy).
    auto* progress_row = new QHBoxLayout;
    progress_row->setSpacing(8);
    progress = new QProgressBar;
    // An explicit hide() before the window appears keeps the bar hidden when its parent is shown.
    // Hidden widgets take no room in a layout, so the row gives its height back while both the bar
    // and the stop button are hidden.
    progress->hide();
    stop_button = new QPushButton(QString::fromUtf8("Dừng"));
    stop_button->setObjectName("stopButton");
    stop_button->setProperty("compact", true);
    stop_button->setToolTip(QString::fromUtf8("Dừng sau các bài đang phân tích; các bài chưa bắt đầu được giữ lại để phân tích sau."));
    stop_button->hide();
    progress_row->addWidget(progress, 1);
    progress_row->addWidget(stop_button);
    content->addLayout(progress_row);
    return content;
}

// The widgets fill columns 0 to 5 of a single grid row. They are made without a parent and pass to
// the bar when they are added to its grid.
void MainWindow::build_action_bar(QVBoxLayout* content) {
    auto* bar = action_bar_frame();
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(12, 9, 12, 9);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(7);

    actions.add_button = new QPushButton(QString::fromUtf8("＋  THÊM NHẠC"));
    actions.analyze_button = new QPushButton(QString::fromUtf8("⚡  PHÂN TÍCH"));
    actions.analyze_button->setObjectName("primary");
    actions.analyze_button->setMinimumWidth(170);
    actions.auto_analyze_check = new CheckmarkBox(QString::fromUtf8("Tự phân tích"));
    actions.auto_analyze_check->setChecked(true);
    // The thread count is read once, while the bar is built, so jobs must already be usable here.
    // A pool with a maximum of 4 threads gives "⚡ 4 LUỒNG"; changing the pool later does not by
    // itself change this text.
    actions.speed_badge = new QLabel(QString::fromUtf8("⚡ %1 LUỒNG").arg(jobs.analysis_pool()->maxThreadCount()));
    actions.speed_badge->setObjectName("speedBadge");
    actions.speed_badge->setToolTip(
        QString::fromUtf8("Xử lý nhiều bài song song; thuật toán BPM, Key và Energy của từng bài được giữ nguyên."));
    actions.sort_order_combo = new QComboBox;
    // Index 0 means newest first and index 1 oldest first. The entries carry no item data, so a
    // reader has just the index or the visible text to go by; reordering them changes what a given
    // index means.
    actions.sort_order_combo->addItem(QString::fromUtf8("Mới lên trên"));
    actions.sort_order_combo->addItem(QString::fromUtf8("Cũ lên trên"));
    actions.sort_order_combo->setMinimumWidth(122);
    actions.sort_order_combo->setToolTip(QString::fromUtf8("Sắp xếp thứ tự hiển thị các bài nhạc."));

    grid->addWidget(actions.add_button, 0, 0);
    grid->addWidget(actions.analyze_button, 0, 1);
    grid->addWidget(actions.auto_analyze_check, 0, 2);
    grid->addWidget(actions.speed_badge, 0, 3);
    grid->addWidget(actions.sort_order_combo, 0, 4);
    grid->addWidget(build_export_button(), 0, 5);
    // Column 6 holds no widget. Giving it the stretch makes it absorb the spare width, so the
    // controls stay together on the left.
    grid->setColumnStretch(6, 1);
    content->addWidget(bar);
}

// Stacks a caption over a value and returns the value label, which the card keeps for later
// updates; the caption needs no handle because its text is not changed. Ownership of both labels
// goes to the widget that parent_layout belongs to.
QLabel* MainWindow::metric_pair(const QString& label, const QString& initial, QBoxLayout* parent_layout, int value_min_width,
                                const QString& widest_value) {
    auto* box = new QVBoxLayout;
    box->setSpacing(2);
    auto* caption = new QLabel(label);
    caption->setObjectName("muted");
    auto* value = new QLabel(initial);
    value->setObjectName("metric");
    value->setAlignment(Qt::AlignCenter);
    // The widest value the metric shows sets its width: a fixed width cuts a two-decimal BPM.
    value->ensurePolished();
    // The object name is set and the label polished before this measurement, so that a style rule
    // for the metric font counts. If "188.88" measures 60 pixels, widest is 68 and beats a
    // value_min_width of 58. An empty widest_value measures 0, which leaves 8, and the caller's
    // minimum decides.
    const int widest = value->fontMetrics().horizontalAdvance(widest_value) + 8;
    value->setMinimumWidth(std::max(value_min_width, widest));
    box->addWidget(caption, 0, Qt::AlignHCenter);
    box->addWidget(value, 0, Qt::AlignHCenter);
    parent_layout->addLayout(box);
    return value;
}

// Fills the card with placeholders and stores the labels in card, so that showing a track means
// changing texts and not rebuilding widgets. The title box has the stretch, so the chip and the
// metrics stay at the right edge as the window grows.
void MainWindow::build_detail_card(QVBoxLayout* content) {
    card.frame = new QFrame;
    card.frame->setObjectName("detailCard");
    card.frame->setMaximumHeight(92);
    auto* layout = new QHBoxLayout(card.frame);
    layout->setContentsMargins(20, 12, 26, 12);
    layout->setSpacing(20);

    card.track_title = new QLabel(QString::fromUtf8("Chọn bài để xem chi tiết"));
    card.track_title->setObjectName("title");
    card.track_title->setWordWrap(false);
    card.track_title->setMinimumWidth(0);
    auto* title_box = new QVBoxLayout;
    title_box->setSpacing(2);
    title_box->addWidget(card.track_title);
    // Why the selected track failed, under its name.
    card.failure = new QLabel;
    card.failure->setObjectName("muted");
    card.failure->setWordWrap(false);
    card.failure->setMinimumWidth(0);
    // While this label is hidden the title has the box to itself, so a track without a failure
    // text shows no empty second line.
    card.failure->hide();
    title_box->addWidget(card.failure);
    layout->addLayout(title_box, 1);
    card.key_chip = new QLabel(QString::fromUtf8("—"));
    card.key_chip->setObjectName("keyChip");
    layout->addWidget(card.key_chip);
    const QString dash = QString::fromUtf8("—");
    card.key_name = metric_pair(QStringLiteral("KEY"), dash, layout, 96);
    // BPM passes its own sample text because 58 pixels may be too narrow for three digits, a point
    // and two decimals in the styled font. The other three metrics rely on their minimum width.
    card.bpm_value = metric_pair(QStringLiteral("BPM"), dash, layout, 58, QStringLiteral("188.88"));
    card.energy_value = metric_pair(QStringLiteral("ENERGY"), dash, layout, 66);
    card.confidence_value = metric_pair(QStringLiteral("CONF."), dash, layout, 64);
    content->addWidget(card.frame);
    // The waveform goes into the content column below the card and not inside its frame, so the 92
    // pixel height limit of the card does not squeeze it.
    content->addWidget(build_waveform());
}

void MainWindow::build_search_bar(QVBoxLayout* content) {
    auto* bar = action_bar_frame();
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* label = new QLabel(QString::fromUtf8("TÌM"));
    label->setObjectName("sectionTitle");
    layout->addWidget(label);
    search_input = new QLineEdit;
    search_input->setPlaceholderText(QString::fromUtf8("Nhập tên bài hát, ca sĩ hoặc key…"));
    search_input->setClearButtonEnabled(true);
    layout->addWidget(search_input, 1);
    quality_filter_combo = new QComboBox;
    // The filter value is stored as item data next to the visible text, so the wording can change
    // without changing "all" or "low". The first item added becomes the current one, so the filter
    // starts at "all".
    quality_filter_combo->addItem(QString::fromUtf8("Tất cả"), QStringLiteral("all"));
    quality_filter_combo->addItem(QString::fromUtf8("Chỉ chất lượng thấp"), QStringLiteral("low"));
    quality_filter_combo->setToolTip(QString::fromUtf8("Lọc các file lossy có bitrate dưới 320 kbps."));
    layout->addWidget(quality_filter_combo);
    search_count_label = new QLabel(QString::fromUtf8("0 / 0 bài"));
    search_count_label->setObjectName("muted");
    layout->addWidget(search_count_label);
    content->addWidget(bar);
}

// Sets up the table first, then the header, then the remembered column layout. The restore steps
// come last because they work on a header that already has its sections, resize modes and fixed
// widths.
void MainWindow::build_table(QVBoxLayout* content) {
    table = new DropTable(0, COLUMN_COUNT);
    auto* header = new TrackTableHeader(table);
    // The header is replaced before labels, modes or widths are set, because the settings of a
    // header belong to that object and would be lost with the replaced one.
    table->setHorizontalHeader(header);
    QStringList labels;
    for (const char* text : HEADER_TEXTS) labels << QString::fromUtf8(text);
    table->setHorizontalHeaderLabels(labels);
    // A view does not take ownership of its delegates, so the table is given as the parent to have
    // the delegate deleted with it.
    table->setItemDelegateForColumn(COL_CAMELOT, new CamelotChipDelegate(table));
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With no edit triggers a double click opens no cell editor, which leaves that gesture free
    // for playing a track.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Hiding the column keeps its logical index, so the COL_ constants and the header texts still
    // line up.
    table->setColumnHidden(COL_STATUS, true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(42);
    table->setMinimumHeight(300);
    // Built-in sorting would move a row as soon as a cell in the sort column is set, so code that
    // fills a row cell by cell could end up writing to another row. Row order is therefore left to
    // the program.
    table->setSortingEnabled(false);
    table->setToolTip(QString::fromUtf8("Kéo tiêu đề để sắp xếp cột. Tên Track dài sẽ hiện dấu …; rê chuột để xem tên đầy "
                                        "đủ. Kéo biên cột TRACK để chỉnh độ rộng."));

    header->setProperty("trackLogicalIndex", TRACK_COLUMN_INDEX);
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    header->setMouseTracking(true);
    header->setCursor(Qt::OpenHandCursor);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setMinimumSectionSize(TABLE_MIN_SECTION_SIZE);
    header->setStretchLastSection(false);
    // TRACK is the column the user may resize by dragging its edge. The columns from COL_PROGRESS
    // onward are Fixed, which blocks dragging but still lets resizeSection() set their width from
    // code.
    header->setSectionResizeMode(TRACK_COLUMN_INDEX, QHeaderView::Interactive);
    for (int column = COL_PROGRESS; column < COLUMN_COUNT; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, fixed_column_width(column));
    }
    header->setToolTip(QString::fromUtf8(
        "Kéo tiêu đề để sắp xếp lại cột; kéo đường biên cột TRACK để chỉnh độ rộng thủ công."));
    content->addWidget(table, 1);

    // Column layout from the store; the guards keep these changes from being remembered.
    bool ok = false;
    // A missing or non-numeric value leaves ok false. A number outside the two limits is dropped
    // in favour of the default width and is not clamped to the nearest limit; the limits
    // themselves are accepted.
    const int saved_width = settings->value("track_column_width").toInt(&ok);
    const bool valid_width = ok && saved_width >= TRACK_COLUMN_MIN_SAVED_WIDTH && saved_width <= TRACK_COLUMN_MAX_SAVED_WIDTH;
    // resizeSection() emits its signal before it returns, so the flag has to be up just around
    // this one call.
    table_fit_guard = true;
    header->resizeSection(TRACK_COLUMN_INDEX, valid_width ? saved_width : TRACK_COLUMN_DEFAULT_WIDTH);
    table_fit_guard = false;
    // The column layout is restored first, then the full header state; the separate widths are
    // read if that state cannot be restored. The fixed widths are applied after both, so they win
    // over widths that a restore brought back.
    restore_track_column_layout(header);
    if (!restore_track_table_header_state(header)) restore_track_column_widths();
    apply_fixed_column_widths();
    // The table does not have its final size while the window is being built. A zero timer puts
    // the fit off until the event loop runs, and with the window as context the call is dropped if
    // the window is gone by then.
    QTimer::singleShot(0, this, &MainWindow::fit_table_columns);
}

// Builds two rows inside one frame: auto-fix, save, clear and the player above, the commands for
// the selection below. It reads settings for the check box and passes them to the player, so
// settings must be set before this runs.
void MainWindow::build_bottom_bar(QVBoxLayout* content) {
    auto* bar = action_bar_frame();
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(5);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto_fix_check = new CheckmarkBox;
    auto_fix_check->setObjectName("autoFixCheck");
    // The width is fixed because the box is created without text and update_auto_fix_label() is
    // called separately; the neighbours then keep their place when the label changes.
    auto_fix_check->setFixedWidth(120);
    auto_fix_check->setToolTip(QString::fromUtf8(
        "Bật dấu ✓: sau khi phân tích, app tự ghi Key/BPM/Energy và đổi tên theo mẫu đang chọn. Tắt dấu ✓: app chỉ hiển "
        "thị kết quả, không sửa file."));
    const bool auto_fix = setting_enabled(settings->value("auto_fix_after_analysis"), true);
    auto_fix_check->setChecked(auto_fix);
    // The label is updated by a direct call because setChecked() signals nothing when the state
    // stays the same. A saved "off" on a new, unchecked box would otherwise leave the label unset.
    update_auto_fix_label(auto_fix);
    first->addWidget(auto_fix_check);
    save_all_button = compact_button("LƯU THAY ĐỔI", "Ghi BPM/Key/Energy và đổi tên các bài đã phân tích đang được chọn.");
    save_all_button->setObjectName("saveAllButton");
    save_all_button->setFixedWidth(116);
    first->addWidget(save_all_button);
    clear_button = compact_button("Xóa danh sách", "Xóa các track khỏi danh sách app; không xóa file nhạc trên máy.");
    clear_button->setObjectName("danger");
    clear_button->setFixedWidth(112);
    first->addWidget(clear_button);
    // The player has the row's stretch and takes the width that the three fixed-width controls
    // leave.
    player_bar = new PlayerBar(*settings);
    first->addWidget(player_bar, 1);
    layout->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    selected_count_label = new QLabel(QString::fromUtf8("Đã chọn: 0 tracks"));
    selected_count_label->setObjectName("muted");
    second->addWidget(selected_count_label);
    batch_tag_button = compact_button("Edit Tags", "Sửa metadata, Key, BPM và Energy cho các track đang chọn.");
    batch_cover_button = compact_button("Change Cover", "Thay cover JPG/PNG cho các track đang chọn.");
    batch_rename_button = compact_button("Batch Rename", "Xem Before → After rồi mới đổi tên nhiều file.");
    clear_selection_button = compact_button("Bỏ chọn");
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        second->addWidget(button);
    second->addStretch(1);
    layout->addLayout(second);
    content->addWidget(bar);

    // Commands of the file actions that have no button of their own in this layout.
    edit_filename_button = new QPushButton(QString::fromUtf8("✎  TÊN FILE"), bar);
    rename_button = new QPushButton(QString::fromUtf8("ĐỔI TÊN"), bar);
    undo_button = new QPushButton(QString::fromUtf8("HOÀN TÁC"), bar);
    tag_button = new QPushButton(QString::fromUtf8("GHI TAG"), bar);
    // These buttons have the bar as parent but are in no layout. Without the explicit hide() they
    // would appear on top of each other in its top left corner as soon as the bar is shown.
    for (QPushButton* button : {edit_filename_button, rename_button, undo_button, tag_button}) button->hide();

    // Called once by hand so that the controls match the empty selection before the user selects
    // anything. It has to stay after the creation of the buttons and the count label above.
    selection_changed();
}

}  // namespace sorvana::gui
