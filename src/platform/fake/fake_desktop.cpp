#include "platform/fake/fake_desktop.hpp"

#include <algorithm>

#include "platform/fake/fake_text.hpp"

namespace velto {

using fake_text::line_end;
using fake_text::line_start;

namespace {

struct FakeSnapshot final : ClipboardSnapshot {
  std::map<std::string, std::string> formats;
};

}  // namespace

FakeDesktop::FakeDesktop(Clock& clock) : clock_(clock) {
  screens_.push_back(Screen{Rect{0, 0, 1920, 1080}, Rect{0, 32, 1920, 1048}});
}

// --- Desktop ---------------------------------------------------------------

std::optional<std::string> FakeDesktop::read_clipboard_text() {
  call("read_clipboard_text");
  std::lock_guard lock(mutex_);
  if (!clipboard_readable_) return std::nullopt;
  const auto it = clipboard_.find("text/plain");
  return it == clipboard_.end() ? std::string() : it->second;
}

std::expected<void, std::string> FakeDesktop::write_clipboard_text(const std::string& text) {
  call("write_clipboard_text");
  std::lock_guard lock(mutex_);
  if (!clipboard_writable_) return std::unexpected(std::string("clipboard is not writable"));
  clipboard_ = {{"text/plain", text}};
  ++clipboard_changes_;
  log_locked("clipboard write " + text);
  return {};
}

std::unique_ptr<ClipboardSnapshot> FakeDesktop::snapshot_clipboard() {
  call("snapshot_clipboard");
  std::lock_guard lock(mutex_);
  if (!clipboard_readable_) return nullptr;
  auto snapshot = std::make_unique<FakeSnapshot>();
  snapshot->formats = clipboard_;
  log_locked("clipboard snapshot");
  return snapshot;
}

std::expected<void, std::string> FakeDesktop::restore_clipboard(const ClipboardSnapshot& snapshot) {
  call("restore_clipboard");
  std::lock_guard lock(mutex_);
  if (!clipboard_writable_) return std::unexpected(std::string("clipboard is not writable"));
  const auto* saved = dynamic_cast<const FakeSnapshot*>(&snapshot);
  if (!saved) return std::unexpected(std::string("not a snapshot of this clipboard"));
  clipboard_ = saved->formats;
  ++clipboard_changes_;
  log_locked("clipboard restore");
  return {};
}

std::optional<std::string> FakeDesktop::read_primary_text() {
  std::lock_guard lock(mutex_);
  return primary_;
}

std::expected<void, std::string> FakeDesktop::write_primary_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  primary_ = text;
  primary_owner_.clear();
  ++primary_changes_;
  log_locked("primary write " + text);
  return {};
}

bool FakeDesktop::frontmost_app_holds_primary() {
  std::lock_guard lock(mutex_);
  return primary_ && !primary_owner_.empty() && primary_owner_ == frontmost_;
}

std::uint64_t FakeDesktop::selection_changes(SelectionKind kind) {
  std::lock_guard lock(mutex_);
  return kind == SelectionKind::Clipboard ? clipboard_changes_ : primary_changes_;
}

bool FakeDesktop::wait_for_selection_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) {
  if (selection_changes(kind) > seen) return true;
  clock_.sleep_for(bound);
  return selection_changes(kind) > seen;
}

std::expected<void, std::string> FakeDesktop::post_key(Key key, Modifiers modifiers, bool down) {
  call("post_key");
  TapCallback tap;
  {
    std::lock_guard lock(mutex_);
    if (fail_keys_ && fail_keys_(key, modifiers, down)) {
      return std::unexpected(std::string("simulated key failure"));
    }
    posted_.push_back(PostedKey{clock_.now_millis(), key, modifiers, down});
    if (down) {
      held_.insert(key);
    } else if (const auto it = held_.find(key); it != held_.end()) {
      held_.erase(it);
    }
    log_locked(std::string("key ") + (down ? "down " : "up ") + keystroke_text(key, modifiers));
    if (down) {
      if (FakeApp* front = front_locked()) apply_chord_locked(*front, key, modifiers);
    }
    if (tap_running_) tap = tap_;
  }
  // Like a real tap, the listener sees the program's own keys too.
  if (tap) tap(InputEvent{down ? InputEventType::KeyDown : InputEventType::KeyUp, key, modifiers, {}});
  return {};
}

std::optional<AppIdentity> FakeDesktop::frontmost_app() {
  call("frontmost_app");
  std::lock_guard lock(mutex_);
  const FakeApp* front = front_locked();
  if (!front) return std::nullopt;
  return front->identity;
}

void FakeDesktop::activate_app(const AppIdentity& app) {
  call("activate_app");
  std::lock_guard lock(mutex_);
  if (find_locked(app.id)) frontmost_ = app.id;
  log_locked("activate " + app.id);
}

