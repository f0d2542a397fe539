// The decoder on recorded streams: the events it makes of them, and what the
// key listener (its tap detector) decides on those events.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "base/background.hpp"
#include "event_streams.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"
#include "platform/linux/input/evdev_decoder.hpp"

namespace velto::evdev {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::read_stream;
using testing::StreamLine;

// Replays recorded kernel input through the evdev decoder and hands the decoded events to the key
// listener, so one table checks both the event texts and the triggers that follow. Playback joins
// the two and moves a manual clock by the recorded times, which makes the listener's timed
// decision repeatable. The other two tests leave the listener out: one covers keys already held
// when a device is opened, the other the keymap names read from the environment.
KeymapNames layout(const std::string& name) {
  KeymapNames names;
  names.layout = name;
  return names;
}

// Plays a stream through a decoder into a key listener, the clock following
// the recording's times.
class Playback {
 public:
  // A constructor cannot use ASSERT, which returns from the function with a value-less return
  // meant for tests, so a failed creation leaves decoder_ empty and play() stops at its first
  // check.
  explicit Playback(const KeymapNames& names) {
    auto created = Decoder::create(names);
    EXPECT_TRUE(created.has_value()) << created.error();
    if (created) decoder_.emplace(std::move(*created));
    // In this mode the listener's timer sleeps until the test moves the clock, so real time has no
    // part in the decision.
    env_.clock.set_mode(ManualClock::Mode::Blocking);
  }
  // Background work may still be asleep on the blocked clock and would not end by itself. The
  // clock is released first, then the work is awaited, all before env_ is destroyed under it.
  ~Playback() {
    env_.clock.set_mode(ManualClock::Mode::AutoAdvance);
    EXPECT_TRUE(wait_for_background(5s));
  }

  void play(const std::vector<StreamLine>& lines) {
    ASSERT_TRUE(decoder_);
    std::vector<InputEvent> out;
    for (const StreamLine& line : lines) {
      // Times count in milliseconds from the first line: with a first line at 5,000,400
      // microseconds, one at 5,120,900 is played at 5120 - 5000 = 120.
      if (!start_) start_ = line.micros / 1000;
      // The clock moves before the line is decoded, so a decision that falls due between two lines
      // is taken without knowledge of the later one.
      advance_to(line.micros / 1000 - *start_);
      out.clear();
      switch (line.kind) {
        case StreamLine::Kind::Held:
          // Remembered for a known device too, because a later resync takes its key state from
          // here. In a stream, the new state therefore has to come before the event that calls for
          // the resync.
          held_[line.device_id] = line.held;
          if (known_.insert(line.device_id).second) decoder_->add_device(line.device_id, line.held);
          break;
        case StreamLine::Kind::Gone:
          decoder_->remove_device(line.device_id, out);
          // Forgotten, so that the same id is added to the decoder again if it comes back.
          known_.erase(line.device_id);
          break;
        case StreamLine::Kind::Event:
          // A device with no recorded key state starts with nothing held, as the lookup with []
          // creates an empty list.
          if (known_.insert(line.device_id).second) decoder_->add_device(line.device_id, held_[line.device_id]);
          if (decoder_->feed(line.device_id, line.event, out) == FeedResult::NeedsResync)
            decoder_->resync(line.device_id, held_[line.device_id], out);
          break;
      }
      for (const InputEvent& event : out) {
        decoded_.push_back(describe(event));
        env_.state.key_listener.handle_input_event(env_.app, event);
        // The listener's timer runs on another thread. Moving the clock before that thread sleeps
        // would shift its deadline, so the sleeper is awaited first. While a deadline is set,
        // further events do not replace it.
        if (env_.state.key_listener.DEBOUNCE_PENDING.load() && !timer_due_) {
          // The decision timer sleeps on the clock from now.
          ASSERT_TRUE(env_.clock.wait_for_sleepers(1, 5s));
          timer_due_ = elapsed_ + kDecisionDelayMs;
        }
      }
    }
    advance_to(elapsed_ + 1000);  // every decision taken
  }

  const std::vector<std::string>& decoded() const { return decoded_; }
  int count(const std::string& event) const { return env_.log.count(event); }

