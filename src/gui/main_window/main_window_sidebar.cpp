// Main window sidebar: the Camelot wheel, the rename and energy options, the energy guide, the
// support card, the hidden drop zone and buttons, and the rules that fit wheel and guide to the
// window's height.
#include "gui/main_window/main_window.h"

#include "core/metadata/rename.h"
#include "gui/widgets/camelot_wheel.h"
#include "gui/widgets/checkmark_box.h"
#include "gui/widgets/drop_zone.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorvana::gui {

namespace {
// Configuration values of the support card.
constexpr const char* SUPPORT_PHONE = "0900 000 000";
constexpr const char* SUPPORT_GROUP_URL = "https://zalo.me/g/sorvana-support";

// The text must be UTF-8. The label is returned without a parent and belongs to the sidebar once a
// layout takes it; its look hangs on the object name.
QLabel* section_title(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setObjectName("sectionTitle");
    label->setMinimumHeight(16);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}
}  // namespace

// Creates the sidebar and the controls that the rename, tag and settings methods read, so it must
// run before them, and the settings store must exist by then. The frame is returned without a
// parent for the caller to place.
QFrame* MainWindow::build_sidebar() {
    side.frame = new QFrame;
    side.frame->setObjectName("sidebar");
    // The fixed width less two side margins of 14 leaves 276 pixels, just enough for the wheel at
    // its full 272.
    side.frame->setFixedWidth(304);
    auto* layout = new QVBoxLayout(side.frame);
    // The wheel is moved up by taking the shift off the top margin, and the spacing below the
    // wheel adds it back. The two sum to 14 + 32 = 46 whatever the shift is, so the sections below
    // don't move.
    layout->setContentsMargins(14, 14 - CAMELOT_WHEEL_TOP_SHIFT, 14, 14);
    layout->setSpacing(10);

    layout->addWidget(section_title("CAMELOT WHEEL"));
    side.camelot_wheel = new CamelotWheel;
    side.camelot_wheel->setFixedSize(272, 272);
    layout->addWidget(side.camelot_wheel, 0, Qt::AlignHCenter);
    layout->addSpacing(32 + CAMELOT_WHEEL_TOP_SHIFT);

    layout->addWidget(section_title("MẪU ĐỔI TÊN"));
    side.pattern_combo = new QComboBox;
    // The length is passed along, so the label needs no terminating zero. The item text is also
    // what rename_selected() reads back as the pattern, so it must stay exactly the label.
    for (const auto& pattern : core::PATTERNS)
        side.pattern_combo->addItem(QString::fromUtf8(pattern.label.data(), static_cast<qsizetype>(pattern.label.size())));
    layout->addWidget(side.pattern_combo);

    side.key_format_combo = new QComboBox;
    side.key_format_combo->addItem(QString::fromUtf8("Key Camelot (8A)"), QStringLiteral("camelot"));
    side.key_format_combo->addItem(QString::fromUtf8("Musical Key (A Minor)"), QStringLiteral("musical"));
    side.key_format_combo->setToolTip(QString::fromUtf8("Chọn cách ghi Key trong tên file: mã Camelot hoặc tên nốt Musical Key."));
    // findData() gives -1 for a stored value the list doesn't know, and the first item, Camelot,
    // is then chosen instead of leaving the combo blank.
    const int key_format_index = side.key_format_combo->findData(settings->value("rename_key_format", "camelot").toString());
    side.key_format_combo->setCurrentIndex(key_format_index >= 0 ? key_format_index : 0);
    layout->addWidget(side.key_format_combo);

    side.zero_pad_check = new CheckmarkBox(QString::fromUtf8("Thêm số 0: 05A thay vì 5A"));
    layout->addWidget(side.zero_pad_check);
    side.write_tags_check = new CheckmarkBox(QString::fromUtf8("Ghi Key · BPM · Energy"));
    // Starts ticked whenever the sidebar is built; unlike the two combos around it, no stored
    // value is read here.
    side.write_tags_check->setChecked(true);
    layout->addWidget(side.write_tags_check);

    auto* energy_row = new QHBoxLayout;
    energy_row->setSpacing(6);
    energy_row->addWidget(section_title("NƠI GHI ENERGY"));
    side.energy_help_button = new QToolButton;
    side.energy_help_button->setObjectName("helpButton");
    side.energy_help_button->setText(QStringLiteral("?"));
    side.energy_help_button->setFixedSize(20, 20);
    side.energy_help_button->setToolTip(QString::fromUtf8(ENERGY_HELP_TEXT));
    energy_row->addWidget(side.energy_help_button);
    side.tag_style_button = build_tag_style_button();
    energy_row->addWidget(side.tag_style_button);
    energy_row->addStretch(1);
    // The row's widgets get their parent only here, when the row joins the sidebar's layout.
    layout->addLayout(energy_row);

    side.energy_target_combo = new QComboBox;
    side.energy_target_combo->addItem(QString::fromUtf8("Tag ENERGY riêng (khuyên dùng)"), QStringLiteral("energy"));
    side.energy_target_combo->addItem(QStringLiteral("Comment"), QStringLiteral("comment"));
    side.energy_target_combo->addItem(QStringLiteral("Artist"), QStringLiteral("artist"));
    side.energy_target_combo->addItem(QStringLiteral("Label"), QStringLiteral("label"));
    side.energy_target_combo->setToolTip(QString::fromUtf8(
        "Energy sẽ được ghi vào mục đang chọn. Khuyên dùng 'Tag ENERGY riêng' để không ghi đè Artist/Comment/Label."));
    // Nothing stored selects Artist, while an unknown value selects the first item, the separate
    // ENERGY tag. The latter agrees with the fallback in energy_target().
    const int energy_index = side.energy_target_combo->findData(settings->value("energy_tag_target", "artist").toString());
    side.energy_target_combo->setCurrentIndex(energy_index >= 0 ? energy_index : 0);
    layout->addWidget(side.energy_target_combo);

    build_energy_guide(layout);
    // Takes up the spare height, so the support card stays at the bottom even when the energy
    // guide is hidden.
    layout->addStretch(1);
    build_contact_card(layout);

    // Kept for the wiring only: never placed, never shown.
    side.drop_zone = new DropZone(side.frame);
    // A child that is in no layout would otherwise show up in the frame's top left corner along
    // with it. The frame as parent still deletes it.
    side.drop_zone->hide();
    side.add_button = new QPushButton(QString::fromUtf8("＋  Thêm bài nhạc"), side.frame);
    side.add_button->hide();
    side.analyze_button = new QPushButton(QString::fromUtf8("⚡  Phân tích tất cả"), side.frame);
    side.analyze_button->hide();

    // Until now the guide holds its full and its compact text side by side; this call picks one of
    // them for the current window height.
    update_energy_guide_layout();
    return side.frame;
}

