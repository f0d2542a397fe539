// Starts a program and reports how long it took from its exec to its first
// window on the screen: mapped (viewable), and painted, the first moment the
// window's pixels on the screen were (within 1 % of the sampled pixels) what
// they settled to, i.e. no change for a settle time or until the time limit.
// Polls the screen every few milliseconds; the window is the first viewable
// one whose title holds TITLE.
// No program-specific knowledge: the same probe times Velto's onboarding and
// another program's first window. Used by measure_first_window.sh.
//   first_window_probe TITLE COMMAND [ARGS...]
// Prints "mapped_ms=N painted_ms=N" (or "mapped_ms=none"), then ends the
// program's process group.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(3);
constexpr auto kSettle = std::chrono::milliseconds(2500);
constexpr auto kLimit = std::chrono::seconds(20);
constexpr int kStep = 3;  // every third pixel in each direction is compared

std::optional<Window> find_named(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool named = std::strstr(title, name) != nullptr;
    XFree(title);
    XWindowAttributes attrs;
    if (named && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) found = find_named(d, children[i], name);
  if (children) XFree(children);
  return found;
}

struct Frame {
  Clock::duration at;
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;  // the sampled pixels, row by row
};

// The window's sampled pixels as the screen shows them (from the root
// window: what is on the screen, whatever the window itself holds).
std::optional<Frame> grab(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Frame frame{.width = attrs.width, .height = attrs.height};
  for (int row = 0; row < attrs.height; row += kStep)
    for (int col = 0; col < attrs.width; col += kStep) frame.pixels.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
  XDestroyImage(image);
  return frame;
}

bool same_picture(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return false;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return differing * 100 <= a.pixels.size();
}

bool one_colour(const Frame& f) {
  for (unsigned long p : f.pixels)
    if (p != f.pixels.front()) return false;
  return true;
}

long ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_window_probe TITLE COMMAND [ARGS...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const char* title = argv[1];
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // The program's own output is not the probe's.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1), dup2(null, 2);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(child, child);

  std::optional<Window> window;
  std::optional<Clock::duration> mapped;
  std::vector<Frame> changes;   // each frame that differs from the one before
  std::optional<Frame> anchor;  // the frame since which the picture has not changed
  bool settled = false;
  while (Clock::now() - start < kLimit) {
    std::this_thread::sleep_for(kPoll);
    if (!window) window = find_named(d, DefaultRootWindow(d), title);
    if (!window) continue;
    auto frame = grab(d, *window);
    if (!frame) continue;
    frame->at = Clock::now() - start;
    if (!mapped) mapped = frame->at;
    // A blinking caret changes a few pixels: only a change of more than 1 %
    // starts the settle time again.
    if (!anchor || !same_picture(*frame, *anchor)) {
      anchor = *frame;
    } else if (frame->at - anchor->at >= kSettle && !one_colour(*anchor)) {
      settled = true;  // unchanged for the settle time: this is the painted window
      break;
    }
    if (changes.empty() || frame->pixels != changes.back().pixels || frame->width != changes.back().width)
      changes.push_back(std::move(*frame));
  }
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);
  if (!mapped) {
    std::printf("mapped_ms=none\n");
    return 1;
  }
  const Frame& last = changes.back();
  long painted = ms(last.at);
  for (const Frame& f : changes) {
    if (same_picture(f, last)) {
      painted = ms(f.at);
      break;
    }
  }
  // FIRST_WINDOW_PROBE_FRAMES=1: every change seen, and how far each is from the settled picture.
  if (const char* frames = std::getenv("FIRST_WINDOW_PROBE_FRAMES"); frames && *frames == '1') {
    for (const Frame& f : changes) {
      std::size_t differing = 0;
      for (std::size_t i = 0; i < f.pixels.size() && f.width == last.width && f.height == last.height; ++i)
        differing += f.pixels[i] != last.pixels[i];
      std::fprintf(stderr, "  change at %ld ms: %dx%d, %zu of %zu sampled pixels unlike the settled picture\n",
                   ms(f.at), f.width, f.height, differing, f.pixels.size());
    }
  }
  std::printf("mapped_ms=%ld painted_ms=%ld%s\n", ms(*mapped), painted, settled ? "" : " unsettled");
  return 0;
}