bool FakeDesktop::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  return accessibility_.bus_enabled && accessibility_.keys_injectable && accessibility_.input_watchable;
}

AccessibilityStatus FakeDesktop::accessibility_status() {
  std::lock_guard lock(mutex_);
  return accessibility_;
}

void FakeDesktop::request_accessibility() {
  std::lock_guard lock(mutex_);
  ++accessibility_requests_;
  log_locked("request accessibility");
  if (accessibility_.bus_reachable) accessibility_.bus_enabled = true;
  if (accessibility_.toolkit_setting) accessibility_.toolkit_setting = true;
}

std::expected<Point, std::string> FakeDesktop::mouse_location() {
  call("mouse_location");
  std::lock_guard lock(mutex_);
  return mouse_;
}

std::vector<Screen> FakeDesktop::screens() {
  call("screens");
  std::lock_guard lock(mutex_);
  return screens_;
}

DesktopSession FakeDesktop::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void FakeDesktop::set_session(DesktopSession session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::expected<void, std::string> FakeDesktop::run_event_tap(TapCallback callback) {
  std::unique_lock lock(mutex_);
  if (tap_error_) return std::unexpected(*tap_error_);
  tap_ = std::move(callback);
  tap_running_ = true;
  tap_stop_ = false;
  tap_changed_.notify_all();
  tap_changed_.wait(lock, [&] { return tap_stop_; });
  tap_running_ = false;
  tap_ = nullptr;
  tap_changed_.notify_all();
  return {};
}

void FakeDesktop::set_key_swallowing(bool enabled) {
  std::lock_guard lock(mutex_);
  key_swallowing_ = enabled;
  log_locked(enabled ? "swallowing on" : "swallowing off");
}

// --- Setting the scene --------------------------------------------------------

void FakeDesktop::add_app(FakeApp app, bool frontmost) {
  std::lock_guard lock(mutex_);
  if (frontmost) frontmost_ = app.identity.id;
  apps_.push_back(std::move(app));
}

void FakeDesktop::remove_app(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(apps_, [&](const FakeApp& each) { return each.identity.id == id; });
  if (frontmost_ == id) frontmost_.clear();
  log_locked("close " + id);
}

void FakeDesktop::set_frontmost(const std::string& id) {
  std::lock_guard lock(mutex_);
  frontmost_ = id;
}

FakeDesktop::FakeApp FakeDesktop::app(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const FakeApp& each : apps_) {
    if (each.identity.id == id) return each;
  }
  return {};
}

void FakeDesktop::update_app(const std::string& id, const std::function<void(FakeApp&)>& change) {
  std::lock_guard lock(mutex_);
  if (FakeApp* found = find_locked(id)) change(*found);
}

void FakeDesktop::set_clipboard(std::map<std::string, std::string> formats) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(formats);
}

void FakeDesktop::set_primary(std::optional<std::string> text, std::string owner_id) {
  std::lock_guard lock(mutex_);
  primary_ = std::move(text);
  primary_owner_ = std::move(owner_id);
}

std::optional<std::string> FakeDesktop::primary() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

std::map<std::string, std::string> FakeDesktop::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void FakeDesktop::set_clipboard_readable(bool readable) {
  std::lock_guard lock(mutex_);
  clipboard_readable_ = readable;
}

void FakeDesktop::set_clipboard_writable(bool writable) {
  std::lock_guard lock(mutex_);
  clipboard_writable_ = writable;
}

void FakeDesktop::fail_key_posts(std::function<bool(Key, Modifiers, bool)> predicate) {
  std::lock_guard lock(mutex_);
  fail_keys_ = std::move(predicate);
}

void FakeDesktop::set_pointer_known(bool known) {
  std::lock_guard lock(mutex_);
  pointer_known_ = known;
}

bool FakeDesktop::pointer_is_known() {
  std::lock_guard lock(mutex_);
  return pointer_known_;
}

void FakeDesktop::set_mouse(std::expected<Point, std::string> location) {
  std::lock_guard lock(mutex_);
  mouse_ = std::move(location);
}

void FakeDesktop::set_screens(std::vector<Screen> screens) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
}

void FakeDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  if (trusted) {
    accessibility_.bus_reachable = accessibility_.bus_enabled = true;
    accessibility_.keys_injectable = accessibility_.input_watchable = true;
  } else {
    accessibility_.bus_enabled = false;
  }
}

void FakeDesktop::set_accessibility_status(AccessibilityStatus status) {
  std::lock_guard lock(mutex_);
  accessibility_ = status;
}

void FakeDesktop::set_event_tap_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  tap_error_ = std::move(error);
}

void FakeDesktop::react_to_chords(const ChordTable& table) {
  std::lock_guard lock(mutex_);
  chords_ = &table;
}

void FakeDesktop::on_focused_element_query(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  focused_element_hook_ = std::move(hook);
}

