#pragma once
// Places and sizes on the user's screens. Coordinates are global points,
// origin at the top-left corner of the primary screen, y downwards.

namespace velto {

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace velto
