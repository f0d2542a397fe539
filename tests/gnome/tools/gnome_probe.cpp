// The program's client of Velto's GNOME Shell extension on the command line,
// for the live checks of tests/gnome/desktop_check.sh:
//   gnome_probe available        "yes" or "no"
//   gnome_probe focused          "ID PID CLASS X11 FX FY FW FH BX BY BW BH", or "none"
//   gnome_probe activate ID      "activated" or "no such window"
// Exit status 1 when the extension does not answer (its words on stderr).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/gnome/shell_extension.hpp"

using velto::gnome::ShellExtension;

int main(int argc, char** argv) {
  ShellExtension extension({});
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "available") {
    std::printf("%s\n", extension.available() ? "yes" : "no");
    return 0;
  }
  if (command == "activate" && argc == 3) {
    auto activated = extension.activate(std::stoull(argv[2]));
    if (!activated) return std::fprintf(stderr, "%s\n", activated.error().c_str()), 1;
    std::printf("%s\n", *activated ? "activated" : "no such window");
    return 0;
  }
  if (command == "focused") {
    auto focused = extension.focused_window();
    if (!focused) return std::fprintf(stderr, "%s\n", focused.error().c_str()), 1;
    if (!*focused) return std::printf("none\n"), 0;
    const auto& w = **focused;
    std::printf("%llu %lld %s %s %g %g %g %g %g %g %g %g\n", static_cast<unsigned long long>(w.id),
                static_cast<long long>(w.pid), w.wm_class.c_str(), w.x11 ? "x11" : "wayland", w.frame.x, w.frame.y,
                w.frame.width, w.frame.height, w.buffer.x, w.buffer.y, w.buffer.width, w.buffer.height);
    return 0;
  }
  std::fprintf(stderr, "usage: gnome_probe available | focused | activate ID\n");
  return 2;
}
