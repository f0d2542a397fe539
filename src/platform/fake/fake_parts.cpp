/*
 * Plays the desktop's clipboard, input tap, keyboard, windows, screens and accessibility against
 * one in-memory world. Methods that announce themselves through world_.call do so before locking,
 * because the test's hook may lock the world to change the scene. The world's lock guards the
 * fakes' own settings too, and taking it applies late writes that are due. A posted key first
 * changes the text of the application in front and then goes through the tap to the listener,
 * whose callback runs with the lock released.
 */
#include "platform/fake/fake_parts.hpp"

#include <algorithm>

namespace velto {

namespace {

// A full copy of the format map, so a restore also brings back formats other than text. Its type
// is how restore_clipboard recognises a snapshot taken here.
struct FakeSnapshot final : ClipboardSnapshot {
  std::map<std::string, std::string> formats;
};

}  // namespace

// --- Selections --------------------------------------------------------------

std::optional<std::string> FakeSelections::read_clipboard_text() {
  world_.call("read_clipboard_text");
  auto world = world_.lock();
  // Checked after the hook, so a test can make this very call fail. Unreadable gives nullopt; a
  // readable clipboard without text/plain, such as one holding just an image, gives an empty
  // string.
  if (!readable_) return std::nullopt;
  const auto it = world->clipboard.find("text/plain");
  return it == world->clipboard.end() ? std::string() : it->second;
}

std::expected<void, std::string> FakeSelections::write_clipboard_text(const std::string& text) {
  world_.call("write_clipboard_text");
  auto world = world_.lock();
  if (!writable_) return std::unexpected(std::string("clipboard is not writable"));
  // Replaces the whole map: other formats are lost unless a snapshot was taken before.
  world->clipboard = {{"text/plain", text}};
  ++world->clipboard_changes;
  world->log("clipboard write " + text);
  return {};
}

std::unique_ptr<ClipboardSnapshot> FakeSelections::snapshot_clipboard() {
  world_.call("snapshot_clipboard");
  auto world = world_.lock();
  if (!readable_) return nullptr;
  auto snapshot = std::make_unique<FakeSnapshot>();
  snapshot->formats = world->clipboard;
  world->log("clipboard snapshot");
  return snapshot;
}

std::expected<void, std::string> FakeSelections::restore_clipboard(const ClipboardSnapshot& snapshot) {
  world_.call("restore_clipboard");
  auto world = world_.lock();
  if (!writable_) return std::unexpected(std::string("clipboard is not writable"));
  // The pointer form of the cast gives null for another kind of snapshot, which becomes an error
  // here and leaves the clipboard as it was.
  const auto* saved = dynamic_cast<const FakeSnapshot*>(&snapshot);
  if (!saved) return std::unexpected(std::string("not a snapshot of this clipboard"));
  world->clipboard = saved->formats;
  ++world->clipboard_changes;
  world->log("clipboard restore");
  return {};
}

std::optional<std::string> FakeSelections::read_primary_text() { return world_.lock()->primary; }

std::expected<void, std::string> FakeSelections::write_primary_text(const std::string& text) {
  auto world = world_.lock();
  world->primary = text;
  // Text the program wrote belongs to no application, so frontmost_app_holds_primary answers false
  // until an owner is set again.
  world->primary_owner.clear();
  ++world->primary_changes;
  world->log("primary write " + text);
  return {};
}

bool FakeSelections::frontmost_app_holds_primary() {
  auto world = world_.lock();
  // An empty owner must be ruled out, or it would equal an empty frontmost id and claim a holder
  // when nothing is in front.
  return world->primary && !world->primary_owner.empty() && world->primary_owner == world->frontmost;
}

std::uint64_t FakeSelections::changes(SelectionKind kind) {
  auto world = world_.lock();
  return kind == SelectionKind::Clipboard ? world->clipboard_changes : world->primary_changes;
}

bool FakeSelections::wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) {
  // seen is an earlier reading of changes(): with seen 4 and the counter at 5 this returns without
  // sleeping. Each reading takes and frees the lock itself, so none is held during the sleep.
  if (changes(kind) > seen) return true;
  world_.clock().sleep_for(bound);
  return changes(kind) > seen;
}

