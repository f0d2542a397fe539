// The inline flow on a desktop that misbehaves: a clipboard owner that never
// answers, xclip missing or killed, the accessibility bus dying mid-call, the
// focused window closing, the X server going away, the service dropping the
// stream, a full disk when a setting is saved. After every case: no key left
// pressed, no keys swallowed (no grab), the user's clipboard back, the state
// IDLE, a message saying what happened — and the next transformation in the
// same application works and lands where it should.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "app/native_handlers.hpp"
#include "app/startup.hpp"
#include "auth/token_store.hpp"
#include "base/background.hpp"
#include "desktop/key_chords.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/flow.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"
#include "settings/settings.hpp"
#include "support/main_thread_jobs.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_data_home.hpp"
#include "translator/service_client.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using velto::testing::ScriptedResponse;
using velto::testing::ScriptedServer;

const std::map<std::string, std::string> kUserClipboard{{"image/png", "PNG"}, {"text/html", "<i>mine</i>"}};

std::string delta(const std::string& text) {
  return "event: response.output_text.delta\ndata: {\"delta\":\"" + text + "\"}\n\n";
}

// The program started on the fake desktop with the editor in front, signed
// in, streaming from a scripted service.
class World {
 public:
  World() {
    EXPECT_TRUE(state.settings.set_onboarding_complete(true));
    state.tokens.set_token("token");
    state.service.set_service_config({server.base_url(), "anonymous-key", 3000ms});
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    editor.text = "hello world";
    editor.caret = editor.anchor = 9;
    // No editable text through accessibility: the line is captured and the
    // answer pasted with keystrokes and the clipboard, where most faults
    // strike. The cases that mean the accessibility path turn it on.
    editor.editable_text = false;
    desktop.add_app(editor);
    desktop.set_clipboard(kUserClipboard);
    desktop.screens.set_mouse(Point{300, 320});
    StartupPlugins plugins;
    install_desktop_plugins(plugins);
    auto started = start(shell, desktop, clock, std::move(plugins), StartOptions{.dotenv_path = "", .state = &state});
    EXPECT_TRUE(started) << started.error();
    if (started) core = std::move(*started);
    EXPECT_TRUE(desktop.input_tap.wait_until_running(5s));
  }
  ~World() {
    desktop.set_call_hook(nullptr);
    EXPECT_TRUE(settle());
    desktop.input_tap.stop();
    EXPECT_TRUE(wait_until([&] { return !state.key_listener.running(); }));
    core.reset();
  }

  template <typename Condition>
  bool wait_until(Condition condition) {
    return testing::run_main_jobs_until(shell, condition);
  }
  bool settle() { return testing::settle_main_jobs(shell); }
  InlineState inline_state() const { return state.inline_session.inline_state(); }
  void double_tap() {
    for (int i = 0; i < 2; ++i) {
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      desktop.input_tap.deliver(InputEvent{InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
    }
  }
  void press_key(Key key) {
    desktop.input_tap.deliver(InputEvent{InputEventType::KeyDown, key, {}, {}});
    desktop.input_tap.deliver(InputEvent{InputEventType::KeyUp, key, {}, {}});
  }
  bool panel_shown() const {
    const auto panel = shell.window("inline-preview");
    return panel && panel->visible;
  }
  // Whatever the desktop did wrong is over: it answers again.
  void heal() {
    desktop.set_call_hook(nullptr);
    desktop.selections.set_clipboard_readable(true);
    desktop.selections.set_clipboard_writable(true);
    desktop.keystrokes.fail_key_posts(nullptr);
    desktop.screens.set_mouse(Point{300, 320});
  }

  velto::testing::TempDataHome data_home;
  ScriptedServer server;
  ManualClock clock;
  FakeDesktop desktop{clock};
  HeadlessShell shell;
  ProgramState state;
  std::unique_ptr<Core> core;
};

// Makes every accessibility question about the application fail, as when
// the accessibility bus is gone.
void kill_accessibility(FakeDesktop& desktop, const std::string& app_id) {
  desktop.update_app(app_id, [](FakeDesktop::FakeApp& app) {
    const auto gone = std::unexpected(AxError{AxError::kCannotComplete});
    app.focused_element_error = AxError{AxError::kCannotComplete};
    app.ax.selected_text = gone;
    app.ax.text_value = gone;
    app.ax.selected_range = gone;
    app.ax.bounds = gone;
    app.ax.position = gone;
    app.ax.size = gone;
    app.replace_error = AxError{AxError::kCannotComplete};
  });
}

// The editor offers its text through accessibility: the line is read and
// the answer written there, without keys or clipboard.
void offer_editable_text(World& w) {
  w.desktop.update_app("editor", [](FakeDesktop::FakeApp& app) { app.editable_text = true; });
}

// The user's window closes and another application comes to the front, with
// text of its own that must stay as it is.
void close_editor_and_front_another(World& w) {
  w.desktop.remove_app("editor");
  FakeDesktop::FakeApp other;
  other.identity = {"other", "Other"};
  other.text = "other text";
  other.caret = other.anchor = 10;
  w.desktop.add_app(other);
}

// Runs `fault` the first time the desktop is asked `call` (once).
void on_first(World& world, std::string call, std::function<void()> fault) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  world.desktop.set_call_hook([call = std::move(call), fault = std::move(fault), done](std::string_view name) {
    if (name == call && !done->exchange(true)) fault();
  });
}

// A stand-in for a full disk: no file of this process may grow past 16 bytes
// while `work` runs.
template <typename Work>
auto with_full_disk(Work work) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto result = work();
  setrlimit(RLIMIT_FSIZE, &saved);
  return result;
}

