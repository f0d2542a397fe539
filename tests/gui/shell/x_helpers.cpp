/*
 * Lets the GUI tests look at the desktop and act on it through Xlib, independently of the shell
 * under test. The queries share one property reader that yields no bytes for a missing property,
 * so callers get an empty list or None. The actions only flush their requests, so a test has to
 * wait for the effect.
 */
#include "x_helpers.hpp"

#include <cstring>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace velto::gui_test {
namespace {

std::vector<unsigned char> property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 65536, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    // For format 32 Xlib returns an array of long: with an 8-byte long, three windows take 24
    // bytes, not 12.
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    out.assign(data, data + count * unit);
    XFree(data);
  }
  return out;
}

}  // namespace

std::vector<Window> client_windows(Display* d) {
  auto raw = property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<Window> out;
  for (std::size_t i = 0; i + sizeof(long) <= raw.size(); i += sizeof(long)) {
    long w;
    std::memcpy(&w, raw.data() + i, sizeof w);
    out.push_back(static_cast<Window>(w));
  }
  return out;
}

std::string window_title(Display* d, Window w) {
  auto raw = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  return std::string(raw.begin(), raw.end());
}

std::string window_class(Display* d, Window w) {
  auto raw = property(d, w, "WM_CLASS", XA_STRING);
  std::string s(raw.begin(), raw.end());
  // The property holds two null-terminated strings, so "a\0B\0" becomes "a B " with a trailing
  // space.
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

std::optional<Window> find_client(Display* d, const std::string& title) {
  for (Window w : client_windows(d))
    if (window_title(d, w) == title) return w;
  return std::nullopt;
}

bool is_viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

Window active_window(Display* d) {
  auto raw = property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A missing property gives no bytes, which counts as no active window.
  if (raw.size() < sizeof(long)) return None;
  long w;
  std::memcpy(&w, raw.data(), sizeof w);
  return static_cast<Window>(w);
}

void request_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // from a pager/user action
  // Goes to the root window, where the window manager listens; the window to close is named inside
  // the event.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

void click_at(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

}  // namespace velto::gui_test
