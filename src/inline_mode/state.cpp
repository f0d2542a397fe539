/*
 * Keeps the data of one inline transformation and decides which work may still touch it. A tag
 * from begin_transformation goes with the work; emit_if_current and finish_if_current act under
 * gate_ only while that tag is current, so output of a replaced transformation is dropped.
 * Context, early start, early card and transformer each have their own mutex, while the state code
 * is an atomic changed through change_state.
 */
#include "inline_mode/state.hpp"

#include "base/app.hpp"
#include "base/log_line.hpp"

#include <utility>

namespace velto {

const char* state_name(std::uint8_t code) {
  switch (code) {
    case 0: return "IDLE";
    case 1: return "LOADING";
    case 2: return "PREVIEW";
    default: return "UNKNOWN";
  }
}

InlineState InlineSession::inline_state() const { return static_cast<InlineState>(INLINE_STATE.load()); }

bool InlineSession::inline_state_is_active() const {
  const std::uint8_t code = INLINE_STATE.load();
  return code == 1 || code == 2;
}

void InlineSession::store_original_text(const std::string& text) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.original_text = text;
}

std::optional<std::string> InlineSession::get_original_text() const {
  std::lock_guard lock(context_mutex_);
  if (INLINE_CONTEXT.original_text.empty()) return std::nullopt;
  return INLINE_CONTEXT.original_text;
}

void InlineSession::store_translation(const std::string& text) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.translation = text;
}

std::optional<std::string> InlineSession::get_translation() const {
  std::lock_guard lock(context_mutex_);
  if (INLINE_CONTEXT.translation.empty()) return std::nullopt;
  return INLINE_CONTEXT.translation;
}

void InlineSession::store_accessible_line(std::optional<AccessibleLine> line) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.accessible_line = std::move(line);
}

std::optional<AccessibleLine> InlineSession::get_accessible_line() const {
  std::lock_guard lock(context_mutex_);
  return INLINE_CONTEXT.accessible_line;
}

void InlineSession::announce_early_start() {
  std::lock_guard lock(early_mutex_);
  early_announced_ = true;
}

std::shared_ptr<EarlyStart> InlineSession::settle_early_start(std::shared_ptr<EarlyStart> early) {
  std::lock_guard lock(early_mutex_);
  early_announced_ = false;
  // Wakes the waiter even when nothing started, so take_early_start need not sit out its whole
  // bound.
  early_settled_.notify_all();
  if (!early) return nullptr;  // nothing started: an older one stays for its own trigger
  // After the swap `early` holds the replaced start, or null if there was none.
  std::swap(early_start_, early);
  return early;
}

std::shared_ptr<EarlyStart> InlineSession::take_early_start(std::chrono::milliseconds bound) {
  std::unique_lock lock(early_mutex_);
  // Returns at once when nothing is announced. On a timeout the announcement stays set and
  // whatever is stored is taken, possibly null; a start settled later stays stored for the next
  // take.
  early_settled_.wait_for(lock, bound, [&] { return !early_announced_; });
  return std::exchange(early_start_, nullptr);
}

void InlineSession::store_instruction(std::optional<settings::Instruction> instruction) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.instruction = std::move(instruction);
}

std::optional<settings::Instruction> InlineSession::get_instruction() const {
  std::lock_guard lock(context_mutex_);
  return INLINE_CONTEXT.instruction;
}

void InlineSession::open_early_card_decision() {
  std::lock_guard lock(early_card_mutex_);
  early_card_ = EarlyCard::Open;
  early_card_start_ = nullptr;
}

bool InlineSession::show_early_card(std::shared_ptr<EarlyStart> early, const std::function<bool()>& show) {
  std::lock_guard lock(early_card_mutex_);
  // A `show` that answers false leaves the decision open. It runs with early_card_mutex_ held, so
  // it must not open, show or close the card decision itself.
  if (early_card_ != EarlyCard::Open || !show()) return false;
  early_card_ = EarlyCard::Shown;
  early_card_start_ = std::move(early);
  return true;
}