void FakeDesktop::set_call_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  call_hook_ = std::move(hook);
}

// --- What happened -------------------------------------------------------------

std::vector<FakeDesktop::Action> FakeDesktop::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<FakeDesktop::PostedKey> FakeDesktop::posted_keys() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::set<Key> FakeDesktop::held_keys() const {
  std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

std::string FakeDesktop::frontmost_id() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

int FakeDesktop::accessibility_requests() const {
  std::lock_guard lock(mutex_);
  return accessibility_requests_;
}

bool FakeDesktop::key_swallowing() const {
  std::lock_guard lock(mutex_);
  return key_swallowing_;
}

bool FakeDesktop::event_tap_running() const {
  std::lock_guard lock(mutex_);
  return tap_running_;
}

void FakeDesktop::clear_actions() {
  std::lock_guard lock(mutex_);
  actions_.clear();
  posted_.clear();
}

// --- Playing the user ------------------------------------------------------------

TapDecision FakeDesktop::deliver(const InputEvent& event) {
  TapCallback tap;
  {
    std::lock_guard lock(mutex_);
    if (!tap_running_) return TapDecision::Pass;
    tap = tap_;
  }
  return tap(event);
}

bool FakeDesktop::wait_for_event_tap(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return tap_changed_.wait_for(lock, timeout, [&] { return tap_running_; });
}

void FakeDesktop::stop_event_tap() {
  std::unique_lock lock(mutex_);
  tap_stop_ = true;
  tap_changed_.notify_all();
  tap_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !tap_running_; });
}

// --- Simulation --------------------------------------------------------------------

void FakeDesktop::call(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = call_hook_;
  }
  if (hook) hook(name);
}

FakeDesktop::FakeApp* FakeDesktop::front_locked() { return frontmost_.empty() ? nullptr : find_locked(frontmost_); }

FakeDesktop::FakeApp* FakeDesktop::find_locked(const std::string& id) {
  for (FakeApp& each : apps_) {
    if (each.identity.id == id) return &each;
  }
  return nullptr;
}

void FakeDesktop::log_locked(std::string what) { actions_.push_back(Action{clock_.now_millis(), std::move(what)}); }

void FakeDesktop::apply_chord_locked(FakeApp& app, Key key, Modifiers modifiers) {
  const auto is = [&](const Chord& chord) { return chord.key == key && chord.modifiers == modifiers; };
  for (const Chord& ignored : app.ignored) {
    if (is(ignored)) return;
  }
  const ChordTable& chords = *chords_;
  std::string& text = app.text;
  app.caret = std::min(app.caret, text.size());
  app.anchor = std::min(app.anchor, text.size());
  const auto insert = [&](const std::string& pasted) {
    const std::size_t from = std::min(app.anchor, app.caret);
    const std::size_t to = std::max(app.anchor, app.caret);
    text.replace(from, to - from, pasted);
    app.caret = app.anchor = from + pasted.size();
  };
  const auto paste = [&] {
    const auto it = clipboard_.find("text/plain");
    if (it != clipboard_.end()) insert(it->second);
  };

  if (app.kind == AppKind::Terminal) {
    if (is(chords.terminal_line_start)) {
      app.caret = app.anchor = std::max(line_start(text, app.caret), app.input_start);
    } else if (is(chords.terminal_kill_line)) {
      text.erase(app.caret, line_end(text, app.caret) - app.caret);
    } else if (is(chords.terminal_paste_in(app.identity.name))) {
      if (!chords.pastes_primary_selection_in(app.identity.name)) {
        paste();
      } else if (primary_) {
        insert(*primary_);
      }
    } else if (is(chords.collapse_selection)) {
      app.caret = app.anchor = std::min(app.caret + 1, line_end(text, app.caret));
    }
    return;
  }

  for (const Chord& select : chords.selection_attempts()) {
    if (!is(select)) continue;
    const std::size_t target = is(chords.select_to_text_start) ? 0 : line_start(text, app.caret);
    app.caret = target;  // the anchor stays where the selection began
    if (app.caret != app.anchor) ++primary_changes_;  // selected text is the primary selection
    return;
  }
  const std::size_t from = std::min(app.anchor, app.caret);
  const std::size_t to = std::max(app.anchor, app.caret);
  if (is(chords.copy)) {
    if (to > from) {
      clipboard_ = {{"text/plain", text.substr(from, to - from)}};
      ++clipboard_changes_;
      log_locked("copy " + text.substr(from, to - from));
    }
  } else if (is(chords.paste)) {
    paste();
  } else if (is(chords.collapse_selection)) {
    app.caret = app.anchor = to > from ? to : std::min(app.caret + 1, text.size());
  } else if (key == Key::End && modifiers.empty()) {
    app.caret = app.anchor = line_end(text, to);
  }
}

}  // namespace velto
