// Main window frame: construction order, the header row, the wiring of every control, the
// window's event handlers (resize, drops, close) and the two frame dialogs.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/analyzer/analyzer.h"
#include "core/base/app_info.h"
#include "core/base/assets.h"
#include "core/history/history.h"
#include "gui/dialogs/bootstrap_ui.h"
#include "gui/dialogs/bootstrap_ui_dialogs.h"

#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_paths.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/drop_zone.h"
#include "gui/widgets/player_bar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorvana::gui {

namespace {
QString logo_path() { return QString::fromStdString(core::asset_path("cadenzo-lite-logo.png").string()); }
QString display_version() { return QString::fromStdString(core::app_display_version()); }
}  // namespace

// The order of the body matters: the journal and the settings come before the widgets, the widgets
// before the connections that dereference them, and the restore steps last, so that signals they
// raise already reach their handlers.
MainWindow::MainWindow(std::optional<std::filesystem::path> history_path_arg,
                       std::shared_ptr<SecurityContext> security_context_arg,
                       std::unique_ptr<QSettings> settings_store, QWidget* parent)
    : QMainWindow(parent),
      jobs(this, core::default_analysis_jobs()),
      history(history_path_arg.value_or(core::default_history_path()), track_list),
      security_context(std::move(security_context_arg)) {
    setWindowTitle(QString::fromUtf8("SORVANA v%1 — Key & BPM Analysis — Veltrin Lab").arg(display_version()));
    setWindowIcon(QIcon(logo_path()));
    // The window is still hidden here, so Qt holds back the resize event until it is shown. By
    // then the widgets that resizeEvent() lays out have been built.
    resize(1280, 790);
    setMinimumSize(1280, 720);
    setAcceptDrops(true);

    // The journal folder sits next to the history file, so a caller that passes its own history
    // path moves both. It must be opened before build_ui(), because the header reads the undo hint
    // from it.
    jobs.changes().open(history.path().parent_path() / "journal");
    jobs.changes().refresh_hint();

    // A caller may hand in its own store, which the window then owns; null selects the
    // application's normal settings.
    settings = settings_store ? std::move(settings_store)
                              : std::make_unique<QSettings>(QString::fromUtf8(core::SETTINGS_ORGANIZATION),
                                                            QString::fromUtf8(core::SETTINGS_APPLICATION));
    apply_one_time_defaults();

    build_ui();
    connect_events();
    restore_window_state();
    restore_history();
}

// Jobs are shut down in the destructor body, while the members and child widgets they may report
// to still exist; those are destroyed only after the body ends.
MainWindow::~MainWindow() { shut_down_jobs(); }

// Also refreshes the undo hint, so a command that reports its outcome updates the hint without a
// call of its own. Both labels come from build_header(), which must have run before.
void MainWindow::set_status(const QString& text) {
    status_label->setText(text);
    actions.undo_hint->setText(jobs.changes().hint());
}

bool MainWindow::busy() const { return jobs.busy(); }

// The stretch factors decide who gets spare room: the body takes the extra height below the
// header, and within it the content takes the extra width while the sidebar adds none.
void MainWindow::build_ui() {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(22, 18, 22, 20);
    root->setSpacing(14);
    build_header(root);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(build_sidebar(), 0);
    body->addLayout(build_content(), 1);
    root->addLayout(body, 1);
    setCentralWidget(central);
}

