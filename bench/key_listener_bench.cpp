// The key listener's decision per event: it sits in the path of every key the
// user presses. Replays a recorded typing stream (letters, capitals with
// Shift, corrections, arrows, Option used as a modifier, mouse moves) through
// the decision, timing every event, and reports the mean, the 50th and 99th
// percentile in nanoseconds and the allocations made while deciding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

// Counts the allocations made while deciding (the decision must make none).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velto {
namespace {

// The key that types a character on a US layout.
Key key_of(char c) {
  switch (c) {
    case ' ': return Key::Space;
    case '.': return Key::Period;
    case ',': return Key::Comma;
    case '\n': return Key::Return;
    default: break;
  }
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (lower - 'a'));
  return Key::Other;
}

// idle: the stream as typed. While a preview is up, Return (confirm) and
// Option used as a modifier (its release opens the panel's settings) are left
// out: they emit events, which is not the decision being measured.
std::vector<InputEvent> recorded_typing_stream(bool idle) {
  const bool with_option_modifier = idle;
  const std::string_view text =
      "Hello Maria, thanks for the quick reply. I will send the draft tomorrow morning.\n"
      "The meeting moved to Thursday, so we have time to review the numbers together. "
      "Let me know if anything else comes up before then.\n";
  std::vector<InputEvent> events;
  int n = 0;
  for (char c : text) {
    if (!idle && c == '\n') continue;
    const bool capital = c >= 'A' && c <= 'Z';
    if (capital) events.push_back({InputEventType::FlagsChanged, Key::ShiftLeft, Modifier::Shift, {}});
    const Modifiers held = capital ? Modifiers(Modifier::Shift) : Modifiers();
    events.push_back({InputEventType::KeyDown, key_of(c), held, {}});
    events.push_back({InputEventType::KeyUp, key_of(c), held, {}});
    if (capital) events.push_back({InputEventType::FlagsChanged, Key::ShiftLeft, {}, {}});
    if (++n % 23 == 0) {  // a correction
      events.push_back({InputEventType::KeyDown, Key::Backspace, {}, {}});
      events.push_back({InputEventType::KeyUp, Key::Backspace, {}, {}});
    }
    if (with_option_modifier && n % 41 == 0) {  // Option as a modifier (a special character), not a tap
      events.push_back({InputEventType::FlagsChanged, Key::AltLeft, Modifier::Alt, {}});
      events.push_back({InputEventType::KeyDown, Key::P, Modifier::Alt, {}});
      events.push_back({InputEventType::KeyUp, Key::P, Modifier::Alt, {}});
      events.push_back({InputEventType::FlagsChanged, Key::AltLeft, {}, {}});
    }
    if (n % 17 == 0) {
      events.push_back({InputEventType::MouseMoved, Key::Other, {}, {500.0 + n % 50, 300.0 + n % 20}});
    }
    if (n % 53 == 0) {
      events.push_back({InputEventType::KeyDown, Key::Left, {}, {}});
      events.push_back({InputEventType::KeyUp, Key::Left, {}, {}});
    }
  }
  return events;
}

void replay(benchmark::State& state, InlineState inline_state) {
  FakeEnvironment env;
  env.state.inline_session.INLINE_STATE.store(static_cast<std::uint8_t>(inline_state));
  // While a preview is up the card sits under the mouse moves of the stream.
  env.state.inline_session.panel.set_preview_window_rect(Rect{480, 280, 440, 60});
  env.state.inline_session.panel.MOUSE_INSIDE_CARD.store(true);
  const std::vector<InputEvent> stream = recorded_typing_stream(inline_state == InlineState::Idle);
  std::vector<double> nanos;
  nanos.reserve(stream.size() * 64);
  long allocations = 0;
  int swallowed = 0;
  for (auto _ : state) {
    g_allocations.store(0);
    g_counting.store(true);
    for (const InputEvent& event : stream) {
      const auto start = std::chrono::steady_clock::now();
      const TapDecision decision = env.state.key_listener.handle_input_event(env.app, event);
      const auto end = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(decision);
      swallowed += decision == TapDecision::Swallow;
      if (nanos.size() < nanos.capacity())
        nanos.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    g_counting.store(false);
    allocations += g_allocations.load();
  }
  std::sort(nanos.begin(), nanos.end());
  const auto percentile = [&](double p) { return nanos[static_cast<std::size_t>(p * (nanos.size() - 1))]; };
  state.counters["events"] = static_cast<double>(stream.size());
  state.counters["p50_ns"] = percentile(0.50);
  state.counters["p99_ns"] = percentile(0.99);
  state.counters["max_ns"] = nanos.back();
  state.counters["allocs_per_stream"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["swallowed_per_stream"] = static_cast<double>(swallowed) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
  env.state.inline_session.INLINE_STATE.store(0);
}

void BM_KeyListenerDecision_Typing(benchmark::State& state) { replay(state, InlineState::Idle); }
void BM_KeyListenerDecision_Preview(benchmark::State& state) { replay(state, InlineState::Preview); }

BENCHMARK(BM_KeyListenerDecision_Typing);
BENCHMARK(BM_KeyListenerDecision_Preview);

}  // namespace
}  // namespace velto

BENCHMARK_MAIN();
