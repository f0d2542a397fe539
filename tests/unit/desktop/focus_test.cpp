/*
 * Checks the way back to the application the user came from: which application is remembered, how
 * it is activated again, and how a text is pasted into it. A paste borrows the clipboard, hides
 * the program's window, brings the remembered application to the front and sends the paste
 * keystroke, while a background task puts the old clipboard back later. The fake desktop notes
 * each action with its time, so order and delays can be checked after the background work is done.
 */
#include <gtest/gtest.h>

#include "base/background.hpp"
#include "app/windows.hpp"
#include "desktop/focus.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

class FocusTest : public ::testing::Test {
 protected:
  // The applications are added without coming to the front, so the editor is there only through
  // set_frontmost. The window has to exist and be shown, since a paste hides it by its label.
  void SetUp() override {
    add("editor", "Editor");
    add("mail", "Mail");
    add("own", "com.tryvelto.velto");
    env.desktop.set_frontmost("editor");
    ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "main"}));
    (void)env.shell.show_window("main");
  }
  // A paste leaves its clipboard restore to a background task that works on env, so the task must
  // end before the fixture is destroyed.
  void TearDown() override { ASSERT_TRUE(wait_for_background(5s)); }
  void add(const std::string& id, const std::string& name) {
    FakeDesktop::FakeApp app;
    app.identity = {id, name};
    env.desktop.add_app(app, false);
  }
  // Matches the start of the text: rfind from position 0 can find the prefix only there.
  std::vector<std::string> actions_named(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& action : env.desktop.actions()) {
      if (action.what.rfind(prefix, 0) == 0) found.push_back(action.what);
    }
    return found;
  }
  FakeEnvironment env;
};

// Mail replaces the editor, then the program's own window and an empty front both leave mail in
// place. Nothing is in front when the restore runs, so mail can only get there by being activated.
TEST_F(FocusTest, RecordsTheLastForeignApplication) {
  env.state.focus.store_focused_app(env.desktop.windows);
  env.desktop.set_frontmost("mail");
  env.state.focus.store_focused_app(env.desktop.windows);
  env.desktop.set_frontmost("own");  // the program's own window is never recorded
  env.state.focus.store_focused_app(env.desktop.windows);
  env.desktop.set_frontmost("");
  env.state.focus.store_focused_app(env.desktop.windows);
  ASSERT_TRUE(env.state.focus.recorded_focused_app());
  EXPECT_EQ(env.state.focus.recorded_focused_app()->id, "mail");
  env.state.focus.restore_focused_app(env.desktop.windows);
  EXPECT_EQ(env.desktop.frontmost_id(), "mail");
}

TEST_F(FocusTest, RestoreWithNothingRecordedActivatesNothing) {
  env.state.focus.restore_focused_app(env.desktop.windows);
  EXPECT_TRUE(actions_named("activate").empty());
}

// The clipboard holds an image and HTML but no plain text, so a restore that saved only text would
// fail the last comparison. The program's own window is in front at the call, so the editor has to
// come from the record. The suspended listener must be active again on return.
TEST_F(FocusTest, PasteToAppKeepsItsOrderAndPutsTheWholeClipboardBack) {
  const std::map<std::string, std::string> user_clipboard{{"image/png", "PNG..."}, {"text/html", "<b>x</b>"}};
  env.desktop.set_clipboard(user_clipboard);
  env.state.focus.store_focused_app(env.desktop.windows);
  env.desktop.set_frontmost("own");
  env.state.key_listener.suspend();

  auto result = paste_to_app(env.app, "main", "Hallo");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_FALSE(env.shell.window("main")->visible);
  EXPECT_TRUE(env.state.key_listener.LISTENER_ACTIVE.load());
  ASSERT_TRUE(wait_for_background(5s));

  // Zero means the action was not seen, which the assertion after the loop rules out before times
  // are subtracted.
  std::uint64_t written = 0, activated = 0, pasted = 0, restored = 0;
  for (const auto& action : env.desktop.actions()) {
    if (action.what == "clipboard write Hallo") written = action.at;
    if (action.what == "activate editor") activated = action.at;
    if (action.what == "key down Control+V") pasted = action.at;
    if (action.what == "clipboard restore") restored = action.at;
  }
  ASSERT_TRUE(written && activated && pasted && restored);
  // The write must not come after the activation, though both may fall in the same millisecond.
  // The keystroke follows the activation by 50 ms, and the clipboard returns no sooner than 500 ms
  // after it, which leaves the application time to read the pasted text.
  EXPECT_LE(written, activated);
  EXPECT_EQ(pasted - activated, 50u);
  EXPECT_GE(restored - pasted, 500u);
  EXPECT_EQ(env.desktop.clipboard(), user_clipboard);
}