void MainWindow::build_header(QVBoxLayout* root) {
    auto* header = new QHBoxLayout;
    header->setSpacing(0);

    auto* logo = new QLabel;
    logo->setFixedSize(38, 38);
    logo->setToolTip(QString::fromUtf8("SORVANA · Veltrin Lab"));
    const QPixmap pixmap(logo_path());
    // If the image cannot be loaded, the label stays empty at its fixed size and the header keeps
    // its layout. A picture that is not square keeps its proportions: 76 by 38 becomes 38 by 19.
    if (!pixmap.isNull()) logo->setPixmap(pixmap.scaled(38, 38, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    header->addWidget(logo, 0, Qt::AlignVCenter);
    header->addSpacing(8);

    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(10);
    auto* brand = new QLabel(QString::fromUtf8("SORVANA v%1").arg(display_version()));
    brand->setObjectName("title");
    auto* privacy = new QLabel(QString::fromUtf8("🔒  KHÔNG TẢI FILE LÊN MẠNG"));
    privacy->setObjectName("privacyNotice");
    title_line->addWidget(brand);
    title_line->addWidget(privacy);
    title_line->addStretch(1);

    auto* subtitle = new QLabel(QString::fromUtf8("Key & BPM Analysis for DJs & Producers"));
    subtitle->setObjectName("muted");
    subtitle->setWordWrap(true);

    auto* block = new QVBoxLayout;
    block->setSpacing(3);
    block->addLayout(title_line);
    block->addWidget(subtitle);
    // The stretch of 1 gives this block the leftover width and so pushes the credit, the button
    // and the status to the right edge.
    header->addLayout(block, 1);
    header->addSpacing(20);

    auto* credit = new QLabel(QString::fromUtf8("Made by Veltrin Lab"));
    credit->setObjectName("credit");
    header->addWidget(credit);

    // "&&" shows one ampersand; a single one would be taken as the marker of a keyboard mnemonic.
    security_button = new QPushButton(QString::fromUtf8("ⓘ  Giới thiệu && cập nhật"));
    security_button->setProperty("compact", true);
    security_button->setToolTip(QString::fromUtf8("Phiên bản, chính sách cập nhật và kiểm tra bản mới."));
    header->addSpacing(12);
    header->addWidget(security_button);
    header->addSpacing(14);

    status_label = new QLabel(QString::fromUtf8("Sẵn sàng"));
    status_label->setObjectName("muted");
    header->addWidget(status_label);
    // Needs the hint prepared in the constructor; from here on set_status() keeps the text
    // current.
    actions.undo_hint = new QLabel(jobs.changes().hint());
    actions.undo_hint->setObjectName("muted");
    header->addWidget(actions.undo_hint);
    root->addLayout(header);
}

// Must run exactly once, after build_ui(): it dereferences the widgets, and a second call would
// make each handler run twice per signal.
void MainWindow::connect_events() {
    install_shortcuts();
    connect(table, &DropTable::files_dropped, this, &MainWindow::add_paths);
    connect(side.drop_zone, &DropZone::files_dropped, this, &MainWindow::add_paths);
    // The add and analyze commands each have two buttons, and both buttons of a pair lead to the
    // same slot.
    for (QPushButton* button : {actions.add_button, side.add_button})
        connect(button, &QPushButton::clicked, this, &MainWindow::choose_files);
    for (QPushButton* button : {actions.analyze_button, side.analyze_button})
        connect(button, &QPushButton::clicked, this, &MainWindow::analyze_pending);
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::clear_tracks);
    connect(actions.sort_order_combo, &QComboBox::currentIndexChanged, this, &MainWindow::sort_tracks);
    connect(search_input, &QLineEdit::textChanged, this, &MainWindow::filter_tracks);
    // The combo's index is of no use to filter_tracks(), which takes the search text. Passing the
    // current text keeps the search in force when the quality filter changes.
    connect(quality_filter_combo, &QComboBox::currentIndexChanged, this, [this](int) { filter_tracks(search_input->text()); });
    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::selection_changed);
    QHeaderView* header = table->horizontalHeader();
    // Qt sends this signal for widths set by code as well as for those dragged by the user, so the
    // handler runs for both.
    connect(header, &QHeaderView::sectionResized, this, &MainWindow::remember_track_column_width);
    connect(header, &QHeaderView::sectionMoved, this, &MainWindow::remember_track_column_order);
    // Qt emits this signal, and the matching one of the table below, only while the widget's
    // context menu policy is Qt::CustomContextMenu.
    connect(header, &QHeaderView::customContextMenuRequested, this, &MainWindow::show_column_layout_menu);
    connect(table, &QTableWidget::cellDoubleClicked, this, &MainWindow::play_double_clicked);
    connect(table, &QTableWidget::customContextMenuRequested, this, &MainWindow::show_track_context_menu);
    connect(edit_filename_button, &QPushButton::clicked, this, &MainWindow::edit_selected_filename);
    connect(rename_button, &QPushButton::clicked, this, &MainWindow::rename_selected);
    connect(undo_button, &QPushButton::clicked, this, &MainWindow::undo_selected);
    connect(tag_button, &QPushButton::clicked, this, &MainWindow::tag_selected);
    connect(save_all_button, &QPushButton::clicked, this, &MainWindow::save_all_changes);
    connect(stop_button, &QPushButton::clicked, this, &MainWindow::stop_analysis);
    connect(batch_tag_button, &QPushButton::clicked, this, &MainWindow::batch_edit_tags);
    connect(batch_cover_button, &QPushButton::clicked, this, &MainWindow::batch_change_cover);
    connect(batch_rename_button, &QPushButton::clicked, this, &MainWindow::batch_rename);
    connect(clear_selection_button, &QPushButton::clicked, table, &QTableWidget::clearSelection);
    connect(side.energy_target_combo, &QComboBox::currentIndexChanged, this, &MainWindow::save_energy_target);
    connect(side.key_format_combo, &QComboBox::currentIndexChanged, this, &MainWindow::save_key_format);
    connect(side.energy_help_button, &QToolButton::clicked, this, &MainWindow::show_energy_help);
    connect(side.write_tags_check, &QCheckBox::toggled, this, &MainWindow::update_write_tags_label);
    connect(auto_fix_check, &QCheckBox::toggled, this, &MainWindow::on_auto_fix_toggled);
    connect(security_button, &QPushButton::clicked, this, &MainWindow::show_security_dialog);
    // The bar has filled its output list itself; the window answers its buttons.
    connect(player_bar, &PlayerBar::toggle_requested, this, &MainWindow::toggle_playback);
    connect(player_bar, &PlayerBar::next_requested, this, &MainWindow::play_next_track);
    // Messages from the player take the same route as those of the commands, so they refresh the
    // undo hint as well.
    connect(player_bar, &PlayerBar::status_message, this, &MainWindow::set_status);
    connect(player_bar, &PlayerBar::title_changed, card.track_title, &QLabel::setText);
    connect_waveform();
}