void FakeSelections::set_clipboard_readable(bool readable) {
  auto world = world_.lock();
  readable_ = readable;
}

void FakeSelections::set_clipboard_writable(bool writable) {
  auto world = world_.lock();
  writable_ = writable;
}

// --- Input tap -------------------------------------------------------------------

std::expected<void, std::string> FakeInputTap::run(TapCallback callback) {
  auto world = world_.lock();
  // A failed run leaves running_ as it was, so a test waiting in wait_until_running gets its
  // timeout.
  if (error_) return std::unexpected(*error_);
  callback_ = std::move(callback);
  running_ = true;
  // Clears the flag an earlier stop left behind; otherwise a second run would return at once.
  stopping_ = false;
  changed_.notify_all();
  // Waits on the world's lock: the callback is called outside it (deliver).
  std::unique_lock<std::mutex>& lock = world.guard();
  changed_.wait(lock, [&] { return stopping_; });
  running_ = false;
  callback_ = nullptr;
  // Wakes stop(), which waits for running_ to fall.
  changed_.notify_all();
  return {};
}

void FakeInputTap::set_key_swallowing(bool enabled) {
  auto world = world_.lock();
  swallowing_ = enabled;
  world->log(enabled ? "swallowing on" : "swallowing off");
}

bool FakeInputTap::available() {
  auto world = world_.lock();
  return available_;
}

void FakeInputTap::set_available(bool available) {
  auto world = world_.lock();
  available_ = available;
}

void FakeInputTap::set_error(std::optional<std::string> error) {
  auto world = world_.lock();
  error_ = std::move(error);
}

TapDecision FakeInputTap::deliver(const InputEvent& event) {
  TapCallback callback;
  {
    auto world = world_.lock();
    // The copy lets the callback run unlocked, so it may call fakes that take the same
    // non-recursive lock, and it stays valid if run ends meanwhile.
    if (running_) callback = callback_;
  }
  const TapDecision decision = callback ? callback(event) : TapDecision::Pass;
  // What the frontmost application makes of it: a lone Alt opens or closes
  // the menu bar of one that has it.
  auto world = world_.lock();
  const bool others = event.modifiers.has_any(Modifier::Shift | Modifier::Control | Modifier::Super);
  switch (event.type) {
    case InputEventType::FlagsChanged:
      if (event.modifiers.has(Modifier::Alt)) {
        // Just the first event with Alt down can start a lone Alt; later ones, until the release,
        // can merely cancel it. Alt down, Shift down, Shift up, Alt up therefore leaves the menu
        // bar alone.
        if (!alt_down_) alt_lone_ = decision != TapDecision::Swallow;  // the tap masks a press it takes
        if (others) alt_lone_ = false;
        alt_down_ = true;
        break;
      }
      // Reached with Alt no longer held: a plain press and release toggles the menu bar, so a
      // second pair closes what the first opened.
      if (alt_down_ && alt_lone_ && !others) {
        FakeWorld::FakeApp* front = world->front();
        if (front && front->menu_bar_on_lone_alt) {
          front->menu_bar_open = !front->menu_bar_open;
          world->log(std::string("menu bar ") + (front->menu_bar_open ? "opened" : "closed") + " in " +
                     front->identity.id);
        }
      }
      alt_down_ = false;
      break;
    case InputEventType::MouseMoved: break;
    default:
      alt_lone_ = false;  // a key or a button with Alt held: Alt was a modifier
      break;
  }
  return decision;
}

bool FakeInputTap::wait_until_running(std::chrono::milliseconds timeout) {
  auto world = world_.lock();
  return changed_.wait_for(world.guard(), timeout, [&] { return running_; });
}

void FakeInputTap::stop() {
  auto world = world_.lock();
  stopping_ = true;
  changed_.notify_all();
  // Returns once run has dropped its callback, at once if none is running, or gives up after five
  // seconds.
  changed_.wait_for(world.guard(), std::chrono::seconds(5), [&] { return !running_; });
}

bool FakeInputTap::running() const {
  auto world = world_.lock();
  return running_;
}

bool FakeInputTap::key_swallowing() const {
  auto world = world_.lock();
  return swallowing_;
}

// --- Keystrokes ------------------------------------------------------------------

