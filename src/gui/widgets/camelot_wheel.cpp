/*
 * Paints the Camelot wheel and keeps the one code that is lit on it. set_current brings a code
 * into the normal form, stores it and asks for a repaint; paintEvent then derives the whole
 * geometry from the widget's present size, so nothing has to be recalculated on a resize. It
 * paints from back to front: disc, 24 cells with their labels, hub, hub text. The helpers in
 * detail hold no state and work in widget pixels and in degrees.
 */
#include "gui/widgets/camelot_wheel.h"

#include "core/camelot/camelot.h"
#include "dsp/rounding.h"
#include "gui/widgets/camelot_wheel_internal.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvana::gui {

const std::array<QColor, 12> CamelotWheel::COLORS = {
    QColor("#2faaa8"), QColor("#3aaf91"), QColor("#68b26f"), QColor("#94ab63"), QColor("#b59555"), QColor("#bd8150"),
    QColor("#bd656d"), QColor("#b96989"), QColor("#986caa"), QColor("#777fb2"), QColor("#608eb5"), QColor("#479cab")};

const char* const CamelotWheel::DEFAULT_TOOLTIP = "Chọn một track để xem Camelot Key và Musical Key ở tâm vòng tròn.";

namespace {
// These colours go straight to the painter, so changes to the application's style sheet do not
// reach them.
const QColor GOLD("#e8bd76");
const QColor LABEL_TEXT("#10161d");
const QColor LABEL_TEXT_SELECTED("#f5f0e6");
const QColor CARD("#151a22");
const QColor CARD_OUTLINE("#34404d");
const QColor CELL_OUTLINE("#18212b");
const QColor HUB_FILL("#0e141b");
const QColor HUB_OUTLINE("#6d532d");
const QColor INNER_HUB_FILL("#121a22");
const QColor INNER_HUB_OUTLINE("#263442");
const QColor HUB_KEY_TEXT("#e6edf3");
const QColor HUB_PLACEHOLDER("#93a2b2");
}  // namespace