 private:
  // Stops on the way if a decision falls due. With elapsed_ at 100, a timer due at 350 and a
  // target of 500, the clock moves 250, the decision is completed, then it moves the other 150. A
  // target in the past leaves the time where it is.
  void advance_to(std::uint64_t ms) {
    if (timer_due_ && ms >= *timer_due_) {
      env_.clock.advance(std::chrono::milliseconds(*timer_due_ - elapsed_));
      elapsed_ = *timer_due_;
      timer_due_.reset();
      // The timer decides before the next event arrives.
      env_.clock.set_mode(ManualClock::Mode::AutoAdvance);
      ASSERT_TRUE(wait_for_background(5s));
      env_.clock.set_mode(ManualClock::Mode::Blocking);
    }
    if (ms > elapsed_) env_.clock.advance(std::chrono::milliseconds(ms - elapsed_));
    elapsed_ = std::max(elapsed_, ms);
  }

  FakeEnvironment env_;
  std::optional<Decoder> decoder_;
  std::optional<std::uint64_t> start_;
  std::uint64_t elapsed_ = 0;
  std::optional<std::uint64_t> timer_due_;
  std::map<int, std::vector<std::uint16_t>> held_;
  std::set<int> known_;
  std::vector<std::string> decoded_;
};

// A description holds the event, the key and the modifiers in force after it, with "-" for none;
// that is why the release of Alt ends in "-".
const std::string kAltDown = "FlagsChanged AltLeft Alt";
const std::string kAltUp = "FlagsChanged AltLeft -";

TEST(EvdevDecoderTest, RecordedStreams) {
  struct Case {
    const char* name;
    const char* stream;
    const char* layout;
    std::vector<std::string> decoded;
    int inline_triggers;
    // No row sets this, so each stream must also leave the popup mode alone.
    int popup_triggers = 0;
  };
  // The right_alt recording is played twice. On the US layout the key sets Alt, and the two taps
  // after the chord with Q fire once; on the German layout the same codes are plain key events
  // with no modifier, so nothing fires.
  const std::vector<Case> cases = {
      {"a clean double tap fires the inline trigger once",
       "double_tap.evdev",
       "us",
       {kAltDown, kAltUp, kAltDown, kAltUp},
       1},
      {"Alt with a letter is a chord; the tap after it is a first tap",
       "alt_with_letter.evdev",
       "us",
       {kAltDown, "KeyDown F Alt", "KeyUp F Alt", kAltUp, kAltDown, kAltUp},
       0},
      {"the kernel's key repeat of a held Alt adds no tap",
       "alt_repeat.evdev",
       "us",
       {kAltDown, kAltUp, kAltDown, kAltUp},
       1},
      {"right Alt is Alt on a US layout",
       "right_alt.evdev",
       "us",
       {"FlagsChanged AltRight Alt", "KeyDown Q Alt", "KeyUp Q Alt", "FlagsChanged AltRight -",
        "FlagsChanged AltRight Alt", "FlagsChanged AltRight -", "FlagsChanged AltRight Alt", "FlagsChanged AltRight -"},
       1},
      {"right Alt is AltGr on a German layout: a key, never a tap",
       "right_alt.evdev",
       "de",
       {"KeyDown AltRight -", "KeyDown Q -", "KeyUp Q -", "KeyUp AltRight -", "KeyDown AltRight -", "KeyUp AltRight -",
        "KeyDown AltRight -", "KeyUp AltRight -"},
       0},
      {"two keyboards are one: chords and taps across them, Alt held while either holds it",
       "two_keyboards.evdev",
       "us",
       {kAltDown, "KeyDown F Alt", "KeyUp F Alt", kAltUp, kAltDown, kAltUp, kAltDown, kAltUp, kAltDown, kAltDown,
        kAltDown, kAltUp},
       1},
      {"a button pressed while Alt is held makes Alt a modifier",
       "button_with_alt.evdev",
       "us",
       {kAltDown, "LeftMouseDown Other Alt", "MouseMoved Other Alt", "OtherMouseDown Other Alt", kAltUp, kAltDown,
        kAltUp, "RightMouseDown Other -"},
       0},
      {"a device vanishing releases the keys it held",
       "device_vanishes.evdev",
       "us",
       {kAltDown, kAltUp, kAltDown, kAltUp, kAltDown, kAltUp},
       1},
      {"after dropped events the device's keys are read again",
       "dropped_events.evdev",
       "us",
       {kAltDown, kAltUp, kAltDown, kAltUp, kAltDown, kAltUp},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one per row, so neither a half-finished tap nor the clock carries over from the stream
    // before.
    Playback playback(layout(c.layout));
    playback.play(read_stream(c.stream));
    EXPECT_EQ(playback.decoded(), c.decoded);
    EXPECT_EQ(playback.count("trigger-inline-mode"), c.inline_triggers);
    EXPECT_EQ(playback.count("trigger-popup-mode"), c.popup_triggers);
  }
}

TEST(EvdevDecoderTest, ModifiersAndKeysHeldWhenReadingStarts) {
  auto decoder = Decoder::create(layout("us"));
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  std::vector<InputEvent> out;
  // Shift and F are down when the device is opened: taken silently.
  decoder->add_device(1, std::vector<std::uint16_t>{KEY_LEFTSHIFT, KEY_F});
  // Held keys produce no events but do count: Shift is already in force, and F is remembered, so
  // its release below still gives a KeyUp.
  EXPECT_EQ(decoder->modifiers(), Modifiers(Modifier::Shift));
  decoder->feed(1, {{}, EV_KEY, KEY_LEFTCTRL, 1}, out);
  decoder->feed(1, {{}, EV_KEY, KEY_LEFTMETA, 1}, out);
  decoder->feed(1, {{}, EV_KEY, KEY_F, 0}, out);
  decoder->feed(1, {{}, EV_KEY, KEY_LEFTSHIFT, 0}, out);
  std::vector<std::string> seen;
  for (const InputEvent& event : out) seen.push_back(describe(event));
  // The modifiers are named in a fixed order, not in the order pressed: Control came after Shift
  // but stands first. Releasing Shift removes it from the middle.
  EXPECT_EQ(seen, (std::vector<std::string>{"FlagsChanged ControlLeft Control+Shift",
                                            "FlagsChanged SuperLeft Control+Shift+Super", "KeyUp F Control+Shift+Super",
                                            "FlagsChanged ShiftLeft Control+Super"}));
  // Caps Lock locks, it is not held: no modifier of the vocabulary.
  out.clear();
  // Device 2 was not added and has no modifiers of its own. Control and Super, held on device 1,
  // still apply to its key, since the modifier state is shared between devices.
  decoder->feed(2, {{}, EV_KEY, KEY_CAPSLOCK, 1}, out);
  decoder->feed(2, {{}, EV_KEY, KEY_CAPSLOCK, 0}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(describe(out[0]), "KeyDown CapsLock Control+Super");
}

TEST(EvdevDecoderTest, KeymapNamesFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* layout;
    const char* variant;
    const char* options;
  };
  const std::vector<Case> cases = {
      {"nothing set: a US layout", {}, "us", "", ""},
      {"the session's layout, variant and options",
       {{"XKB_DEFAULT_LAYOUT", "de"}, {"XKB_DEFAULT_VARIANT", "nodeadkeys"}, {"XKB_DEFAULT_OPTIONS", "caps:escape"}},
       "de",
       "nodeadkeys",
       "caps:escape"},
      {"a variant without a layout is not applied to the US layout", {{"XKB_DEFAULT_VARIANT", "dvorak"}}, "us", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup is passed in as a function, so the cases neither read nor change the environment
    // of the test process. An unset variable is nullopt, which differs from one set to an empty
    // string.
    const KeymapNames names = keymap_names_from_environment([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(names.layout, c.layout);
    EXPECT_EQ(names.variant, c.variant);
    EXPECT_EQ(names.options, c.options);
    EXPECT_EQ(names.rules, "evdev");
  }
  KeymapNames unknown;
  unknown.layout = "no-such-layout";
  // A layout that cannot be loaded is reported as an error and not replaced by the US one, and the
  // message names the layout so that the wrong setting can be found.
  const auto failed = Decoder::create(unknown);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("no-such-layout"), std::string::npos);
}

}  // namespace
}  // namespace velto::evdev
