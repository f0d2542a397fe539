#include "platform/linux/x11/display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <map>
#include <mutex>
#include <vector>

namespace velto::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<Display*, int> first_error;  // 0: none recorded
  std::map<Display*, std::vector<std::pair<unsigned long, int>>> all_errors;
  XErrorHandler previous = nullptr;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the handler may run at exit
  return *r;
}

int on_x_error(Display* display, XErrorEvent* event) {
  auto& r = registry();
  XErrorHandler previous;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.first_error.find(display);
    if (it != r.first_error.end()) {
      if (it->second == 0) it->second = event->error_code;
      auto& all = r.all_errors[display];
      if (all.size() < 4096) all.emplace_back(event->serial, event->error_code);
      return 0;
    }
    previous = r.previous;
  }
  return previous ? previous(display, event) : 0;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(registry().mutex);
    registry().previous = previous;
  });
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  if (!display) return;
  XCloseDisplay(display);
  std::lock_guard lock(registry().mutex);
  registry().first_error.erase(display);
  registry().all_errors.erase(display);
}

DisplayPtr open_display(const std::string& name) {
  install_handler_once();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return nullptr;
  std::lock_guard lock(registry().mutex);
  registry().first_error[display] = 0;
  return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  registry().first_error[display_] = 0;
  registry().all_errors[display_].clear();
}

ErrorTrap::~ErrorTrap() { code(); }

int ErrorTrap::code() {
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  auto it = registry().first_error.find(display_);
  return it == registry().first_error.end() ? 0 : it->second;
}

std::vector<std::pair<unsigned long, int>> ErrorTrap::errors() {
  XSync(display_, False);
  std::lock_guard lock(registry().mutex);
  return registry().all_errors[display_];
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> read_cardinals(Display* display, Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib widens 32-bit items to long
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

std::string read_string_property(Display* display, Window window, Atom property) {
  std::string value;
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  if (XGetWindowProperty(display, window, property, 0, 65536, False, AnyPropertyType, &actual_type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8) {
    value.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return value;
}

}  // namespace velto::x11
