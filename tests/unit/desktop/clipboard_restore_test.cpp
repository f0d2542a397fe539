// A clipboard operation that starts while an earlier one has yet to give the
// user's clipboard back: it must save the user's clipboard, not the text the
// earlier one put there, or the user's clipboard is lost for good.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/paste.hpp"
#include "inline_mode/capture.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> kUserClipboard{{"image/png", "PNG"}, {"text/html", "<i>mine</i>"}};

// Time passes on its own (five clock milliseconds per real one) while the
// object lives, as it does for a user pressing keys.
class Ticker {
 public:
  explicit Ticker(ManualClock& clock) : clock_(clock) {
    clock_.set_mode(ManualClock::Mode::Blocking);
    thread_ = std::thread([this] {
      while (!stop_) {
        clock_.advance(5ms);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~Ticker() {
    stop_ = true;
    thread_.join();
    clock_.set_mode(ManualClock::Mode::AutoAdvance);
  }

 private:
  ManualClock& clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ClipboardRestores, AnOperationRightAfterAnotherSavesTheUsersClipboard) {
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>(FakeEnvironment&)> second;
    std::string editor_after;
  };
  const Case cases[] = {
      {"paste right after the capture",
       [](FakeEnvironment& env) -> std::expected<void, std::string> {
         auto pasted = paste_via_clipboard(env.app, "Hallo", env.app.keyboard.chords().paste);
         if (!pasted) return std::unexpected(pasted.error().error);
         return {};
       },
       "Hallold"},
      {"capture again right after the capture",
       [](FakeEnvironment& env) -> std::expected<void, std::string> {
         auto again = capture_text_to_line_start(env.app);
         if (!again) return std::unexpected(again.error());
         return {};
       },
       "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    FakeDesktop::FakeApp editor;
    editor.identity = {"editor", "Editor"};
    editor.text = "hello world";
    editor.caret = editor.anchor = 9;
    env.desktop.add_app(editor);
    env.desktop.set_clipboard(kUserClipboard);
    {
      Ticker ticker(env.clock);
      // The capture gives the clipboard back 200 ms after it copied the line;
      // the second operation starts at once.
      ASSERT_EQ(capture_text_to_line_start(env.app), "hello wor");
      const auto second = c.second(env);
      EXPECT_TRUE(second) << second.error();
      ASSERT_TRUE(wait_for_background(10s));
    }
    EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(env.desktop.app("editor").text, c.editor_after);
  }
}

}  // namespace
}  // namespace velto
