#include "platform/linux/screens.hpp"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace velto::linux_shell {

Rect visible_frame(const Rect& monitor, const std::optional<Rect>& work_area) {
  if (!work_area) return monitor;
  const double x0 = std::max(monitor.x, work_area->x);
  const double y0 = std::max(monitor.y, work_area->y);
  const double x1 = std::min(monitor.x + monitor.width, work_area->x + work_area->width);
  const double y1 = std::min(monitor.y + monitor.height, work_area->y + work_area->height);
  if (x1 <= x0 || y1 <= y0) return monitor;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::vector<Screen> screens_from_monitors(std::vector<Rect> monitors, int primary_index,
                                          const std::optional<Rect>& work_area, double scale) {
  if (primary_index > 0 && primary_index < static_cast<int>(monitors.size()))
    std::rotate(monitors.begin(), monitors.begin() + primary_index, monitors.begin() + primary_index + 1);
  const auto to_points = [scale](Rect r) {
    return Rect{r.x / scale, r.y / scale, r.width / scale, r.height / scale};
  };
  std::vector<Screen> screens;
  for (const Rect& m : monitors)
    screens.push_back(Screen{to_points(m), to_points(visible_frame(m, work_area))});
  return screens;
}

namespace {

std::optional<long> current_desktop(Display* display, Window root) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  if (atom == None || XGetWindowProperty(display, root, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                         &after, &data) != Success)
    return std::nullopt;
  std::optional<long> desktop;
  if (data && type == XA_CARDINAL && format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return desktop;
}

std::optional<Rect> work_area(Display* display, Window root) {
  const Atom atom = XInternAtom(display, "_NET_WORKAREA", True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<Rect> area;
  if (data && type == XA_CARDINAL && format == 32 && count >= 4) {
    const long* values = reinterpret_cast<long*>(data);
    long desktop = current_desktop(display, root).value_or(0);
    if (desktop < 0 || static_cast<unsigned long>(desktop * 4 + 4) > count) desktop = 0;
    const long* v = values + desktop * 4;
    area = Rect{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
  }
  if (data) XFree(data);
  return area;
}

}  // namespace

std::vector<Screen> query_screens(Display* display, double scale) {
  const Window root = DefaultRootWindow(display);
  std::vector<Rect> monitors;
  int primary = 0;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      monitors.push_back(Rect{double(info[i].x), double(info[i].y), double(info[i].width), double(info[i].height)});
      if (info[i].primary) primary = i;
    }
    if (info) XRRFreeMonitors(info);
  }
  if (monitors.empty()) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, root, &attrs) && attrs.width > 0)
      monitors.push_back(Rect{0, 0, double(attrs.width), double(attrs.height)});
  }
  return screens_from_monitors(std::move(monitors), primary, work_area(display, root), scale);
}

}  // namespace velto::linux_shell
