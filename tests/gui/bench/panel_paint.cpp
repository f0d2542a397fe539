// Measures how long the inline preview panel takes from the show request to
// its first paint on the screen, with the real embedded front end:
//   - created per show (the first one cold, later ones with the web process
//     already running), as the panel was before it was kept;
//   - kept: created hidden once with its page loaded, then only shown (the
//     program's way), 10 times, with the median.
// First paint = the first time the panel's screen area differs from what was
// there before the request (polled with XGetImage every 2 ms).
// Run under scripts/with-desktop; prints one line per run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>
#include <glib.h>

#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/program_assets.hpp"

using namespace velto;
using namespace velto::linux_shell;
using Clock = std::chrono::steady_clock;

namespace {

void spin(std::chrono::milliseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<unsigned long> grab(Display* d, int x, int y, int w, int h) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  std::vector<unsigned long> px;
  if (!img) return px;
  for (int j = 0; j < h; j += 4)
    for (int i = 0; i < w; i += 4) px.push_back(XGetPixel(img, i, j));
  XDestroyImage(img);
  return px;
}

}  // namespace

namespace velto::linux_shell {
std::span<const EmbeddedAsset> gui_test_assets();
}

// --test-page: the small test page instead of the front end (the shell's own share).
int main(int argc, char** argv) {
  GtkShellOptions options;
  options.assets = argc > 1 && std::string_view(argv[1]) == "--test-page" ? gui_test_assets() : ui_assets();
  auto created = GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 1;
  }
  GtkShell& shell = **created;
  // The pages ask for their preferences; answer with the defaults.
  shell.set_command_handler([](const std::string&, const std::string& cmd, const Json&, CommandReply reply) {
    if (cmd == "get_target_language") return reply(Json("en"));
    if (cmd == "get_action_mode") return reply(Json("translate"));
    if (cmd == "get_output_mode") return reply(Json("replace"));
    if (cmd == "get_rewrite_style") return reply(Json("professional"));
    if (cmd == "get_panel_config")
      return reply(Json{{"direction", "below"}, {"maxHeight", 400}, {"windowHeight", 220}});
    reply(Json(nullptr));
  });
  WindowOptions main_options;
  main_options.label = "main";
  main_options.title = "Settings";
  main_options.width = 520;
  main_options.height = 610;
  main_options.visible = false;
  (void)shell.create_window(main_options);
  spin(std::chrono::milliseconds(3000));  // main loaded: the web process is warm
  if (argc > 1 && std::string_view(argv[argc - 1]) == "--idle") {
    std::printf("idle\n");  // main loaded and hidden: measure memory from outside now
    std::fflush(stdout);
    spin(std::chrono::milliseconds(60000));
    return 0;
  }

  Display* d = gdk_x11_get_default_xdisplay();
  const bool test_page = argc > 1 && std::string_view(argv[1]) == "--test-page";
  const int x = 200, y = 200, w = 440, h = 220;
  WindowOptions o;
  o.label = "inline-preview";
  o.title = "InlinePreview";
  o.page = test_page ? "index.html" : "preview.html";
  o.width = w;
  o.height = h;
  o.position = Point{double(x), double(y)};
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.shadow = false;
  o.accept_first_mouse = true;
  // Milliseconds from `start` until the panel's screen area changes; -1 after 5 s.
  auto first_paint = [&](const std::vector<unsigned long>& before, Clock::time_point start) {
    while (Clock::now() - start < std::chrono::seconds(5)) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (grab(d, x, y, w, h) != before) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1.0;
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };

  std::vector<double> per_show;
  for (int run = 0; run < 6; ++run) {
    const auto before = grab(d, x, y, w, h);
    const auto start = Clock::now();
    (void)shell.create_window(o);
    (void)shell.make_non_activating("inline-preview");
    (void)shell.set_click_through("inline-preview", true);
    const double ms = first_paint(before, start);
    if (run > 0) per_show.push_back(ms);
    std::printf("panel created and shown to first paint, run %d (%s): %.0f ms\n", run + 1, run == 0 ? "first" : "warm",
                ms);
    std::fflush(stdout);
    spin(std::chrono::milliseconds(500));
    (void)shell.destroy_window("inline-preview");
    spin(std::chrono::milliseconds(500));
  }

  WindowOptions hidden = o;
  hidden.visible = false;
  (void)shell.create_window(hidden);
  (void)shell.make_non_activating("inline-preview");
  (void)shell.set_click_through("inline-preview", true);
  spin(std::chrono::milliseconds(2000));  // its page loaded while hidden
  std::vector<double> kept;
  for (int run = 0; run < 10; ++run) {
    const auto before = grab(d, x, y, w, h);
    const auto start = Clock::now();
    (void)shell.show_window("inline-preview");
    const double ms = first_paint(before, start);
    kept.push_back(ms);
    std::printf("kept panel shown to first paint, run %d: %.0f ms\n", run + 1, ms);
    std::fflush(stdout);
    spin(std::chrono::milliseconds(300));
    (void)shell.hide_window("inline-preview");
    spin(std::chrono::milliseconds(500));
  }
  std::printf(
      "median: created per show (warm web process) %.0f ms over %zu runs; kept and shown %.0f ms over %zu runs\n",
      median(per_show), per_show.size(), median(kept), kept.size());
  return 0;
}
