#include "inline_mode/state.hpp"

#include <mutex>

#include "base/app.hpp"
#include "base/log_line.hpp"
#include "inline_mode/placement.hpp"

namespace velto {

std::atomic<std::uint8_t> INLINE_STATE{0};
std::atomic<bool> CAPTURED_VIA_AX{false};
std::atomic<bool> SETTINGS_EXPANDED{false};

namespace {

struct InlineContext {
  std::string original_text;
  std::string translation;
};
std::mutex g_context_mutex;
InlineContext INLINE_CONTEXT;

std::mutex g_gate;
std::uint64_t g_current_tag = 0;

}  // namespace

InlineState inline_state() { return static_cast<InlineState>(INLINE_STATE.load()); }

bool inline_state_is_active() {
  const std::uint8_t code = INLINE_STATE.load();
  return code == 1 || code == 2;
}

const char* state_name(std::uint8_t code) {
  switch (code) {
    case 0: return "IDLE";
    case 1: return "LOADING";
    case 2: return "PREVIEW";
    default: return "UNKNOWN";
  }
}

std::uint8_t change_state(App& app, InlineState next) {
  const auto code = static_cast<std::uint8_t>(next);
  const std::uint8_t old = INLINE_STATE.exchange(code);
  if (old != code) {
    log_out(std::string("[InlineMode] State: ") + state_name(old) + " \u2192 " + state_name(code));
    const bool was_idle = old == 0;
    const bool now_idle = code == 0;
    if (was_idle != now_idle) app.desktop.set_key_swallowing(!now_idle);
  }
  return old;
}

void store_original_text(const std::string& text) {
  std::lock_guard lock(g_context_mutex);
  INLINE_CONTEXT.original_text = text;
}

std::optional<std::string> get_original_text() {
  std::lock_guard lock(g_context_mutex);
  if (INLINE_CONTEXT.original_text.empty()) return std::nullopt;
  return INLINE_CONTEXT.original_text;
}

void store_translation(const std::string& text) {
  std::lock_guard lock(g_context_mutex);
  INLINE_CONTEXT.translation = text;
}

std::optional<std::string> get_translation() {
  std::lock_guard lock(g_context_mutex);
  if (INLINE_CONTEXT.translation.empty()) return std::nullopt;
  return INLINE_CONTEXT.translation;
}

void clear_context() {
  {
    std::lock_guard lock(g_context_mutex);
    INLINE_CONTEXT = {};
  }
  SETTINGS_EXPANDED.store(false);
  CAPTURED_VIA_AX.store(false);
  clear_panel_anchor();
}

std::uint64_t begin_transformation() {
  std::lock_guard lock(g_gate);
  return ++g_current_tag;
}

void retire_transformation() {
  std::lock_guard lock(g_gate);
  ++g_current_tag;
}

bool is_current_transformation(std::uint64_t tag) {
  std::lock_guard lock(g_gate);
  return g_current_tag == tag;
}

bool emit_if_current(App& app, std::uint64_t tag, const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(g_gate);
  if (g_current_tag != tag) return false;
  app.events.emit(event, payload);
  return true;
}

namespace detail {
std::unique_lock<std::mutex> lock_transformation_gate() { return std::unique_lock(g_gate); }
std::uint64_t current_transformation_tag() { return g_current_tag; }
}  // namespace detail

}  // namespace velto
