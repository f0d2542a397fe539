#pragma once
// Private X11 connections of the desktop backend. Each component keeps its own
// connection and uses it from one thread at a time, so Xlib needs no global
// locking. Errors on these connections are recorded instead of ending the
// process (Xlib's default); errors on other connections (the toolkit's) go to
// the handler that was installed before.
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection (empty name: $DISPLAY); null when the server is unreachable.
DisplayPtr open_display(const std::string& name);

// Records X errors of one connection while alive. code() syncs and returns the
// first error code seen since construction (0: none).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int code();
  // Every error since construction, with the serial number of the request
  // that caused it (compare with NextRequest() taken before the request).
  std::vector<std::pair<unsigned long, int>> errors();

 private:
  Display* display_;
};

Atom atom(Display* display, const char* name);
// The value of a window property of 32-bit items (CARDINAL, WINDOW, ATOM...).
std::vector<unsigned long> read_cardinals(Display* display, Window window, Atom property, Atom type);
std::string read_string_property(Display* display, Window window, Atom property);

}  // namespace velto::x11
