// Not part of the widgets' API: the wheel's geometry and type sizes, apart so tests can check
// them against the worked sizes.
#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <utility>

namespace sorvana::gui::detail {

struct WheelGeometry {
    double side = 0;
    double margin = 0;
    double cx = 0;
    double cy = 0;
    double radius = 0;         // outer radius r
    double ring_boundary = 0;  // 0.55 r, between the A and B rings
    double hub_radius = 0;     // 0.285 r
};

struct SectorLabelSizes {
    double box_width = 0;
    double box_height = 0;
    double code_px = 0;
    double root_px = 0;
    double mode_px = 0;
    double block_height = 0;
};

WheelGeometry wheel_geometry(double width, double height);
SectorLabelSizes sector_label_sizes(const WheelGeometry& geometry, bool inner_ring);
double hub_code_pixel_size(double hub_diameter);
QPointF point(double cx, double cy, double radius, double angle_degrees);
QPainterPath sector_path(double cx, double cy, double inner, double outer, double start_angle, double end_angle);
// Code -> (root as the key notation names it, "Minor" or "Major").
std::pair<QString, QString> label_for(const QString& code);
// The application's font at a whole pixel size (halves to even, at least 1) and a weight.
QFont make_font(double pixel_size, QFont::Weight weight);
// Trimmed, upper case, leading zeros dropped; empty when the key notation rejects it.
QString normalized_camelot(const QString& code);

}  // namespace sorvana::gui::detail
