// The program's client of the desktop portal's remote desktop
// (portal/remote_desktop.hpp) on the command line, for the live checks of
// tests/gnome/desktop_check.sh:
//   portal_probe ANSWER-BOUND-MS [EVDEV-CODE...]
// Asks for the keyboard and prints "ready" once allowed, then types the keys
// (each pressed and released) and prints "typed"; or "unavailable: REASON".
// Exit status 0 when allowed, 1 otherwise.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal/remote_desktop.hpp"

using velto::linux_shell::PortalRemoteDesktop;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: portal_probe ANSWER-BOUND-MS [EVDEV-CODE...]\n");
    return 2;
  }
  const std::chrono::milliseconds bound(std::stol(argv[1]));
  std::vector<unsigned> codes;
  for (int i = 2; i < argc; ++i) codes.push_back(static_cast<unsigned>(std::stoul(argv[i])));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto portal = PortalRemoteDesktop::start({.ready = [loop] { g_main_loop_quit(loop); },
                                            .unavailable =
                                                [loop](const std::string& reason) {
                                                  std::printf("unavailable: %s\n", reason.c_str());
                                                  g_main_loop_quit(loop);
                                                }},
                                           {.answer_bound = bound});
  g_main_loop_run(loop);
  if (!portal->ready()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  // Keys go from another thread, as the program's flows send them.
  bool typed = true;
  std::thread keys([&] {
    for (unsigned code : codes) typed = portal->key(code, true) && portal->key(code, false) && typed;
  });
  keys.join();
  if (!codes.empty()) std::printf(typed ? "typed\n" : "a key was refused\n");
  g_main_loop_unref(loop);
  return typed ? 0 : 1;
}