// Builds both forms of the guide once, the title with rows and tip, and a single compact label.
// Later height changes only switch visibility, so no widget is created or deleted while the window
// is resized.
void MainWindow::build_energy_guide(QVBoxLayout* sidebar_layout) {
    side.energy_guide = new QFrame;
    side.energy_guide->setObjectName("energyGuide");
    side.energy_guide->setMaximumHeight(150);
    side.energy_guide->setAccessibleName(QString::fromUtf8("Hướng dẫn xếp danh sách theo Energy"));
    side.energy_guide->setAccessibleDescription(
        QString::fromUtf8("Các mức Energy từ 1 đến 10 và vai trò của từng mức trong một set nhạc."));
    auto* layout = new QVBoxLayout(side.energy_guide);
    layout->setContentsMargins(10, 9, 10, 9);
    layout->setSpacing(3);

    side.energy_guide_title = new QLabel(QString::fromUtf8("XẾP LIST THEO ENERGY"));
    side.energy_guide_title->setObjectName("energyGuideTitle");
    layout->addWidget(side.energy_guide_title);
    for (const char* text : {"1–3   Mở đầu · nhẹ nhàng", "4–6   Duy trì · tăng cảm xúc", "7–8   Cao trào · giữ sàn",
                             "9–10  Đỉnh set · dùng có chủ đích"}) {
        auto* row = new QLabel(QString::fromUtf8(text));
        row->setObjectName("energyGuideRow");
        row->setWordWrap(true);
        layout->addWidget(row);
        // The rows are kept so that update_energy_guide_layout() can show and hide them as a
        // group.
        side.energy_guide_rows.push_back(row);
    }
    side.energy_guide_tip = new QLabel(QString::fromUtf8("Mẹo: tăng hoặc giảm 1–2 mức mỗi lần để chuyển cảm xúc tự nhiên."));
    side.energy_guide_tip->setObjectName("energyGuideTip");
    side.energy_guide_tip->setWordWrap(true);
    layout->addWidget(side.energy_guide_tip);
    side.energy_guide_compact = new QLabel(QString::fromUtf8("XẾP ENERGY: 1–3 Mở đầu · 4–6 Duy trì\n7–8 Cao trào · 9–10 Đỉnh set"));
    side.energy_guide_compact->setObjectName("energyGuideCompact");
    side.energy_guide_compact->setWordWrap(true);
    layout->addWidget(side.energy_guide_compact);
    sidebar_layout->addWidget(side.energy_guide);
}