namespace detail {

// Everything scales from the shorter side. At 220 x 220 the margin is 12.1, the radius 97.9, the
// ring boundary about 53.8 and the hub radius about 27.9. The margin never drops below 8, so a
// side of 16 or less leaves a radius of zero or below, which paintEvent checks for.
WheelGeometry wheel_geometry(double width, double height) {
    WheelGeometry g;
    g.side = std::min(width, height);
    g.margin = std::max(8.0, g.side * 0.055);
    g.cx = width / 2.0;
    g.cy = height / 2.0;
    g.radius = (g.side - 2.0 * g.margin) / 2.0;
    g.ring_boundary = 0.55 * g.radius;
    g.hub_radius = 0.285 * g.radius;
    return g;
}

// The lower limits keep small labels readable and take over in the inner ring first. On a 220 px
// wheel the inner box is about 25.9 high, so the code would get 6.2 px and is raised to 8, the
// root to 6 and the mode to 5.5. The outer box is about 44.1 high and gives a code of about 9.3 px
// without a limit.
SectorLabelSizes sector_label_sizes(const WheelGeometry& g, bool inner_ring) {
    SectorLabelSizes s;
    s.box_height = inner_ring ? g.ring_boundary - g.hub_radius : g.radius - g.ring_boundary;
    s.box_width = std::max(20.0, s.box_height * 0.82);
    s.code_px = std::max(8.0, s.box_height * (inner_ring ? 0.24 : 0.21));
    s.root_px = std::max(6.0, s.code_px * 0.7);
    s.mode_px = std::max(5.5, s.code_px * 0.6);
    s.block_height = s.code_px + s.root_px + s.mode_px + (inner_ring ? 2.0 : 3.0);
    return s;
}

// Held between 14 and 24 px: a hub 55.8 px wide gives about 19.
double hub_code_pixel_size(double hub_diameter) { return std::max(14.0, std::min(24.0, hub_diameter * 0.34)); }

// Screen y grows downwards, so angles run clockwise: 0 is three o'clock and -90 is twelve o'clock.
QPointF point(double cx, double cy, double radius, double angle_degrees) {
    const double a = angle_degrees * std::numbers::pi / 180.0;
    return {cx + radius * std::cos(a), cy + radius * std::sin(a)};
}

QPainterPath sector_path(double cx, double cy, double inner, double outer, double start_angle, double end_angle) {
    // Arcs are drawn as short straight lines of roughly 4 degrees; a 30 degree cell gets 7 of
    // them.
    const int steps = std::max(4, static_cast<int>((end_angle - start_angle) / 4.0));
    QPainterPath path;
    for (int i = 0; i <= steps; ++i) {
        const QPointF p = point(cx, cy, outer, start_angle + (end_angle - start_angle) * i / steps);
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    // The inner arc runs backwards, from the end angle to the start, so the outline goes round the
    // cell once without crossing itself. closeSubpath adds the last straight edge.
    for (int i = 0; i <= steps; ++i) path.lineTo(point(cx, cy, inner, end_angle - (end_angle - start_angle) * i / steps));
    path.closeSubpath();
    return path;
}

// An unreadable code gives two empty strings, because the exception from the key notation is
// caught here and must not escape into a paint event.
std::pair<QString, QString> label_for(const QString& code) {
    try {
        const auto [root, mode] = core::from_camelot(code.toStdString());
        return {QString::fromStdString(root), QString::fromUtf8(mode == core::KeyMode::Minor ? "Minor" : "Major")};
    } catch (const std::exception&) {
        return {};
    }
}

QFont make_font(double pixel_size, QFont::Weight weight) {
    QFont font = QApplication::font();
    // Qt accepts only pixel sizes above zero. Sizes a fraction apart can end up as the same font:
    // 5.5 and 6.48 both become 6.
    font.setPixelSize(static_cast<int>(std::max(1LL, dsp::round_to_int(pixel_size))));
    font.setWeight(weight);
    return font;
}

// The result has the same form as the codes paintEvent builds from number and letter, so a plain
// string comparison finds the selected cell. Only zeros at the front go: "010a" becomes "10A".
// Text made up of zeros ends as an empty string before the key notation is asked.
QString normalized_camelot(const QString& code) {
    QString text = code.trimmed().toUpper();
    int zeros = 0;
    while (zeros < text.size() && text[zeros] == QLatin1Char('0')) ++zeros;
    text.remove(0, zeros);
    if (text.isEmpty()) return {};
    try {
        core::from_camelot(text.toStdString());
    } catch (const std::exception&) {
        return {};
    }
    return text;
}

}  // namespace detail

CamelotWheel::CamelotWheel(QWidget* parent) : QWidget(parent) {
    setMinimumSize(220, 220);
    setToolTip(QString::fromUtf8(DEFAULT_TOOLTIP));
}

void CamelotWheel::set_current(const QString& camelot) {
    current_ = detail::normalized_camelot(camelot);
    if (current_.isEmpty()) {
        setToolTip(QString::fromUtf8(DEFAULT_TOOLTIP));
    } else {
        // No try block is needed: normalized_camelot has already put this same text through
        // from_camelot.
        const auto [root, mode] = core::from_camelot(current_.toStdString());
        setToolTip(current_ + QString::fromUtf8(" · ") + QString::fromStdString(core::display_key(root, mode)));
    }
    // Only schedules the repaint; Qt merges several requests made before the next paint event.
    update();
}

namespace {

void draw_label(QPainter& painter, const detail::WheelGeometry& g, int number, bool inner_ring, bool selected) {
    const auto sizes = detail::sector_label_sizes(g, inner_ring);
    const double middle = inner_ring ? (g.hub_radius + g.ring_boundary) / 2.0 : (g.ring_boundary + g.radius) / 2.0;
    // Number 12 becomes 0 and sits at the top, 3 lies at 0 degrees on the right. This has to agree
    // with the start angles in paintEvent, or labels drift out of their cells.
    const QPointF centre = detail::point(g.cx, g.cy, middle, -90.0 + 30.0 * (number % 12));
    const QString code = QString::number(number) + QLatin1Char(inner_ring ? 'A' : 'B');
    const auto [root, mode] = detail::label_for(code);
    const std::array<std::pair<QString, QFont>, 3> lines = {{
        {code, detail::make_font(sizes.code_px, QFont::Bold)},
        {root, detail::make_font(sizes.root_px, QFont::DemiBold)},
        {mode, detail::make_font(sizes.mode_px, QFont::Normal)},
    }};
    painter.setPen(selected ? LABEL_TEXT_SELECTED : LABEL_TEXT);
    // The three lines are stacked downwards from half a block height above the cell's centre, each
    // in a row 2 px taller than its rounded font size.
    double top = centre.y() - sizes.block_height / 2.0;
    for (const auto& [text, font] : lines) {
        const double row_height = font.pixelSize() + 2;
        painter.setFont(font);
        painter.drawText(QRectF(centre.x() - sizes.box_width / 2.0, top, sizes.box_width, row_height), Qt::AlignCenter, text);
        top += row_height;
    }
}

void draw_hub_text(QPainter& painter, const detail::WheelGeometry& g, const QString& current) {
    const double d = 2.0 * g.hub_radius;
    if (current.isEmpty()) {
        painter.setPen(HUB_PLACEHOLDER);
        painter.setFont(detail::make_font(std::max(9.0, g.side * 0.045), QFont::DemiBold));
        painter.drawText(QRectF(g.cx - g.hub_radius, g.cy - g.hub_radius, d, d), Qt::AlignCenter,
                         QString::fromUtf8("CAMELOT\nWHEEL"));
        return;
    }
    const auto [root, mode] = detail::label_for(current);
    const QString key_text = root + QLatin1Char(' ') + mode;
    const QFont code_font = detail::make_font(detail::hub_code_pixel_size(d), QFont::Bold);
    double key_px = std::max(8.0, std::min(13.0, d * 0.16));
    QFont key_font = detail::make_font(key_px, QFont::DemiBold);
    // Shrinks the key name until it leaves 8 px of the hub's width free, or until the size reaches
    // 7 or less. Since fonts have whole pixel sizes, some half-pixel steps change nothing: from
    // 8.9 the fonts tried are 9, 8, 8, 7 and 7.
    while (key_px > 7.0 && QFontMetricsF(key_font).horizontalAdvance(key_text) > d - 8.0) {
        key_px -= 0.5;
        key_font = detail::make_font(key_px, QFont::DemiBold);
    }
    const double code_row = std::max(18.0, d * 0.36);
    const double key_row = std::max(12.0, d * 0.23);
    const double gap = std::max(2.0, d * 0.025);
    // Centres code row, gap and key row as one block. With a hub 55.8 px wide they are about 20.1,
    // 2 and 12.8 high, so the block starts about 17.5 above the centre.
    const double top = g.cy - (code_row + gap + key_row) / 2.0;
    painter.setPen(GOLD);
    painter.setFont(code_font);
    painter.drawText(QRectF(g.cx - g.hub_radius, top, d, code_row), Qt::AlignCenter, current);
    painter.setPen(HUB_KEY_TEXT);
    painter.setFont(key_font);
    painter.drawText(QRectF(g.cx - g.hub_radius - 2.0, top + code_row + gap, d + 4.0, key_row), Qt::AlignCenter, key_text);
}

}  // namespace

void CamelotWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto g = detail::wheel_geometry(width(), height());
    if (g.radius <= 0) return;

