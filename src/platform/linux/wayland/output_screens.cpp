#include "platform/linux/wayland/output_screens.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/linux/wayland/connection.hpp"
#include "xdg-output-unstable-v1-client.h"

namespace velto::wl {
namespace {

// What an output tells of itself: wl_output its position and mode (in
// pixels) and scale, xdg-output its logical place and size.
struct Output {
  wl_output* proxy = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::int32_t x = 0, y = 0;                     // wl_output.geometry
  std::int32_t mode_width = 0, mode_height = 0;  // the current mode
  std::int32_t scale = 1;
  bool logical = false;  // xdg-output told the place and size below
  std::int32_t logical_x = 0, logical_y = 0, logical_width = 0, logical_height = 0;

  ~Output() {
    if (xdg) zxdg_output_v1_destroy(xdg);
    if (proxy) {
      if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= 3) {
        wl_output_release(proxy);
      } else {
        wl_output_destroy(proxy);
      }
    }
  }

  Rect frame() const {
    if (logical && logical_width > 0 && logical_height > 0)
      return {double(logical_x), double(logical_y), double(logical_width), double(logical_height)};
    const double s = scale > 0 ? scale : 1;
    return {double(x), double(y), mode_width / s, mode_height / s};
  }
};

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                 const char*, const char*, std::int32_t) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* o = static_cast<Output*>(data);
  o->mode_width = width;
  o->mode_height = height;
}
void on_done(void*, wl_output*) {}
void on_scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void on_name(void*, wl_output*, const char*) {}
void on_description(void*, wl_output*, const char*) {}
constexpr wl_output_listener kOutputListener = {on_geometry, on_mode, on_done, on_scale, on_name, on_description};

void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->logical_x = x;
  o->logical_y = y;
}
void on_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->logical_width = width;
  o->logical_height = height;
}
void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_description(void*, zxdg_output_v1*, const char*) {}
constexpr zxdg_output_v1_listener kXdgOutputListener = {on_logical_position, on_logical_size, on_xdg_done, on_xdg_name,
                                                        on_xdg_description};

}  // namespace

OutputScreens::OutputScreens(std::string display_name, std::chrono::milliseconds timeout)
    : display_name_(std::move(display_name)), timeout_(timeout) {}

std::vector<velto::Screen> OutputScreens::screens() {
  DisplayPtr display = connect_display(display_name_);
  if (!display) return {};
  auto globals = Globals::list(display.get(), timeout_);
  if (!globals) return {};
  std::vector<std::unique_ptr<Output>> outputs;
  // Version 4 has the name and description events the listener answers.
  for (void* proxy : globals->bind_all(&wl_output_interface, 2, 4)) {
    auto output = std::make_unique<Output>();
    output->proxy = static_cast<wl_output*>(proxy);
    wl_output_add_listener(output->proxy, &kOutputListener, output.get());
    outputs.push_back(std::move(output));
  }
  // Version 2 and later tell name and description, and 3 stops sending done.
  auto* manager = static_cast<zxdg_output_manager_v1*>(globals->bind(&zxdg_output_manager_v1_interface, 1, 3));
  if (manager) {
    for (auto& output : outputs) {
      output->xdg = zxdg_output_manager_v1_get_xdg_output(manager, output->proxy);
      zxdg_output_v1_add_listener(output->xdg, &kXdgOutputListener, output.get());
    }
  }
  const bool answered = roundtrip(display.get(), timeout_);
  std::vector<velto::Screen> screens;
  if (answered) {
    for (const auto& output : outputs) {
      const Rect frame = output->frame();
      if (frame.width > 0 && frame.height > 0) screens.push_back({frame, frame});
    }
  }
  outputs.clear();
  if (manager) zxdg_output_manager_v1_destroy(manager);
  globals.reset();
  wl_display_flush(display.get());
  std::ranges::stable_partition(screens, [](const velto::Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return screens;
}

std::expected<velto::Point, std::string> OutputScreens::mouse_location() {
  const std::vector<velto::Screen> all = screens();
  if (all.empty()) return std::unexpected(std::string("the compositor tells no output"));
  const Rect& area = all.front().visible_frame;
  // The last row of pixels, so the point is on this output and no other.
  return velto::Point{area.x + area.width / 2.0, area.y + area.height - 1};
}

}  // namespace velto::wl