void MainWindow::build_contact_card(QVBoxLayout* sidebar_layout) {
    side.contact_card = new QFrame;
    side.contact_card->setObjectName("contactCard");
    auto* layout = new QVBoxLayout(side.contact_card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(3);
    auto* title = new QLabel(QString::fromUtf8("CẦN HỖ TRỢ?"));
    title->setObjectName("contactTitle");
    layout->addWidget(title);

    const QString phone = QString::fromUtf8(SUPPORT_PHONE);
    // The link needs the number without spaces while the card shows it grouped: "12 34" is dialled
    // as "1234".
    QString dial = phone;
    dial.remove(QLatin1Char(' '));
    auto* text = new QLabel(QString::fromUtf8("Call/Zalo: <a href=\"tel:%1\" style=\"color:#d8bb80; text-decoration:none; "
                                              "font-weight:700;\">%2</a>")
                                .arg(dial.toHtmlEscaped(), phone.toHtmlEscaped()));
    text->setObjectName("contactText");
    text->setTextFormat(Qt::RichText);
    // Without this a click would only emit linkActivated() and nothing would open.
    text->setOpenExternalLinks(true);
    layout->addWidget(text);

    auto* group = new QLabel(QString::fromUtf8("<a href=\"%1\" style=\"color:#f4e1b5; text-decoration:none; "
                                               "font-weight:800;\">➜ Nhóm Zalo hỗ trợ</a>")
                                 .arg(QString::fromUtf8(SUPPORT_GROUP_URL).toHtmlEscaped()));
    group->setObjectName("contactGroupLink");
    group->setTextFormat(Qt::RichText);
    group->setOpenExternalLinks(true);
    layout->addWidget(group);
    sidebar_layout->addWidget(side.contact_card);
}

// Does nothing until the sidebar has been built. The edge is 272 from a window height of 780 and
// 240 below it, and the size is set only when it differs, so a resize within one range causes no
// new layout pass.
void MainWindow::update_camelot_wheel_layout() {
    if (side.camelot_wheel == nullptr) return;
    const int edge = height() >= 780 ? 272 : 240;
    if (side.camelot_wheel->width() != edge) side.camelot_wheel->setFixedSize(edge, edge);
}

// Picks the guide's form by window height: hidden below 740, compact from 740 to 849, full from
// 850. Between 740 and 779 the compact guide therefore goes with the smaller wheel, and from 780
// with the large one.
void MainWindow::update_energy_guide_layout() {
    if (side.energy_guide == nullptr) return;
    const int h = height();
    if (h < 740) {
        side.energy_guide->hide();
        return;
    }
    const bool full = h >= 850;
    // The cap has to change together with the labels: 56 would cut off the full rows, and 150
    // would let the compact text take more height than it needs.
    side.energy_guide->setMaximumHeight(full ? 150 : 56);
    side.energy_guide_title->setVisible(full);
    for (QLabel* row : side.energy_guide_rows) row->setVisible(full);
    side.energy_guide_tip->setVisible(full);
    side.energy_guide_compact->setVisible(!full);
    // Shown last, when cap and labels already fit the height, which also brings the guide back
    // after a smaller window had hidden it.
    side.energy_guide->show();
}

}  // namespace sorvana::gui