    painter.setPen(QPen(CARD_OUTLINE, std::max(1.0, g.side * 0.006)));
    painter.setBrush(CARD);
    painter.drawEllipse(QPointF(g.cx, g.cy), g.radius, g.radius);

    for (int n = 1; n <= 12; ++n) {
        // Each cell spans 30 degrees centred on its number's direction: 3 runs from -15 to 15, and
        // 12 from 255 to 285, which is the top.
        const double start = -105.0 + 30.0 * n;
        for (bool inner : {true, false}) {
            const QString code = QString::number(n) + QLatin1Char(inner ? 'A' : 'B');
            const bool selected = code == current_;
            const QColor base = COLORS[static_cast<std::size_t>(n % 12)];
            // The shading tells the rings apart although both cells of a number share one base
            // colour; the selected cell is brightened on top of it.
            QColor fill = inner ? base.darker(112) : base.lighter(116);
            if (selected) fill = fill.lighter(135);
            const QPainterPath path = inner ? detail::sector_path(g.cx, g.cy, g.hub_radius, g.ring_boundary, start, start + 30.0)
                                            : detail::sector_path(g.cx, g.cy, g.ring_boundary, g.radius, start, start + 30.0);
            painter.fillPath(path, fill);
            painter.strokePath(path, selected ? QPen(GOLD, 2.0) : QPen(CELL_OUTLINE, std::max(0.7, g.side * 0.004)));
            draw_label(painter, g, n, inner, selected);
        }
    }

    // Painted after the cells so that the hub covers their inner edges. The second disc is 3 px
    // smaller and leaves a band of the first one visible around it.
    painter.setPen(QPen(HUB_OUTLINE, std::max(1.2, g.side * 0.007)));
    painter.setBrush(HUB_FILL);
    painter.drawEllipse(QPointF(g.cx, g.cy), g.hub_radius, g.hub_radius);
    painter.setPen(QPen(INNER_HUB_OUTLINE, 1.0));
    painter.setBrush(INNER_HUB_FILL);
    painter.drawEllipse(QPointF(g.cx, g.cy), g.hub_radius - 3.0, g.hub_radius - 3.0);

    draw_hub_text(painter, g, current_);
}

}  // namespace sorvana::gui
