#pragma once
// The simulated world of the fake desktop: applications with a text field
// or a terminal that react to the posted chords of a chord table (Linux's
// unless told otherwise), which of them is in front, a clipboard holding
// several formats and the primary selection, and the record of everything
// the program did, each action stamped with the clock's time. The fakes of
// the capabilities (fake_parts.hpp, fake_accessible_text.hpp) act on it;
// a test sets the scene here and reads what happened.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/accessible_text.hpp"
#include "base/clock.hpp"
#include "base/windows.hpp"
#include "desktop/key_chords.hpp"

namespace velto {

class FakeWorld {
 public:
  enum class AppKind {
    TextField,  // reacts to selection, copy, paste and collapse chords
    Terminal,   // no selection: only its accessibility value is readable;
                // reacts to line-start, kill-line, terminal paste (from the
                // primary selection where its chords say so) and arrows
  };
  struct FakeApp {
    AppIdentity identity;
    AppKind kind = AppKind::TextField;
    std::string text;  // byte offsets below
    std::size_t caret = 0;
    std::size_t anchor = 0;         // selection is between anchor and caret
    std::size_t input_start = 0;    // terminal: where the editable input begins
    std::vector<Chord> ignored;     // chords this application does nothing for
    Rect frame{200, 300, 400, 24};  // the focused element's frame
    double char_width = 7;
    double line_height = 17;
    // Accessibility answers that replace the ones derived from the text.
    struct AxAnswers {
      std::optional<AxAnswer<std::string>> selected_text;
      std::optional<AxAnswer<std::string>> text_value;
      std::optional<AxAnswer<TextRange>> selected_range;
      std::optional<AxAnswer<Rect>> bounds;        // of every range
      std::optional<AxAnswer<Rect>> caret_bounds;  // of the empty range at the caret only
      std::optional<AxAnswer<Point>> position;
      std::optional<AxAnswer<Size>> size;
    } ax;
    std::optional<AxError> focused_element_error;
    // The focused element offers editable text through accessibility (its
    // offsets, like every offset here, count bytes); and the error its
    // replace_text answers instead of changing the text.
    bool editable_text = false;
    std::optional<AxError> replace_error;
    // A password field: its element says it hides its characters.
    bool hides_text = false;
    // Opens its menu bar on a lone Alt (pressed and released with nothing
    // else in between) and closes it on the next one, as Qt, Firefox and
    // LibreOffice do. While it is open the menu bar holds the keyboard focus:
    // keys reach it, not the text, and accessibility shows no text.
    bool menu_bar_on_lone_alt = false;
    bool menu_bar_open = false;
  };
  struct Action {
    std::uint64_t at = 0;  // clock reading
    std::string what;      // "key down Control+V", "clipboard write", "activate id", ...
  };
  struct PostedKey {
    std::uint64_t at = 0;
    Key key = Key::Other;
    Modifiers modifiers;
    bool down = false;
  };

  explicit FakeWorld(Clock& clock);
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  // --- Setting the scene -------------------------------------------------
  void add_app(FakeApp app, bool frontmost = true);
  // The application's window closes: it is gone, and nothing is in front
  // when it was.
  void remove_app(const std::string& id);
  void set_frontmost(const std::string& id);  // "" for no frontmost application
  FakeApp app(const std::string& id) const;
  void update_app(const std::string& id, const std::function<void(FakeApp&)>& change);
  void set_clipboard(std::map<std::string, std::string> formats);
  std::map<std::string, std::string> clipboard() const;
  // The primary selection and the application holding it ("": none of them).
  void set_primary(std::optional<std::string> text, std::string owner_id);
  std::optional<std::string> primary() const;
  // The chords the simulated applications react to.
  void react_to_chords(const ChordTable& table);
  // Runs before every call of the program's to the fakes with the call's
  // name ("post_key", "read_clipboard_text", ...), outside the world's lock:
  // a test changes the scene there to make something fail at a chosen
  // moment of a flow.
  void set_call_hook(std::function<void(std::string_view call)> hook);

  // --- What happened -----------------------------------------------------
  std::vector<Action> actions() const;
  std::vector<PostedKey> posted_keys() const;
  std::set<Key> held_keys() const;  // keys down and not yet up
  std::string frontmost_id() const;
  void clear_actions();  // the actions and the posted keys

  // --- For the fakes of the capabilities ------------------------------------
  // A change an application makes later than it answered it (a write
  // through accessibility it applies on its own main loop).
  struct LateWrite {
    std::string app_id;
    std::size_t from = 0;  // the bytes replaced
    std::size_t length = 0;
    std::string text;
    std::uint64_t due = 0;  // clock reading
  };
  // Everything above, guarded by the world's one lock.
  struct State {
    Clock& clock;
    std::vector<FakeApp> apps;
    std::string frontmost;
    std::map<std::string, std::string> clipboard;
    std::uint64_t clipboard_changes = 0;
    std::uint64_t primary_changes = 0;
    std::optional<std::string> primary;
    std::string primary_owner;
    const ChordTable* chords = &linux_chords();
    std::vector<Action> actions;
    std::vector<PostedKey> posted;
    std::multiset<Key> held;
    std::vector<LateWrite> late_writes;

    FakeApp* front();
    FakeApp* find(const std::string& id);
    void log(std::string what);
    // What the frontmost application does with a key going down.
    void apply_key(Key key, Modifiers modifiers);
    // Applies the late writes whose time has come.
    void land_due_writes();
  };
  // The state under the lock, for as long as the returned guard lives, with
  // the late writes whose time has come applied. The fakes' own settings are
  // guarded by this lock too.
  class Locked {
   public:
    Locked(std::mutex& mutex, State& state) : lock_(mutex), state_(state) {}
    State* operator->() { return &state_; }
    State& operator*() { return state_; }
    // For a fake that waits on a condition under the world's lock.
    std::unique_lock<std::mutex>& guard() { return lock_; }

   private:
    std::unique_lock<std::mutex> lock_;
    State& state_;
  };
  Locked lock() const;
  // Runs the call hook with the call's name; call it before taking the lock.
  void call(std::string_view name);
  Clock& clock() const { return state_.clock; }

 private:
  mutable std::mutex mutex_;
  mutable State state_;
  std::function<void(std::string_view)> call_hook_;  // guarded by mutex_
};

}  // namespace velto
