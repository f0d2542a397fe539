/*
 * Checks the session state behind the inline panel. change_state moves between IDLE, LOADING and
 * PREVIEW and switches key swallowing along with it, while the session's accessors hold the texts
 * and flags of a transformation. Tags from begin_transformation decide whose results still count:
 * emit_if_current and finish_if_current refuse an older tag, so work left over from an earlier
 * transformation neither sends its chunks nor stores its result.
 */
#include <gtest/gtest.h>

#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class InlineStateTest : public ::testing::Test {
 protected:
  FakeEnvironment env;
};

TEST_F(InlineStateTest, ChangesAreLoggedOnceAndDriveKeySwallowing) {
  CaptureStdout();
  change_state(env.app, InlineState::Loading);
  // Repeating the current state is no change, so the expected output holds this transition once.
  change_state(env.app, InlineState::Loading);
  EXPECT_TRUE(env.desktop.input_tap.key_swallowing());
  change_state(env.app, InlineState::Preview);
  EXPECT_TRUE(env.desktop.input_tap.key_swallowing());
  // LOADING and PREVIEW both hold keys back; the return to IDLE has to release them, or typing
  // would stay blocked.
  change_state(env.app, InlineState::Idle);
  EXPECT_FALSE(env.desktop.input_tap.key_swallowing());
  EXPECT_EQ(GetCapturedStdout(),
            "[InlineMode] State: IDLE \u2192 LOADING\n"
            "[InlineMode] State: LOADING \u2192 PREVIEW\n"
            "[InlineMode] State: PREVIEW \u2192 IDLE\n");
  // 7 matches no InlineState, and the log has to cope with it.
  env.state.inline_session.INLINE_STATE.store(7);
  CaptureStdout();
  change_state(env.app, InlineState::Idle);
  EXPECT_EQ(GetCapturedStdout(), "[InlineMode] State: UNKNOWN \u2192 IDLE\n");
}

TEST_F(InlineStateTest, ContextAccessors) {
  EXPECT_FALSE(env.state.inline_session.get_original_text());
  env.state.inline_session.store_original_text("hello");
  env.state.inline_session.store_translation("Hallo");
  EXPECT_EQ(env.state.inline_session.get_translation(), "Hallo");
  // An empty text reads back as no translation at all.
  env.state.inline_session.store_translation("");
  EXPECT_FALSE(env.state.inline_session.get_translation());
  env.state.inline_session.panel.compute_panel_anchor(env.desktop.screens, 100, 100, 80, 440, 60);
  env.state.inline_session.SETTINGS_EXPANDED.store(true);
  env.state.inline_session.CAPTURED_VIA_AX.store(true);
  env.state.inline_session.INLINE_STATE.store(2);
  env.state.inline_session.clear_context();
  EXPECT_FALSE(env.state.inline_session.get_original_text());
  EXPECT_FALSE(env.state.inline_session.SETTINGS_EXPANDED.load());
  EXPECT_FALSE(env.state.inline_session.CAPTURED_VIA_AX.load());
  EXPECT_FALSE(env.state.inline_session.panel.get_panel_anchor());
  // clear_context drops texts, flags and the anchor but leaves the state alone, so its caller has
  // to change that separately.
  EXPECT_EQ(env.state.inline_session.INLINE_STATE.load(), 2);
}

TEST_F(InlineStateTest, OnlyTheCurrentTransformationReachesThePanel) {
  const std::uint64_t old_tag = env.state.inline_session.begin_transformation();
  // 1 is LOADING, the state in which finish_if_current accepts a result.
  env.state.inline_session.INLINE_STATE.store(1);
  // Taking a second tag makes the first one stale at once, although the state is still LOADING.
  const std::uint64_t new_tag = env.state.inline_session.begin_transformation();
  EXPECT_FALSE(emit_if_current(env.app, old_tag, "inline-translation-chunk", "old"));
  EXPECT_TRUE(emit_if_current(env.app, new_tag, "inline-translation-chunk", "new"));
  EXPECT_FALSE(
      finish_if_current(env.app, old_tag, [this] { env.state.inline_session.store_translation("old result"); }));
  // A refused finish does not run its callback, which would have stored the old result.
  EXPECT_FALSE(env.state.inline_session.get_translation());
  EXPECT_TRUE(
      finish_if_current(env.app, new_tag, [this] { env.state.inline_session.store_translation("new result"); }));
  EXPECT_EQ(env.state.inline_session.get_translation(), "new result");
  // An accepted finish also moves the state on to PREVIEW.
  EXPECT_EQ(env.state.inline_session.inline_state(), InlineState::Preview);
  // A current tag outside LOADING (cancelled) stores nothing either.
  const std::uint64_t late = env.state.inline_session.begin_transformation();
  env.state.inline_session.INLINE_STATE.store(0);
  EXPECT_FALSE(finish_if_current(env.app, late, [this] { env.state.inline_session.store_translation("late"); }));
  EXPECT_EQ(env.log.payloads("inline-translation-chunk"), std::vector<Json>{"new"});
}

}  // namespace
}  // namespace velto
