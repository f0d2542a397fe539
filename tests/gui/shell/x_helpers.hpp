#pragma once
// Small Xlib helpers for looking at the desktop from the GUI tests.
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace velto::gui_test {

// Managed top-level windows (EWMH client list) and their titles.
std::vector<Window> client_windows(Display* d);
std::string window_title(Display* d, Window w);
std::string window_class(Display* d, Window w);
std::optional<Window> find_client(Display* d, const std::string& title);
bool is_viewable(Display* d, Window w);
Window active_window(Display* d);
// Asks the window manager to close a window, as its close button does.
void request_close(Display* d, Window w);
// A real button press and release at a root position, through XTest.
void click_at(Display* d, int x, int y);

}  // namespace velto::gui_test