std::expected<void, std::string> FakeKeystrokes::post_key(Key key, Modifiers modifiers, bool down) {
  world_.call("post_key");
  {
    // The block must end before the tap is told: deliver locks the world again and would deadlock.
    auto world = world_.lock();
    // The predicate runs under the lock, so it must not call the world's own locking methods. A
    // refused key is neither recorded nor shown to the tap.
    if (fail_ && fail_(key, modifiers, down)) return std::unexpected(std::string("simulated key failure"));
    world->posted.push_back(FakeWorld::PostedKey{world->clock.now_millis(), key, modifiers, down});
    if (down) {
      world->held.insert(key);
    } else if (const auto it = world->held.find(key); it != world->held.end()) {
      // Erases through the iterator to drop one press: a key posted down twice stays held until
      // its second up.
      world->held.erase(it);
    }
    world->log(std::string("key ") + (down ? "down " : "up ") + keystroke_text(key, modifiers));
    if (down) world->apply_key(key, modifiers);
  }
  // Like a real tap, the listener sees the program's own keys too.
  (void)tap_.deliver(InputEvent{down ? InputEventType::KeyDown : InputEventType::KeyUp, key, modifiers, {}});
  return {};
}

bool FakeKeystrokes::available() {
  auto world = world_.lock();
  return available_;
}

void FakeKeystrokes::set_available(bool available) {
  auto world = world_.lock();
  available_ = available;
}

void FakeKeystrokes::fail_key_posts(std::function<bool(Key, Modifiers, bool)> predicate) {
  auto world = world_.lock();
  fail_ = std::move(predicate);
}

// --- Windows ----------------------------------------------------------------------

std::optional<AppIdentity> FakeWindows::frontmost_app() {
  world_.call("frontmost_app");
  auto world = world_.lock();
  const FakeWorld::FakeApp* front = world->front();
  if (!front) return std::nullopt;
  return front->identity;
}

std::vector<std::string> FakeWindows::open_app_ids() {
  world_.call("open_app_ids");
  auto world = world_.lock();
  std::vector<std::string> ids;
  for (const FakeWorld::FakeApp& app : world->apps) {
    // Unnamed applications are skipped and repeats dropped: names A, empty, A, B give A, B.
    if (!app.identity.name.empty() && std::ranges::find(ids, app.identity.name) == ids.end()) {
      ids.push_back(app.identity.name);
    }
  }
  return ids;
}

void FakeWindows::activate_app(const AppIdentity& app) {
  world_.call("activate_app");
  auto world = world_.lock();
  // An unknown id leaves the front as it is, yet the attempt is logged.
  if (world->find(app.id)) world->frontmost = app.id;
  world->log("activate " + app.id);
}

// --- Screens -----------------------------------------------------------------------

std::expected<Point, std::string> FakeScreens::mouse_location() {
  world_.call("mouse_location");
  auto world = world_.lock();
  return mouse_;
}

bool FakeScreens::pointer_is_known() {
  world_.call("pointer_is_known");
  auto world = world_.lock();
  return pointer_known_;
}

std::vector<Screen> FakeScreens::screens() {
  world_.call("screens");
  auto world = world_.lock();
  return screens_;
}

void FakeScreens::set_mouse(std::expected<Point, std::string> location) {
  auto world = world_.lock();
  mouse_ = std::move(location);
}

void FakeScreens::set_pointer_known(bool known) {
  auto world = world_.lock();
  pointer_known_ = known;
}

void FakeScreens::set_screens(std::vector<Screen> screens) {
  auto world = world_.lock();
  screens_ = std::move(screens);
}

// --- Accessibility ---------------------------------------------------------------------

AccessibilityState FakeAccessibility::state() {
  auto world = world_.lock();
  return state_;
}

void FakeAccessibility::request() {
  auto world = world_.lock();
  ++requests_;
  world->log("request accessibility");
  if (state_.bus_reachable) state_.bus_enabled = true;
  // Tests whether the setting exists, not its value: false becomes true, and an absent one stays
  // absent.
  if (state_.toolkit_setting) state_.toolkit_setting = true;
}

void FakeAccessibility::set_state(AccessibilityState state) {
  auto world = world_.lock();
  state_ = state;
}

int FakeAccessibility::requests() const {
  auto world = world_.lock();
  return requests_;
}

}  // namespace velto
