/*
 * Holds the simulated applications, clipboard, primary selection and action log in one state, and
 * acts as the application in front when a key goes down. The scene is reached through lock(),
 * which first applies the late writes that have fallen due, so a reader finds them done. No thread
 * drives this: a due write waits until someone locks the world. apply_key works on the bare state
 * and expects its caller to hold the lock, as FakeKeystrokes::post_key does.
 */
#include "platform/fake/fake_world.hpp"

#include <algorithm>

#include "platform/fake/fake_text.hpp"

namespace velto {

using fake_text::line_end;
using fake_text::line_start;

FakeWorld::FakeWorld(Clock& clock) : state_{.clock = clock} {}

// --- Setting the scene --------------------------------------------------------

void FakeWorld::add_app(FakeApp app, bool frontmost) {
  auto world = lock();
  // Read before the move below, which may empty the id.
  if (frontmost) world->frontmost = app.identity.id;
  world->apps.push_back(std::move(app));
}

void FakeWorld::remove_app(const std::string& id) {
  auto world = lock();
  std::erase_if(world->apps, [&](const FakeApp& each) { return each.identity.id == id; });
  if (world->frontmost == id) world->frontmost.clear();
  world->log("close " + id);
}

void FakeWorld::set_frontmost(const std::string& id) { lock()->frontmost = id; }

FakeWorld::FakeApp FakeWorld::app(const std::string& id) const {
  auto world = lock();
  const FakeApp* found = world->find(id);
  return found ? *found : FakeApp{};
}

void FakeWorld::update_app(const std::string& id, const std::function<void(FakeApp&)>& change) {
  auto world = lock();
  // Runs under the lock: the change must not call the world's locking methods. An unknown id
  // changes nothing.
  if (FakeApp* found = world->find(id)) change(*found);
}

void FakeWorld::set_clipboard(std::map<std::string, std::string> formats) { lock()->clipboard = std::move(formats); }

std::map<std::string, std::string> FakeWorld::clipboard() const { return lock()->clipboard; }

void FakeWorld::set_primary(std::optional<std::string> text, std::string owner_id) {
  auto world = lock();
  world->primary = std::move(text);
  world->primary_owner = std::move(owner_id);
}

std::optional<std::string> FakeWorld::primary() const { return lock()->primary; }

// Stores the address, so the table must outlive its use by the world.
void FakeWorld::react_to_chords(const ChordTable& table) { lock()->chords = &table; }

void FakeWorld::set_call_hook(std::function<void(std::string_view)> hook) {
  auto world = lock();
  call_hook_ = std::move(hook);
}

// --- What happened -------------------------------------------------------------

std::vector<FakeWorld::Action> FakeWorld::actions() const { return lock()->actions; }

std::vector<FakeWorld::PostedKey> FakeWorld::posted_keys() const { return lock()->posted; }

std::set<Key> FakeWorld::held_keys() const {
  auto world = lock();
  return {world->held.begin(), world->held.end()};
}

std::string FakeWorld::frontmost_id() const { return lock()->frontmost; }

void FakeWorld::clear_actions() {
  auto world = lock();
  world->actions.clear();
  world->posted.clear();
}

// --- For the fakes ----------------------------------------------------------------

FakeWorld::Locked FakeWorld::lock() const {
  Locked world(mutex_, state_);
  world->land_due_writes();
  return world;
}

void FakeWorld::call(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    auto world = lock();
    // Copied so that it runs unlocked: the hook may change the scene through methods that lock, or
    // even replace itself.
    hook = call_hook_;
  }
  if (hook) hook(name);
}

FakeWorld::FakeApp* FakeWorld::State::front() { return frontmost.empty() ? nullptr : find(frontmost); }

FakeWorld::FakeApp* FakeWorld::State::find(const std::string& id) {
  for (FakeApp& each : apps) {
    // Points into the vector: adding or removing an application may invalidate it, so use it under
    // the lock and do not keep it.
    if (each.identity.id == id) return &each;
  }
  return nullptr;
}

void FakeWorld::State::log(std::string what) { actions.push_back(Action{clock.now_millis(), std::move(what)}); }

