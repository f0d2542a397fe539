#pragma once
// The inline state machine and the context of the current transformation.
// Threads coordinate through INLINE_STATE and the context; every change of
// state goes through change_state, which logs it.
#include <atomic>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"

namespace velto {

struct App;

enum class InlineState : std::uint8_t { Idle = 0, Loading = 1, Preview = 2 };

extern std::atomic<std::uint8_t> INLINE_STATE;
// The current text came from the accessibility fallback (most likely a terminal).
extern std::atomic<bool> CAPTURED_VIA_AX;
// The panel's settings section is open for this transformation.
extern std::atomic<bool> SETTINGS_EXPANDED;

InlineState inline_state();
bool inline_state_is_active();  // LOADING or PREVIEW
// "IDLE", "LOADING", "PREVIEW", or "UNKNOWN" for any other code.
const char* state_name(std::uint8_t code);

// Exchanges the state and prints "[InlineMode] State: {old} → {new}" when it
// changed. Leaving or entering IDLE also tells the desktop whether keys may
// be swallowed now. Returns the previous state code.
std::uint8_t change_state(App& app, InlineState next);

void store_original_text(const std::string& text);
std::optional<std::string> get_original_text();  // none when empty
void store_translation(const std::string& text);
std::optional<std::string> get_translation();  // none when empty
// Ends a transformation: both texts, SETTINGS_EXPANDED, CAPTURED_VIA_AX and the
// panel anchor. The state and the card rectangle are left to the flows.
void clear_context();

// Every transformation carries a tag; only the current one may send pieces
// to the panel or store its result. Starting a new transformation or ending
// the current one (cancel, confirm, restore) retires the old tag, so a stream
// that finishes late can never reach a newer panel.
std::uint64_t begin_transformation();
void retire_transformation();
bool is_current_transformation(std::uint64_t tag);
// Emits the event only while the tag is current.
bool emit_if_current(App& app, std::uint64_t tag, const std::string& event, const nlohmann::json& payload);
// While the tag is current and the state is LOADING: runs `finish` (which
// stores the result or reports the error) and changes the state to PREVIEW.
// Returns false when the result was dropped.
template <typename Finish>
bool finish_if_current(App& app, std::uint64_t tag, Finish&& finish);

namespace detail {
std::unique_lock<std::mutex> lock_transformation_gate();
std::uint64_t current_transformation_tag();
}  // namespace detail

template <typename Finish>
bool finish_if_current(App& app, std::uint64_t tag, Finish&& finish) {
  auto gate = detail::lock_transformation_gate();
  if (detail::current_transformation_tag() != tag) return false;
  if (inline_state() != InlineState::Loading) return false;
  finish();
  change_state(app, InlineState::Preview);
  return true;
}

}  // namespace velto
