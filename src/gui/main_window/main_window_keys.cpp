// Main window keyboard use and header sorting: the shortcuts a DJ expects over the track table
// and the search field, and the order a click on a column header gives the rows.
#include "gui/main_window/main_window.h"
#include "gui/main_window/main_window_internal.h"

#include "core/camelot/camelot.h"
#include "gui/widgets/drop_table.h"
#include "gui/widgets/player_bar.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QShortcut>

#include <algorithm>

namespace sorvana::gui {

namespace {

// Shortcuts are bound to the table, the search field or the whole window, so the same key can act
// differently depending on the focus. A header click updates header_sort, the state that says
// which column orders the rows and in which direction, and then asks for a reorder.
// header_sorted_keys turns that state into a list of keys, comparing file names for the track
// column and the numbers from sort_value for the others.
constexpr qint64 SEEK_STEP_MS = 5000;

// A number a column sorts by; absent values sort after every present one in both directions.
std::optional<double> sort_value(const core::TrackResult& record, int column) {
    switch (column) {
    case COL_BPM: return record.bpm;
    case COL_KEY:
    case COL_CAMELOT: {
        // Both columns rank by the position of the Camelot code in the list, so they give the same
        // order: the third code sorts as 2. A code not in the list counts as absent.
        const auto& codes = core::camelot_codes();
        const auto found = std::find(codes.begin(), codes.end(), record.camelot);
        if (found == codes.end()) return std::nullopt;
        return static_cast<double>(found - codes.begin());
    }
    case COL_ENERGY:
        if (!record.energy) return std::nullopt;
        return static_cast<double>(*record.energy);
    case COL_CONFIDENCE: return record.confidence;
    case COL_DURATION: return record.duration;
    case COL_QUALITY:
        if (!record.quality.bitrate) return std::nullopt;
        // The offset puts lossless files above lossy ones whatever their bitrates: a lossy 320
        // stays 320, a lossless 900 becomes 1000000900.
        return static_cast<double>(*record.quality.bitrate) + (record.quality.lossless ? 1e9 : 0.0);
    default: return std::nullopt;
    }
}

}  // namespace

void MainWindow::install_shortcuts() {
    const auto on_table = [this](const QKeySequence& keys, auto slot) {
        // Active only while the table or one of its children has the focus, so Space, Delete and
        // the arrows keep their usual meaning in the search field.
        auto* shortcut = new QShortcut(keys, table, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    const auto on_window = [this](const QKeySequence& keys, auto slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
    };
    on_table(QKeySequence(Qt::Key_Space), [this] { toggle_playback(); });
    on_table(QKeySequence(Qt::Key_Return), [this] { play_selected(); });
    on_table(QKeySequence(Qt::Key_Enter), [this] { play_selected(); });
    on_table(QKeySequence(Qt::Key_Delete), [this] {
        if (!jobs.busy()) remove_selected_from_app();
    });
    on_table(QKeySequence(Qt::Key_F2), [this] {
        if (!jobs.busy()) edit_selected_filename();
    });
    on_table(QKeySequence(Qt::Key_Left), [this] { seek_playing(-SEEK_STEP_MS); });
    on_table(QKeySequence(Qt::Key_Right), [this] { seek_playing(SEEK_STEP_MS); });
    on_window(QKeySequence::Find, [this] {
        search_input->setFocus(Qt::ShortcutFocusReason);
        search_input->selectAll();
    });
    // Bound to the field alone: Escape clears the search only while the field itself has the
    // focus.
    auto* clear_search = new QShortcut(QKeySequence(Qt::Key_Escape), search_input, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear_search, &QShortcut::activated, search_input, &QLineEdit::clear);
    on_window(QKeySequence::SelectAll, [this] { table->selectAll(); });
    on_window(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { choose_files(); });
    on_window(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] { choose_folder(); });
    // A text field's own undo wins while it has the focus.
    on_window(QKeySequence::Undo, [this] { undo_last_batch(); });

    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::sort_by_column);
}

void MainWindow::play_selected() {
    const auto selected = selected_results();
    if (!selected.empty()) play_track(*selected.front());
}

void MainWindow::seek_playing(qint64 delta_ms) {
    QMediaPlayer* player = player_bar->player();
    // A paused or stopped track keeps its position.
    if (player == nullptr || player_bar->playback_state() != QMediaPlayer::PlayingState) return;
    const qint64 duration = player->duration();
    // At 3000 ms a step back gives -2000, which becomes 0.
    qint64 target = std::max<qint64>(0, player->position() + delta_ms);
    // A duration of 0 means the length is not known yet, so no upper limit applies. At 118000 of
    // 120000 ms a step forward gives 123000, cut to 120000.
    if (duration > 0) target = std::min(target, duration);
    player->setPosition(target);
}

void MainWindow::choose_folder() {
    const QString folder = QFileDialog::getExistingDirectory(this, QString::fromUtf8("Chọn thư mục nhạc"),
                                                             QDir::home().filePath(QStringLiteral("Music")));
    // Cancelling the dialog returns an empty string.
    if (!folder.isEmpty()) add_paths({folder});
}

bool MainWindow::sortable_column(int column) {
    // Apart from the track column, each of these needs a case in sort_value. A column added only
    // here would compare as absent throughout and leave the rows unsorted.
    return column == COL_TRACK || column == COL_BPM || column == COL_KEY || column == COL_CAMELOT ||
           column == COL_CONFIDENCE || column == COL_ENERGY || column == COL_DURATION || column == COL_QUALITY;
}

void MainWindow::sort_by_column(int column) {
    if (!sortable_column(column)) return;
    // Compared with the previous column before that is overwritten: clicking BPM twice gives
    // ascending, then descending, and a click on another column starts ascending again.
    header_sort.descending = header_sort.column == column ? !header_sort.descending : false;
    header_sort.column = column;
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(column, header_sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    reorder_tracks(true);
    const QString name = table->horizontalHeaderItem(column) ? table->horizontalHeaderItem(column)->text() : QString();
    set_status(QString::fromUtf8("Đã sắp xếp theo %1 (%2)")
                   .arg(name, QString::fromUtf8(header_sort.descending ? "giảm dần" : "tăng dần")));
}

std::vector<QString> MainWindow::header_sorted_keys() const {
    struct Entry {
        std::optional<double> value;
        QString name;
        QString key;
    };
    std::vector<Entry> entries;
    entries.reserve(track_list.size());
    const int column = header_sort.column;
    // Values and case-folded names are worked out once per record, not again in each comparison.
    for (const auto& [key, record] : track_list)
        entries.push_back({sort_value(record, column),
                           column == COL_TRACK ? detail::file_name_text(record.path).toCaseFolded() : QString(), key});
    const bool descending = header_sort.descending;
    // The stable sort keeps records that compare equal in their current list order.
    std::stable_sort(entries.begin(), entries.end(), [column, descending](const Entry& a, const Entry& b) {
        if (column == COL_TRACK) {
            const int order = a.name.compare(b.name);
            // Both directions use a strict comparison; merely negating the ascending test would
            // place equal names before each other, which the sort does not allow.
            return descending ? order > 0 : order < 0;
        }
        // Two absent values compare as equal. Sorting 90, none, 128 in descending order gives 128,
        // 90, none.
        if (!a.value || !b.value) return a.value.has_value() && !b.value.has_value();
        return descending ? *a.value > *b.value : *a.value < *b.value;
    });
    std::vector<QString> keys;
    keys.reserve(entries.size());
    for (Entry& entry : entries) keys.push_back(std::move(entry.key));
    return keys;
}

}  // namespace sorvana::gui