void FakeWorld::State::land_due_writes() {
  if (late_writes.empty()) return;
  const std::uint64_t now = clock.now_millis();
  // Applying and removing happen together, so a write lands once.
  std::erase_if(late_writes, [&](const LateWrite& write) {
    if (write.due > now) return false;
    FakeApp* app = find(write.app_id);
    // A write that no longer fits is dropped without a log entry: 4 bytes from offset 8 need 12,
    // so a text of 10 stays unchanged.
    if (app && write.from + write.length <= app->text.size()) {
      app->text.replace(write.from, write.length, write.text);
      app->caret = app->anchor = write.from + write.text.size();
      log("ax write landed in " + write.app_id);
    }
    return true;
  });
}

void FakeWorld::State::apply_key(Key key, Modifiers modifiers) {
  FakeApp* front_app = front();
  if (!front_app) return;
  FakeApp& app = *front_app;
  if (app.menu_bar_open) return;  // the menu bar has the keyboard
  const auto is = [&](const Chord& chord) { return chord.key == key && chord.modifiers == modifiers; };
  for (const Chord& ignored : app.ignored) {
    if (is(ignored)) return;
  }
  std::string& text = app.text;
  // update_app may have shortened the text; an offset past the end would make replace throw.
  app.caret = std::min(app.caret, text.size());
  app.anchor = std::min(app.anchor, text.size());
  // Replaces the selection, or inserts when it is empty. Pasting X over bytes 2 to 5 of "hello
  // world" gives "heX world" with the caret at 3.
  const auto insert = [&](const std::string& pasted) {
    const std::size_t from = std::min(app.anchor, app.caret);
    const std::size_t to = std::max(app.anchor, app.caret);
    text.replace(from, to - from, pasted);
    app.caret = app.anchor = from + pasted.size();
  };
  const auto paste = [&] {
    const auto it = clipboard.find("text/plain");
    if (it != clipboard.end()) insert(it->second);
  };

  if (app.kind == AppKind::Terminal) {
    if (is(chords->terminal_line_start)) {
      // Stops at the prompt: with text "$ ls", input_start 2 and the caret at 4, the line starts
      // at 0 but the caret goes to 2.
      app.caret = app.anchor = std::max(line_start(text, app.caret), app.input_start);
    } else if (is(chords->terminal_kill_line)) {
      text.erase(app.caret, line_end(text, app.caret) - app.caret);
    } else if (is(chords->terminal_paste_in(app.identity.name))) {
      if (!chords->pastes_primary_selection_in(app.identity.name)) {
        paste();
      } else if (primary) {
        insert(*primary);
      }
    } else if (is(chords->collapse_selection)) {
      app.caret = app.anchor = std::min(app.caret + 1, line_end(text, app.caret));
    }
    return;
  }

  for (const Chord& select : chords->selection_attempts()) {
    if (!is(select)) continue;
    const std::size_t target = is(chords->select_to_text_start) ? 0 : line_start(text, app.caret);
    app.caret = target;                              // the anchor stays where the selection began
    if (app.caret != app.anchor) ++primary_changes;  // selected text is the primary selection
    return;
  }
  const std::size_t from = std::min(app.anchor, app.caret);
  const std::size_t to = std::max(app.anchor, app.caret);
  if (is(chords->copy)) {
    // Copying nothing leaves clipboard and counter alone, so a wait for a change times out.
    if (to > from) {
      clipboard = {{"text/plain", text.substr(from, to - from)}};
      ++clipboard_changes;
      log("copy " + text.substr(from, to - from));
    }
  } else if (is(chords->paste)) {
    paste();
  } else if (is(chords->collapse_selection)) {
    // A selection collapses to its far end without a further step: 2 to 5 gives 5, while a bare
    // caret at 5 in a longer text moves to 6.
    app.caret = app.anchor = to > from ? to : std::min(app.caret + 1, text.size());
  } else if (key == Key::End && modifiers.empty()) {
    app.caret = app.anchor = line_end(text, to);
  }
}

}  // namespace velto
