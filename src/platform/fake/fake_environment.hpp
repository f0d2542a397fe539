#pragma once
// One simulated world for tests: a manual clock, the fake desktop, the
// headless shell, an event bus and a fresh program state, bound into an App;
// plus a log of every event that passed through the bus.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/program_state.hpp"
#include "base/app.hpp"
#include "base/event_bus.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/manual_clock.hpp"

namespace velto {

class EventLog {
 public:
  struct Entry {
    std::string event;
    Json payload;
  };
  // Records every event of the bus from now on (replaces its observer).
  void attach(EventBus& bus);
  std::vector<Entry> entries() const;
  std::vector<std::string> names() const;
  int count(const std::string& event) const;
  std::vector<Json> payloads(const std::string& event) const;
  // Waits (real time) until `event` was seen at least `times` times.
  bool wait_for(const std::string& event, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

struct FakeEnvironment {
  FakeEnvironment() {
    events.attach_shell(&shell);
    log.attach(events);
  }
  ManualClock clock;
  FakeDesktop desktop{clock};
  HeadlessShell shell;
  EventBus events;
  ProgramState state;
  App app = make_app(shell, desktop, clock, events, state);
  EventLog log;

  // Another platform's chords, for the flows and the simulated applications alike.
  void use_chords(const ChordTable& table) {
    state.keyboard.use_chords(table);
    desktop.react_to_chords(table);
  }
};

}  // namespace velto
