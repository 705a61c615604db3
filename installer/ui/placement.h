#pragma once

class QWidget;

namespace velmora {

/// Which point of a placed widget is put on the placement point.
enum class Anchor { top_left, centre, bottom_right };

/// Keeps `widget` at a point given as fractions of its parent's size, moved by pixel
/// offsets, with the named anchor of the widget on that point. The widget keeps its natural
/// size, or takes `relative_width` of the parent's width when that is above 0.
void place(QWidget* widget, double rel_x, double rel_y, Anchor anchor, int dx = 0, int dy = 0,
           double relative_width = 0.0);

}  // namespace velmora
