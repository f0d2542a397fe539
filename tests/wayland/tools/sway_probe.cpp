// The sway IPC client on the command line, for the Wayland test desktop's
// live checks (tests/wayland/desktop_check.sh): what it reports of the real
// compositor, as JSON on stdout; errors on stderr with exit status 1.
//   sway_probe focused      the focused view, or null
//   sway_probe focus CON_ID focus that view
//   sway_probe outputs      the outputs
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/sway/ipc.hpp"

namespace {

nlohmann::json rect_json(const velto::sway::Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

int fail(const std::string& reason) {
  std::cerr << "sway_probe: " << reason << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const std::string_view command = argc > 1 ? argv[1] : "";
  auto socket = velto::sway::socket_from_environment();
  if (!socket) return fail(socket.error());
  auto client = velto::sway::Client::connect(*socket, 2s);
  if (!client) return fail(client.error());

  if (command == "focused" && argc == 2) {
    auto window = client->focused_window();
    if (!window) return fail(window.error());
    nlohmann::json out = nullptr;
    if (*window) {
      const auto& w = **window;
      out = {{"con_id", w.con_id}, {"app_id", w.app_id}, {"x11", w.x11},
             {"name", w.name},     {"pid", w.pid},       {"rect", rect_json(w.rect)}};
    }
    std::cout << out.dump() << "\n";
    return 0;
  }
  if (command == "focus" && argc == 3) {
    const std::string_view text = argv[2];
    std::int64_t con_id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), con_id);
    if (error != std::errc() || end != text.data() + text.size())
      return fail("not a container id: " + std::string(text));
    auto focused = client->focus_window(con_id);
    if (!focused) return fail(focused.error());
    return 0;
  }
  if (command == "outputs" && argc == 2) {
    auto outputs = client->outputs();
    if (!outputs) return fail(outputs.error());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& o : *outputs) {
      out.push_back({{"name", o.name}, {"rect", rect_json(o.rect)}, {"scale", o.scale}, {"active", o.active}});
    }
    std::cout << out.dump() << "\n";
    return 0;
  }
  std::cerr << "usage: sway_probe focused | focus CON_ID | outputs\n";
  return 2;
}
