// Double-taps Alt through XTest in the focused application and reports how
// long it took from the second Alt release until the preview card was on the
// screen: the window titled "InlinePreview" viewable, a pixel of its card in
// the card's background colour, then the first streamed words on it (a dark
// grey pixel in the card's first text line; what the card shows while it
// waits, the spinner and "Translating", is light grey and violet). Polls
// every millisecond. Used by tests/x11/measure_program_inline.sh; prints
// "shown_ms=N paint_ms=N words_ms=N|none" (the window viewable, the card
// painted, its first words painted) or "paint_ms=none".
//
// `x11_paint_probe tab`, with the card up and its answer painted: presses Tab
// (the next instruction: the panel drops the answer and asks again) and
// reports how long it took from the Tab release until the new answer's first
// words were painted: "cleared_ms=N|none words_ms=N|none" (the old words
// gone from the first line; words there again after that, or words that
// differ from the old ones where the old were never seen gone).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kCardBackground = 0xF5F5F7;

void find_named(Display* d, Window w, const char* name, std::vector<Window>& found) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    if (std::strcmp(title, name) == 0) found.push_back(w);
    XFree(title);
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) find_named(d, children[i], name, found);
  if (children) XFree(children);
}

// A pixel inside the card near its top right, where no text is drawn.
bool viewable(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

bool card_painted(Display* d, Window panel) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, panel, &attrs) || attrs.map_state != IsViewable) return false;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, panel, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x + attrs.width - 30, y + 12, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long pixel = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return pixel == kCardBackground;
}

// The card's first text line in the panel, below the card's top (the same
// layout the background pixel above assumes: the card at the panel's top):
// 4 px around the card, its 1 px border, 10 px inside, one 13 px line of 1.5.
constexpr int kTextLeft = 21, kTextTop = 15, kTextHeight = 20, kTextRightMargin = 21;

// A glyph of the result text (#000000CC on the card): dark and grey.
bool is_text_pixel(unsigned long pixel) {
  const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
  const int high = std::max({r, g, b}), low = std::min({r, g, b});
  return high <= 0x80 && high - low <= 0x20;
}

// The pixels of the card's first text line; empty when the panel is not viewable.
std::vector<unsigned long> first_line(Display* d, Window panel) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, panel, &attrs) || attrs.map_state != IsViewable) return {};
  const int width = attrs.width - kTextLeft - kTextRightMargin;
  if (width <= 0 || attrs.height < kTextTop + kTextHeight) return {};
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, panel, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), x + kTextLeft, y + kTextTop, unsigned(width), kTextHeight, AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<unsigned long> pixels;
  pixels.reserve(std::size_t(width) * kTextHeight);
  for (int row = 0; row < kTextHeight; ++row)
    for (int col = 0; col < width; ++col) pixels.push_back(XGetPixel(img, col, row) & 0xFFFFFF);
  XDestroyImage(img);
  return pixels;
}

bool has_text(const std::vector<unsigned long>& line) { return std::ranges::any_of(line, is_text_pixel); }

bool words_painted(Display* d, Window panel) { return has_text(first_line(d, panel)); }

std::optional<Window> viewable_panel(Display* d) {
  std::vector<Window> panels;
  find_named(d, DefaultRootWindow(d), "InlinePreview", panels);
  for (Window panel : panels)
    if (viewable(d, panel)) return panel;
  return std::nullopt;
}

int measure_tab(Display* d) {
  const std::optional<Window> panel = viewable_panel(d);
  if (!panel) {
    std::printf("cleared_ms=none words_ms=none (no panel)\n");
    return 1;
  }
  const std::vector<unsigned long> before = first_line(d, *panel);
  if (!has_text(before)) {
    std::printf("cleared_ms=none words_ms=none (no answer on the card)\n");
    return 1;
  }
  const KeyCode tab = XKeysymToKeycode(d, XK_Tab);
  XTestFakeKeyEvent(d, tab, True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  XTestFakeKeyEvent(d, tab, False, CurrentTime);
  XSync(d, False);
  const auto released = Clock::now();
  const auto deadline = released + std::chrono::seconds(10);
  auto since_release = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - released).count(); };
  std::optional<double> cleared_ms;
  while (Clock::now() < deadline) {
    const std::optional<Window> now = viewable_panel(d);
    if (!now) break;
    const std::vector<unsigned long> line = first_line(d, *now);
    const bool text = has_text(line);
    if (!text && !cleared_ms) cleared_ms = since_release();
    if (text && (cleared_ms || line != before)) {
      const double words_ms = since_release();
      if (cleared_ms)
        std::printf("cleared_ms=%.0f words_ms=%.0f\n", *cleared_ms, words_ms);
      else
        std::printf("cleared_ms=none words_ms=%.0f\n", words_ms);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (cleared_ms)
    std::printf("cleared_ms=%.0f words_ms=none\n", *cleared_ms);
  else
    std::printf("cleared_ms=none words_ms=none\n");
  return 0;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while polled

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  if (argc > 1 && std::strcmp(argv[1], "tab") == 0) {
    const int status = measure_tab(d);
    XCloseDisplay(d);
    return status;
  }
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XSync(d, False);
  const auto released = Clock::now();
  const auto deadline = released + std::chrono::seconds(10);
  std::optional<double> shown_ms, paint_ms;
  auto since_release = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - released).count(); };
  while (Clock::now() < deadline) {
    // Looked up afresh each time: the toolkit may replace the window it first made.
    std::vector<Window> panels;
    find_named(d, DefaultRootWindow(d), "InlinePreview", panels);
    for (Window panel : panels) {
      if (!shown_ms && viewable(d, panel)) shown_ms = since_release();
      if (!paint_ms && card_painted(d, panel)) paint_ms = since_release();
      if (paint_ms && words_painted(d, panel)) {
        std::printf("shown_ms=%.0f paint_ms=%.0f words_ms=%.0f\n", shown_ms.value_or(-1), *paint_ms, since_release());
        XCloseDisplay(d);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (paint_ms)
    std::printf("shown_ms=%.0f paint_ms=%.0f words_ms=none\n", shown_ms.value_or(-1), *paint_ms);
  else
    std::printf("paint_ms=none\n");
  XCloseDisplay(d);
  return 0;
}
