// The GTK shell in a Wayland session, driven line by line on stdin, for the
// live checks of tests/wayland/shell_check.sh. The panel is made the way the
// program makes its inline preview: created hidden with its page loaded,
// non-activating and click-through, then given a frame and shown (and made
// non-activating again, as the program does after every show). Its page is a
// solid colour, so a screenshot shows where it lies.
//   panel X Y W H   frame the panel and show it
//   hide            hide it
//   settings        create (once) and focus a normal window titled "Probe settings"
//                   (its app_id: com.tryvelto.velto.WaylandProbe, the application id)
//   quit            end
// Prints "backend wayland|x11", "ready", then one line per
// command done ("shown", "hidden", "focused"), and one line per key the local
// key monitor sees: "key down|up NAME".
#include <cstdio>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "base/keys.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"

namespace velto::linux_shell {
std::span<const EmbeddedAsset> wayland_probe_assets();
}

using namespace velto;
using namespace velto::linux_shell;

namespace {

constexpr char kPanel[] = "ProbePanel";
constexpr char kSettings[] = "ProbeSettings";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void run_command(GtkShell& shell, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "panel") {
    double x = 0, y = 0, w = 0, h = 0;
    if (!(in >> x >> y >> w >> h)) return say("error: panel X Y W H");
    (void)shell.set_window_frame(kPanel, Rect{x, y, w, h});
    if (auto shown = shell.show_window(kPanel); !shown) return say("error: " + shown.error());
    (void)shell.make_non_activating(kPanel);
    say("shown");
  } else if (command == "hide") {
    if (auto hidden = shell.hide_window(kPanel); !hidden) return say("error: " + hidden.error());
    say("hidden");
  } else if (command == "settings") {
    if (!shell.window_exists(kSettings)) {
      WindowOptions options;
      options.label = kSettings;
      options.title = "Probe settings";
      options.width = 420;
      options.height = 300;
      options.visible = false;
      if (auto created = shell.create_window(options); !created) return say("error: " + created.error());
    }
    if (auto focused = shell.focus_window(kSettings); !focused) return say("error: " + focused.error());
    say("focused");
  } else if (command == "quit") {
    shell.exit(0);
  } else {
    say("error: unknown command " + command);
  }
}

}  // namespace

int main() {
  GtkShellOptions options;
  options.assets = wayland_probe_assets();
  options.wayland = true;
  options.application_id = "com.tryvelto.velto.WaylandProbe";  // the normal window's app_id
  auto created = GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 1;
  }
  GtkShell& shell = **created;
  say(std::string("backend ") + (shell.native_wayland() ? "wayland" : "x11"));
  shell.set_command_handler(
      [](const std::string&, const std::string&, const Json&, CommandReply reply) { reply(Json(nullptr)); });
  (void)shell.set_local_key_monitor([](const InputEvent& event) {
    if (event.type == InputEventType::KeyDown || event.type == InputEventType::KeyUp)
      say(std::string("key ") + (event.type == InputEventType::KeyDown ? "down " : "up ") +
          std::string(key_name(event.key)));
    return TapDecision::Pass;
  });

  WindowOptions panel;
  panel.label = kPanel;
  panel.title = "Probe panel";
  panel.width = 200;
  panel.height = 100;
  panel.position = Point{0, 0};
  panel.resizable = false;
  panel.visible = false;
  panel.decorations = false;
  panel.always_on_top = true;
  panel.shadow = false;
  if (auto made = shell.create_window(panel); !made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  (void)shell.make_non_activating(kPanel);
  (void)shell.set_click_through(kPanel, true);
  (void)shell.set_background_color(kPanel, Color{1, 0, 1, 1});

  // Commands come from a reader thread and run on the main thread in order.
  std::thread([&shell] {
    std::string line;
    while (std::getline(std::cin, line)) shell.run_on_main([&shell, line] { run_command(shell, line); });
    shell.run_on_main([&shell] { shell.exit(0); });
  }).detach();
  shell.run_on_main([] { say("ready"); });
  const int code = shell.run_main_loop();
  std::fflush(stdout);
  std::_Exit(code);
}
