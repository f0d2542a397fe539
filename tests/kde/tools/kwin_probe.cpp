// KWin's windows and screens as the program sees them (kwin/window_system),
// on the command line, in the headless KWin of scripts/with-kwin (and the
// time one question takes, for docs/performance.md):
//   kwin_probe active          the active window as JSON, or null
//   kwin_probe screens         the screens
//   kwin_probe activate ID     activates that window
//   kwin_probe time N          N questions, then the median and the slowest in ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/kwin/window_system.hpp"

namespace {
nlohmann::json rect_json(const velto::Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}
int fail(const std::string& why) {
  std::cerr << "kwin_probe: " << why << "\n";
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  velto::kwin::WindowSystem windows({});
  if (!windows.connected()) return fail("KWin's scripting did not answer");
  if (command == "active" && argc == 2) {
    auto report = windows.ask();
    if (!report) return fail(report.error());
    nlohmann::json out = nullptr;
    if (report->active) {
      const auto& w = *report->active;
      out = {{"id", w.id},   {"resource_class", w.resource_class}, {"pid", w.pid},
             {"x11", w.x11}, {"surface", rect_json(w.surface)},    {"frame", rect_json(w.frame)}};
    }
    std::cout << out.dump() << "\n";
    return 0;
  }
  if (command == "screens" && argc == 2) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : windows.screens())
      out.push_back({{"frame", rect_json(s.frame)}, {"visible", rect_json(s.visible_frame)}});
    std::cout << out.dump() << "\n";
    auto mouse = windows.mouse_location();
    if (mouse) std::cout << "pointer stand-in " << mouse->x << " " << mouse->y << "\n";
    return 0;
  }
  if (command == "activate" && argc == 3) {
    windows.activate_app({argv[2], "probe"});
    auto report = windows.ask();
    if (!report || !report->active || report->active->id != argv[2]) return fail("not active");
    return 0;
  }
  if (command == "time" && argc == 3) {
    std::vector<double> ms;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      auto start = std::chrono::steady_clock::now();
      auto report = windows.ask();
      if (!report) return fail(report.error());
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(ms);
    std::printf("median %.2f ms, slowest %.2f ms over %zu\n", ms[ms.size() / 2], ms.back(), ms.size());
    return 0;
  }
  std::cerr << "usage: kwin_probe active | screens | activate ID | time N\n";
  return 2;
}