TEST_F(FocusTest, PasteToAppFailures) {
  struct Case {
    const char* name;
    bool clipboard_readable;
    bool clipboard_writable;
    bool hide_fails;
    bool paste_fails;
    const char* error;  // nullptr: succeeds
  };
  const Case cases[] = {
      {"unreadable clipboard: no restore scheduled", false, true, false, false, nullptr},
      {"clipboard cannot be written", true, false, false, false, "clipboard is not writable"},
      {"window cannot be hidden", true, true, true, false, "No window labelled missing"},
      {"paste keystroke fails", true, true, false, true, "Failed to post key-down event: simulated key failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case keeps switched-off clipboards, failing keys and logged actions
    // out of the next one.
    FakeEnvironment world;
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    world.desktop.add_app(editor);
    ASSERT_TRUE(world.shell.create_window(WindowOptions{.label = "main"}));
    world.desktop.set_clipboard({{"text/plain", "mine"}});
    world.desktop.selections.set_clipboard_readable(c.clipboard_readable);
    world.desktop.selections.set_clipboard_writable(c.clipboard_writable);
    if (c.paste_fails) world.desktop.keystrokes.fail_key_posts([](Key, Modifiers, bool) { return true; });
    world.state.key_listener.suspend();

    auto result = paste_to_app(world.app, c.hide_fails ? "missing" : "main", "new");
    ASSERT_TRUE(wait_for_background(5s));
    if (c.error) {
      ASSERT_FALSE(result);
      if (!c.hide_fails) {
        EXPECT_EQ(result.error(), c.error);
      }
      EXPECT_FALSE(world.state.key_listener.LISTENER_ACTIVE.load());  // not re-armed after a failure
    } else {
      EXPECT_TRUE(result);
    }
    // Reading is switched back on for the test's own look at the clipboard below.
    world.desktop.selections.set_clipboard_readable(true);
    bool restored = false;
    for (const auto& action : world.desktop.actions()) restored |= action.what == "clipboard restore";
    // A restore needs a saved clipboard and a write that replaced it. The one case that succeeds
    // here could not read the clipboard, so it has nothing to put back; the restore after a
    // success is covered by the test above.
    const bool expect_restore = c.clipboard_readable && c.clipboard_writable && c.error;
    EXPECT_EQ(restored, expect_restore);
    if (c.clipboard_writable && c.clipboard_readable) {
      EXPECT_EQ(world.desktop.selections.read_clipboard_text(), "mine");
    }
    EXPECT_TRUE(world.desktop.held_keys().empty());
  }
}

// A paste makes a suspended listener active again, but it must not override the global switch.
TEST_F(FocusTest, PasteToAppLeavesADisabledListenerDisabled) {
  env.state.key_listener.disable_globally();
  ASSERT_TRUE(paste_to_app(env.app, "main", "x"));
  EXPECT_FALSE(env.state.key_listener.LISTENER_ACTIVE.load());
  EXPECT_TRUE(env.state.key_listener.GLOBALLY_DISABLED.load());
}

}  // namespace
}  // namespace velto