std::shared_ptr<EarlyStart> InlineSession::close_early_card_decision() {
  std::lock_guard lock(early_card_mutex_);
  early_card_ = EarlyCard::Closed;
  // The exchange hands the start out once: a second close gets null.
  return std::exchange(early_card_start_, nullptr);
}

void InlineSession::store_app_rule(std::optional<settings::AppRule> rule) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.app_rule = std::move(rule);
}

std::optional<settings::AppRule> InlineSession::get_app_rule() const {
  std::lock_guard lock(context_mutex_);
  return INLINE_CONTEXT.app_rule;
}

void InlineSession::store_offered_entry(std::optional<settings::HistoryEntry> entry) {
  std::lock_guard lock(context_mutex_);
  INLINE_CONTEXT.offered_entry = std::move(entry);
}

std::optional<settings::HistoryEntry> InlineSession::get_offered_entry() const {
  std::lock_guard lock(context_mutex_);
  return INLINE_CONTEXT.offered_entry;
}

void InlineSession::clear_context() {
  {
    // The lock covers the context alone; the flags below are separate atomics, so a reader may see
    // the texts gone before the flags drop.
    std::lock_guard lock(context_mutex_);
    INLINE_CONTEXT = {};
  }
  SETTINGS_EXPANDED.store(false);
  LINE_CHANGED_OFFER.store(false);
  CAPTURED_VIA_AX.store(false);
  CAPTURED_FROM_SELECTION.store(false);
  panel.clear_panel_anchor();
}

std::uint64_t InlineSession::begin_transformation() {
  std::lock_guard lock(gate_);
  // The first tag is 1. If the current tag is 4, this returns 5 and work still holding 4 no longer
  // matches.
  return ++current_tag_;
}

void InlineSession::retire_transformation() {
  std::lock_guard lock(gate_);
  // The new number is given to nobody, so no transformation is current until the next begin.
  ++current_tag_;
}

bool InlineSession::is_current_transformation(std::uint64_t tag) const {
  std::lock_guard lock(gate_);
  // The answer can be outdated once the lock is released; work that depends on it belongs in
  // while_current.
  return current_tag_ == tag;
}

void InlineSession::set_transformer(InlineTransformer transformer) {
  std::lock_guard lock(transformer_mutex_);
  transformer_ = std::move(transformer);
}

InlineTransformer InlineSession::transformer() const {
  std::lock_guard lock(transformer_mutex_);
  // Returns a copy, so the caller can stream without the lock while set_transformer replaces the
  // stored one.
  return transformer_;
}

std::uint8_t change_state(App& app, InlineState next) {
  const auto code = static_cast<std::uint8_t>(next);
  const std::uint8_t old = app.inline_session.INLINE_STATE.exchange(code);
  if (old != code) {
    log_out(std::string("[InlineMode] State: ") + state_name(old) + " \u2192 " + state_name(code));
    const bool was_idle = old == 0;
    const bool now_idle = code == 0;
    // Only crossing the idle border matters: 0 to 1 turns swallowing on, 2 to 0 turns it off, and
    // 1 to 2 leaves it alone.
    if (was_idle != now_idle) app.desktop.input_tap().set_key_swallowing(!now_idle);
  }
  return old;
}

bool emit_if_current(App& app, std::uint64_t tag, const std::string& event, const nlohmann::json& payload) {
  return app.inline_session.while_current(tag, [&] { app.events.emit(event, payload); });
}

bool finish_if_current(App& app, std::uint64_t tag, const std::function<void()>& finish) {
  InlineSession& session = app.inline_session;
  // Kept apart from while_current's answer, which is true even when the tag is current but the
  // state is no longer Loading.
  bool finished = false;
  session.while_current(tag, [&] {
    if (session.inline_state() != InlineState::Loading) return;
    // Runs before the state change, so the result is in place once Preview can be seen. gate_ is
    // held and not recursive: `finish` must not begin, retire or query a transformation.
    finish();
    change_state(app, InlineState::Preview);
    finished = true;
  });
  return finished;
}

}  // namespace velto
