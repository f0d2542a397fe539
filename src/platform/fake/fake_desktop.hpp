#pragma once
// A simulated desktop for tests and velto-cli: applications with a text field
// or a terminal that react to the posted chords of a chord table (Linux's
// unless told otherwise),
// a clipboard holding several formats, frontmost application and activation,
// accessibility answers per element, the mouse, screens and trust. Every
// action the program takes is logged with the clock's time.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/desktop.hpp"
#include "desktop/key_chords.hpp"

namespace velto {

class FakeDesktop final : public Desktop {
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
    std::string text;            // byte offsets below
    std::size_t caret = 0;
    std::size_t anchor = 0;      // selection is between anchor and caret
    std::size_t input_start = 0; // terminal: where the editable input begins
    std::vector<Chord> ignored;  // chords this application does nothing for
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

  explicit FakeDesktop(Clock& clock);

  // --- Desktop ---------------------------------------------------------
  std::optional<std::string> read_clipboard_text() override;
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override;
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override;
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override;
  std::optional<std::string> read_primary_text() override;
  std::expected<void, std::string> write_primary_text(const std::string& text) override;
  bool frontmost_app_holds_primary() override;
  std::uint64_t selection_changes(SelectionKind kind) override;
  // Answers at once when the selection changed; otherwise the clock sleeps
  // the whole bound (no application acts while the program waits).
  bool wait_for_selection_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override;
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override;
  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  AxAnswer<AxElement> focused_element() override;
  AxAnswer<std::string> selected_text(const AxElement& element) override;
  AxAnswer<std::string> text_value(const AxElement& element) override;
  AxAnswer<TextRange> selected_range(const AxElement& element) override;
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) override;
  AxAnswer<bool> text_is_editable(const AxElement& element) override;
  AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) override;
  std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                            const std::string& text) override;
  AxAnswer<Point> element_position(const AxElement& element) override;
  AxAnswer<Size> element_size(const AxElement& element) override;
  bool accessibility_trusted() override;
  AccessibilityStatus accessibility_status() override;
  // Switches on what the real desktop's request switches on: the session's
  // accessibility when its bus answers, and the toolkit setting where there is one.
  void request_accessibility() override;
  std::expected<Point, std::string> mouse_location() override;
  bool pointer_is_known() override;
  std::vector<Screen> screens() override;
  DesktopSession session() const override;
  std::expected<void, std::string> run_event_tap(TapCallback callback) override;
  void set_key_swallowing(bool enabled) override;

  // --- Setting the scene -------------------------------------------------
  void set_session(DesktopSession session);
  void add_app(FakeApp app, bool frontmost = true);
  // The application's window closes: it is gone, and nothing is in front
  // when it was.
  void remove_app(const std::string& id);
  void set_frontmost(const std::string& id);  // "" for no frontmost application
  FakeApp app(const std::string& id) const;
  void update_app(const std::string& id, const std::function<void(FakeApp&)>& change);
  void set_clipboard(std::map<std::string, std::string> formats);
  std::map<std::string, std::string> clipboard() const;
  void set_clipboard_readable(bool readable);
  void set_clipboard_writable(bool writable);
  // The primary selection and the application holding it ("": none of them).
  void set_primary(std::optional<std::string> text, std::string owner_id);
  std::optional<std::string> primary() const;
  // Key posts for which the predicate holds fail (the key is not posted).
  void fail_key_posts(std::function<bool(Key key, Modifiers modifiers, bool down)> predicate);
  void set_mouse(std::expected<Point, std::string> location);
  // False: the mouse location is a stand-in, not the pointer (Wayland).
  void set_pointer_known(bool known);
  void set_screens(std::vector<Screen> screens);
  // Trusted: every part there; untrusted: accessibility switched off.
  void set_trusted(bool trusted);
  void set_accessibility_status(AccessibilityStatus status);
  void set_event_tap_error(std::optional<std::string> error);
  // The chords the simulated applications react to.
  void react_to_chords(const ChordTable& table);
  // Runs (on the asking thread, before answering) whenever the program asks
  // for the focused element: a test holds a lookup there to act meanwhile.
  void on_focused_element_query(std::function<void()> hook);
  // Runs before every Desktop call with the call's name ("post_key",
  // "read_clipboard_text", ...), outside the desktop's lock: a test changes
  // the scene there to make something fail at a chosen moment of a flow.
  void set_call_hook(std::function<void(std::string_view call)> hook);

  // --- What happened -----------------------------------------------------
  std::vector<Action> actions() const;
  std::vector<PostedKey> posted_keys() const;
  std::set<Key> held_keys() const;  // keys down and not yet up
  std::string frontmost_id() const;
  int accessibility_requests() const;
  bool key_swallowing() const;
  bool event_tap_running() const;
  void clear_actions();

  // --- Playing the user -----------------------------------------------------
  // Delivers one input event to the running event tap (Pass when none runs).
  TapDecision deliver(const InputEvent& event);
  bool wait_for_event_tap(std::chrono::milliseconds timeout);
  void stop_event_tap();

 private:
  void call(std::string_view name);
  FakeApp* front_locked();
  FakeApp* find_locked(const std::string& id);
  void log_locked(std::string what);
  void apply_chord_locked(FakeApp& app, Key key, Modifiers modifiers);
  // The application an element handle names, or the reason there is none.
  AxAnswer<const FakeApp*> element_app_locked(const AxElement& element);
  // The override of one answer if the application has one, else the derived answer.
  template <typename T, typename Derive>
  AxAnswer<T> answer(const AxElement& element, std::optional<AxAnswer<T>> FakeApp::AxAnswers::*override_of,
                     Derive derive);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable tap_changed_;
  std::vector<FakeApp> apps_;
  std::string frontmost_;
  std::map<std::string, std::string> clipboard_;
  std::uint64_t clipboard_changes_ = 0;
  std::uint64_t primary_changes_ = 0;
  bool clipboard_readable_ = true;
  bool clipboard_writable_ = true;
  std::optional<std::string> primary_;
  std::string primary_owner_;
  std::function<bool(Key, Modifiers, bool)> fail_keys_;
  std::expected<Point, std::string> mouse_ = Point{400, 330};
  bool pointer_known_ = true;
  std::vector<Screen> screens_;
  DesktopSession session_;
  AccessibilityStatus accessibility_{.bus_reachable = true,
                                     .bus_enabled = true,
                                     .toolkit_setting = std::nullopt,
                                     .keys_injectable = true,
                                     .input_watchable = true};
  int accessibility_requests_ = 0;
  bool key_swallowing_ = false;
  std::optional<std::string> tap_error_;
  std::function<void()> focused_element_hook_;
  const ChordTable* chords_ = &linux_chords();
  std::function<void(std::string_view)> call_hook_;
  TapCallback tap_;
  bool tap_running_ = false;
  bool tap_stop_ = false;
  std::vector<Action> actions_;
  std::vector<PostedKey> posted_;
  std::multiset<Key> held_;
};

}  // namespace velto
