// Facet: "Xuất sang…" (the selection or the whole list as a rekordbox XML or Traktor NML
// collection, written by a background job) and the waveform overview of the track the detail
// card shows, with the play position while that track plays.
#include "core/jobs/worker.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"
#include "gui/widgets/waveform_overview.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMediaPlayer>
#include <QThreadPool>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>

#include <memory>

namespace sorvana::gui {

namespace {

// One export target as the menu and the save dialog need it. The label must end in a single "…",
// because choose_export_file() cuts off one character for the title, and the suffix must begin
// with its dot, because the same method steps over it.
struct ExportChoice {
    core::ExportFormat format;
    const char* label;
    const char* filter;
    const char* suffix;
};
// The order here is the order in both menu sections, and the first entry is what choice_of() falls
// back to. A new format added here appears in the menu without further changes there.
constexpr ExportChoice EXPORT_CHOICES[] = {
    {core::ExportFormat::RekordboxXml, "rekordbox XML…", "rekordbox XML (*.xml)", ".xml"},
    {core::ExportFormat::TraktorNml, "Traktor NML…", "Traktor NML (*.nml)", ".nml"},
};

// The result refers to an element of the constant table, so it stays valid for the whole run. A
// format with no entry gets the first choice, so callers need no check for a missing result.
const ExportChoice& choice_of(core::ExportFormat format) {
    for (const ExportChoice& c : EXPORT_CHOICES)
        if (c.format == format) return c;
    return EXPORT_CHOICES[0];
}

}  // namespace

// Two sections with two formats give four actions. They share one handler, which learns its format
// and scope from the values captured when the menu is built.
QPushButton* MainWindow::build_export_button() {
    export_button = new QPushButton;
    export_button->setObjectName("exportButton");
    export_button->setText(QString::fromUtf8("⇪  XUẤT SANG…"));
    export_button->setMinimumWidth(150);
    export_button->setToolTip(QString::fromUtf8(
        "Xuất BPM, key, energy và lưới beat sang app DJ: rekordbox XML hoặc Traktor NML, với đường dẫn hiện tại của "
        "từng file (xuất lại sau khi đổi tên để app DJ theo kịp)."));
    // setMenu() does not take ownership, so the menu is given the button as parent to be deleted
    // with it.
    auto* menu = new QMenu(export_button);
    for (bool whole_list : {false, true}) {
        menu->addSection(QString::fromUtf8(whole_list ? "Cả danh sách" : "Các bài đang chọn"));
        for (const ExportChoice& c : EXPORT_CHOICES) {
            QAction* action = menu->addAction(QString::fromUtf8(c.label));
            // The name joins format and scope, so the four actions can be told apart although the
            // labels repeat in both sections.
            action->setObjectName(QString::fromLatin1("export_%1_%2")
                                      .arg(QString::fromLatin1(core::export_format_text(c.format).data()),
                                           whole_list ? QStringLiteral("all") : QStringLiteral("selection")));
            // The lambda captures this copy by value, along with whole_list, because the loop
            // variables are gone by the time the user clicks.
            const core::ExportFormat format = c.format;
            connect(action, &QAction::triggered, this, [this, format, whole_list] { choose_export_file(format, whole_list); });
        }
    }
    export_button->setMenu(menu);
    return export_button;
}

// Asks for a target path and passes it to export_tracks(). The selection is not looked at until
// then, so an empty one is reported after the dialog has closed.
void MainWindow::choose_export_file(core::ExportFormat format, bool whole_list) {
    const ExportChoice& c = choice_of(format);
    // chopped(1) removes the trailing "…", which is one UTF-16 unit: "rekordbox XML…" becomes
    // "rekordbox XML" in the title.
    QFileDialog dialog(this, QString::fromUtf8("Xuất sang %1").arg(QString::fromUtf8(c.label).chopped(1)));
    dialog.setObjectName("exportFileDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilter(QString::fromUtf8(c.filter));
    // The pointer moves one character past the dot, so ".xml" gives "xml". The dialog adds this
    // suffix when the user types a name without one.
    dialog.setDefaultSuffix(QString::fromLatin1(c.suffix + 1));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QStringLiteral("SORVANA %1%2").arg(QDate::currentDate().toString(Qt::ISODate), QString::fromLatin1(c.suffix)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    export_tracks(format, whole_list, dialog.selectedFiles().front());
}

// Copies the records on the window's thread and leaves the writing to a background job. Because of
// the copies, later edits to the list neither reach the job nor disturb it.
void MainWindow::export_tracks(core::ExportFormat format, bool whole_list, const QString& output) {
    std::vector<core::TrackResult> records;
    if (whole_list) {
        // Going through the table rows gives the export the order shown on screen. rowCount()
        // includes hidden rows as well, and rows without a record are skipped.
        for (int row = 0; row < table->rowCount(); ++row)
            if (const core::TrackResult* r = result_for_row(row)) records.push_back(*r);
    } else {
        for (const core::TrackResult* r : selected_results()) records.push_back(*r);
    }
    if (records.empty()) {
        set_status(QString::fromUtf8(whole_list ? "Danh sách trống: chưa có bài để xuất."
                                                : "Hãy chọn ít nhất một bài để xuất."));
        return;
    }
    // Counted before the records are moved into the job, since the vector must not be relied on
    // afterwards. The number is used later in the finished message.
    const auto unanalysed = std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.analyzed(); });
    // The job owns itself through the task that runs it; the window only hears its report.
    auto job = std::make_shared<core::ExportWorker>(std::filesystem::path(output.toStdU16String()), format,
                                                    std::move(records), core::DEFAULT_EXPORT_PLAYLIST);
    const QString name = QFileInfo(output).fileName();
    // Both handlers are connected before the job starts, so an early report is not missed. With
    // the window as context they run on its thread, and they are dropped if the window is
    // destroyed first.
    connect(job->notifier(), &core::WorkerSignals::finished, this, [this, name, unanalysed](const QString&, const QVariant& count) {
        QString text = QString::fromUtf8("Đã xuất %1 bài ra %2.").arg(count.toInt()).arg(name);
        if (unanalysed > 0) text += QString::fromUtf8(" %1 bài chưa phân tích được xuất không có BPM/key.").arg(unanalysed);
        set_status(text);
    });
    connect(job->notifier(), &core::WorkerSignals::failed, this, [this, name](const QString&, const QString& message) {
        set_status(QString::fromUtf8("Không xuất được %1: %2").arg(name, message));
    });
    // Set before the job starts, so the finished or failed text comes later and replaces it.
    set_status(QString::fromUtf8("Đang xuất ra %1…").arg(name));
    // The lambda holds its own copy of the shared pointer, which keeps the job alive until run()
    // returns; the local pointer is gone as soon as this method ends.
    QThreadPool::globalInstance()->start([job] { job->run(); });
}

// Creates the widget without connecting it, because the detail card is built before the player bar
// exists. The connections follow in connect_waveform().
WaveformOverview* MainWindow::build_waveform() {
    card.waveform = new WaveformOverview;
    return card.waveform;
}

// Must run after build_content(), which creates both the waveform and the player bar. It links
// them both ways: a click on the waveform moves the player, and the player's position moves the
// marker.
void MainWindow::connect_waveform() {
    connect(card.waveform, &WaveformOverview::seek_requested, this, [this](double seconds) {
        const auto selected = selected_results();
        if (selected.empty()) return;
        core::TrackResult& record = *selected.front();
        // A seek on a track that is not loaded starts it first. The source is checked again before
        // the position is set, so if the track did not become the current source, another one is
        // not moved. A seek to 12.5 seconds becomes 12500 milliseconds.
        if (!player_bar->is_current_source(detail::path_qtext(record.path))) play_track(record);
        if (player_bar->is_current_source(detail::path_qtext(record.path)))
            player_bar->player()->setPosition(static_cast<qint64>(seconds * 1000.0));
    });
    connect(player_bar, &PlayerBar::preview_position_changed, this, &MainWindow::show_waveform_position);
}

void MainWindow::show_waveform(const core::TrackResult* record) {
    if (!card.waveform) return;
    if (!record) {
        card.waveform->clear();
        return;
    }
    // The duration from the quality data is preferred, with the record's own as the fallback. If
    // both are absent, the waveform is given an empty duration.
    const std::optional<double> duration = record->quality.duration ? record->quality.duration : record->duration;
    card.waveform->set_track(record->waveform_peaks, duration, record->grid_segments);
    // Remembered so that show_waveform_position() can tell whether a later player report belongs
    // to the track on display.
    waveform_path = detail::path_qtext(record->path);
    // A paused track counts as well, so its marker appears at once; while paused, the player may
    // send no position report that would place it.
    if (player_bar->is_current_source(waveform_path) && player_bar->playback_state() != QMediaPlayer::StoppedState)
        card.waveform->set_position(static_cast<double>(player_bar->player()->position()) / 1000.0);
}

void MainWindow::show_waveform_position(qint64 ms) {
    if (!card.waveform || waveform_path.isEmpty()) return;
    // Reports keep coming while another track plays, so an empty position is passed in that case
    // and not the other track's time. For the displayed track 1500 ms becomes 1.5 seconds.
    card.waveform->set_position(player_bar->is_current_source(waveform_path) ? std::optional<double>(static_cast<double>(ms) / 1000.0)
                                                                               : std::nullopt);
}

}  // namespace sorvana::gui
