// Measures how long the inline preview panel takes from the show request to
// its first paint on the screen, cold (first panel) and warm (later panels,
// the web process already running), with the real embedded front end.
// First paint = the first time the panel's screen area differs from what was
// there before the request (polled with XGetImage every 2 ms).
// Run under scripts/with-desktop; prints one line per run.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gdk/gdkx.h>
#include <glib.h>

#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/program_assets.hpp"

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
    if (cmd == "get_panel_config") return reply(Json{{"direction", "below"}, {"maxHeight", 400}, {"windowHeight", 220}});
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
  const int x = 200, y = 200, w = 440, h = 220;
  for (int run = 0; run < 6; ++run) {
    const auto before = grab(d, x, y, w, h);
    WindowOptions o;
    o.label = "inline-preview";
    o.title = "InlinePreview";
    o.width = w;
    o.height = h;
    o.position = Point{double(x), double(y)};
    o.resizable = false;
    o.decorations = false;
    o.transparent = true;
    o.always_on_top = true;
    o.shadow = false;
    o.accept_first_mouse = true;
    const auto start = Clock::now();
    (void)shell.create_window(o);
    (void)shell.make_non_activating("inline-preview");
    (void)shell.set_click_through("inline-preview", true);
    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(5)) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (grab(d, x, y, w, h) != before) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("panel show request to first paint, run %d (%s): %.0f ms\n", run + 1, run == 0 ? "first" : "warm", ms);
    std::fflush(stdout);
    spin(std::chrono::milliseconds(500));
    (void)shell.destroy_window("inline-preview");
    spin(std::chrono::milliseconds(500));
  }
  return 0;
}