void MainWindow::show_energy_help() {
    QMessageBox::information(this, QString::fromUtf8("Nơi ghi Energy"), QString::fromUtf8(ENERGY_HELP_TEXT));
}

// The context is optional. With one, the dialog runs modally from the stack and shares ownership
// of it; without one, only the version and a short explanation are shown.
void MainWindow::show_security_dialog() {
    if (security_context) {
        SecurityDialog dialog(security_context, this);
        dialog.exec();
        return;
    }
    // A window built without the start-up gate (tests, tools) has no update information.
    QMessageBox::information(this, QString::fromUtf8("Giới thiệu & cập nhật"),
                             QString::fromUtf8("SORVANA v%1 · Veltrin Lab\n\nCửa sổ này được mở không qua bước kiểm tra "
                                               "cập nhật khi khởi động, nên chưa có thông tin cập nhật.")
                                 .arg(display_version()));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    update_camelot_wheel_layout();
    update_energy_guide_layout();
    fit_table_columns();
}

// Qt sends no drop to a widget that did not accept the drag, so accepting here is what makes
// dropEvent() possible. Any URL is enough at this stage; the usable paths are sorted out at the
// drop.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = paths_from_drop(event);
    // A drop that yields no path goes to the base class and is not accepted as ours.
    if (paths.isEmpty()) {
        QMainWindow::dropEvent(event);
        return;
    }
    add_paths(paths);
    event->acceptProposedAction();
}

// Closing runs in a fixed order: settle background work, ask about unsaved tracks, close the
// queue, then write the history and window state. Cancel, or a save with errors, leaves early with
// the event ignored, and the window stays open.
void MainWindow::closeEvent(QCloseEvent* event) {
    // On the way to a real close, the explicit save and flush at the end take the place of the
    // scheduled write.
    history.cancel_scheduled();
    wait_for_quality_scans();
    const std::vector<core::TrackResult*> pending = track_list.pending();
    if (!pending.empty()) {
        const int count = static_cast<int>(pending.size());
        QStringList preview;
        // At most six names are listed: with 9 pending files the box shows 6 and then "… và 3 file
        // khác".
        for (int i = 0; i < count && i < 6; ++i)
            preview << QString::fromUtf8("• %1").arg(detail::file_name_text(pending[static_cast<std::size_t>(i)]->path));
        if (count > 6) preview << QString::fromUtf8("… và %1 file khác").arg(count - 6);
        // The count is filled in before the names, because a later arg() would also replace a "%1"
        // or "%2" that happened to be part of a file name. Escape counts as Cancel.
        const auto answer = QMessageBox::question(
            this, QString::fromUtf8("Còn thay đổi chưa lưu"),
            QString::fromUtf8("Có %1 file chưa được ghi tag/đổi tên vào file thật:\n\n%2\n\nBạn có muốn lưu trước khi thoát không?")
                .arg(count)
                .arg(preview.join(QLatin1Char('\n'))),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        // Answering No skips this block and closes with the pending changes unwritten. The scope
        // inside it covers the whole save as one change.
        if (answer == QMessageBox::Yes) {
            const auto change =
                jobs.changes().scope(core::journal::BatchCommand::AutoFix, QString::fromUtf8("Lưu thay đổi khi đóng"));
            const auto [saved, errors] = save_changes_for_results(pending);
            // Saved before the errors are looked at, so the history also records the files that
            // did succeed when the close is called off.
            history.save();
            if (!errors.isEmpty()) {
                // With 7 of 9 files saved the box starts with "Đã lưu 7/9 file." and lists up to
                // 12 errors. The next attempt to close reads the pending list afresh.
                QMessageBox::warning(this, QString::fromUtf8("Chưa thể lưu tất cả thay đổi"),
                                     QString::fromUtf8("Đã lưu %1/%2 file.\n\n").arg(saved).arg(count) +
                                         errors.mid(0, 12).join(QLatin1Char('\n')));
                event->ignore();
                return;
            }
        }
    }
    // The queue closes first, so that the final history save comes after its work has ended;
    // flush() follows save() so that this last save is included.
    close_queue();
    history.save();
    history.flush();
    save_window_state();
    event->accept();
}

}  // namespace sorvana::gui