struct FaultCase {
  const char* name;
  // The service's answer to the flow's request.
  ScriptedResponse answer = ScriptedResponse::stream({delta("Hal"), delta("lo")});
  // Before the double tap (the fault hits during the capture), and once the
  // preview is up (it hits during the preview or the ending).
  std::function<void(World&)> before_trigger;
  std::function<void(World&)> during_preview;
  bool previews = true;  // whether the panel comes up at all
  Key ending = Key::Return;
  std::string message;                       // in the program's output
  std::string editor_after = "hello world";  // what the user's field holds afterwards
  std::string other_after;                   // a second application's text, when the case opens one
};

TEST(MisbehavingDesktop, EveryFaultEndsIdleWithKeysUpAndTheClipboardBack) {
  const FaultCase cases[] = {
      {.name = "clipboard owner never answers",
       .before_trigger = [](World& w) { w.desktop.selections.set_clipboard_readable(false); },
       .previews = false,
       .message = kClipboardNotSaved},
      {.name = "xclip missing: the clipboard cannot be written",
       .before_trigger = [](World& w) { w.desktop.selections.set_clipboard_writable(false); },
       .previews = false,
       .message = "[InlineMode] Failed to capture text: clipboard is not writable"},
      {.name = "xclip killed while the copy is read back",
       .before_trigger =
           [](World& w) {
             on_first(w, "read_clipboard_text", [&w] { w.desktop.selections.set_clipboard_readable(false); });
           },
       .previews = false,
       .message = "[InlineMode] Failed to capture text: Failed to get clipboard content"},
      {.name = "xclip killed at the paste: the translation cannot be put on the clipboard",
       .during_preview = [](World& w) { w.desktop.selections.set_clipboard_writable(false); },
       .message = "[InlineMode] Failed to set clipboard: clipboard is not writable"},
      {.name = "accessibility bus dies at the first question: keystroke capture, the panel at the mouse",
       .before_trigger =
           [](World& w) { on_first(w, "focused_element", [&w] { kill_accessibility(w.desktop, "editor"); }); },
       .message = "[CursorPosition] Tier 3 using mouse hint (300, 320)",
       .editor_after = "Hallold"},
      {.name = "accessibility bus dies between the read and the write: the answer is pasted with keystrokes",
       .before_trigger = offer_editable_text,
       .during_preview = [](World& w) { kill_accessibility(w.desktop, "editor"); },
       .message = "[InlineMode] Writing through accessibility failed, pasting instead",
       .editor_after = "Hallold"},
      // Nothing is in front any more: there is nothing to show a panel for.
      {.name = "focused window closes during the capture",
       .before_trigger =
           [](World& w) {
             w.desktop.set_call_hook([&w](std::string_view name) {
               if (name == "post_key" && !w.desktop.posted_keys().empty()) w.desktop.remove_app("editor");
             });
           },
       .previews = false,
       .message = "[InlineMode] AX fallback failed"},
      {.name = "focused window closes during the preview: nothing lands in the next window",
       .during_preview = close_editor_and_front_another,
       .message = kTypedInAppGone,
       .other_after = "other text"},
      {.name = "focused window closes during the preview, the line read through accessibility",
       .before_trigger = offer_editable_text,
       .during_preview = close_editor_and_front_another,
       .message = kTypedInAppGone,
       .other_after = "other text"},
      {.name = "X server goes away during the preview",
       .during_preview =
           [](World& w) {
             w.desktop.selections.set_clipboard_readable(false);
             w.desktop.selections.set_clipboard_writable(false);
             w.desktop.keystrokes.fail_key_posts([](Key, Modifiers, bool) { return true; });
             w.desktop.screens.set_mouse(std::unexpected(std::string("no display")));
             w.desktop.remove_app("editor");  // every window went with it
           },
       .message = kTypedInAppGone},
      {.name = "service drops the connection mid-stream",
       .answer =
           [] {
             auto broken = ScriptedResponse::stream({delta("Hal")});
             broken.framing = ScriptedResponse::Framing::Chunked;
             broken.break_off = true;
             return broken;
           }(),
       .message = "[InlineMode] Translation failed: Stream error: "},
      {.name = "disk full when a setting is saved from the panel",
       .during_preview =
           [](World& w) {
             const auto saved = with_full_disk([&] {
               return w.shell.invoke("inline-preview", "set_target_language", {{"language", "de"}});
             });
             ASSERT_FALSE(saved.has_value());
             std::fprintf(stderr, "set_target_language: %s\n", saved.error().c_str());
             EXPECT_EQ(w.state.settings.get_target_language(), "en");
           },
       .ending = Key::Escape,
       .message = "Failed to write settings file: File too large"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.server.add_response(c.answer);
    // The flow under the fault, its output captured (a failure is reported
    // once the capture ended, with the output).
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::string stuck = [&]() -> std::string {
      if (c.before_trigger) c.before_trigger(w);
      w.double_tap();
      if (c.previews) {
        if (!w.wait_until([&] { return w.inline_state() == InlineState::Preview; })) return "no preview";
        if (!w.settle()) return "the preview's work did not end";
        EXPECT_TRUE(w.panel_shown());
        if (c.during_preview) c.during_preview(w);
        w.press_key(c.ending);
      }
      if (!w.wait_until([&] { return w.inline_state() == InlineState::Idle && wait_for_background(0ms); })) {
        return "the flow did not end";
      }
      return w.settle() ? "" : "the flow's work did not end";
    }();
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(stuck, "") << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(w.panel_shown(), false);

    w.heal();
    EXPECT_TRUE(w.desktop.held_keys().empty());
    EXPECT_FALSE(w.desktop.input_tap.key_swallowing());
    EXPECT_EQ(w.desktop.clipboard(), kUserClipboard);
    EXPECT_FALSE(w.state.inline_session.get_original_text());
    const FakeDesktop::FakeApp editor = w.desktop.app("editor");
    if (!editor.identity.id.empty()) {
      EXPECT_EQ(editor.text, c.editor_after);
      EXPECT_EQ(editor.caret, editor.anchor) << "a selection was left for the next keystroke to replace";
    }
    if (!c.other_after.empty()) {
      EXPECT_EQ(w.desktop.app("other").text, c.other_after);
    }

    // The desktop answers again: the next transformation in the application in
    // front works and lands there.
    if (w.desktop.frontmost_id().empty()) {
      FakeDesktop::FakeApp editor_again;
      editor_again.identity = {"editor", "Editor"};
      if (w.desktop.app("editor").identity.id.empty()) w.desktop.add_app(editor_again);
      w.desktop.set_frontmost("editor");
    }
    const std::string front = w.desktop.frontmost_id();
    w.desktop.update_app(front, [](FakeDesktop::FakeApp& app) {
      app.text = "hello world";
      app.caret = app.anchor = 9;
    });
    w.server.add_response(ScriptedResponse::stream({delta("Hal"), delta("lo")}));
    w.double_tap();
    ASSERT_TRUE(w.wait_until([&] { return w.inline_state() == InlineState::Preview; }));
    ASSERT_TRUE(w.settle());
    w.press_key(Key::Return);
    ASSERT_TRUE(w.wait_until([&] { return w.inline_state() == InlineState::Idle; }));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.desktop.app(front).text, "Hallold");
    EXPECT_EQ(w.desktop.clipboard(), kUserClipboard);
    EXPECT_TRUE(w.desktop.held_keys().empty());
    EXPECT_FALSE(w.desktop.input_tap.key_swallowing());
  }
}

}  // namespace
}  // namespace velto
