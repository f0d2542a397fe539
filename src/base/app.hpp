#pragma once
// The application handle: what every command, handler and worker reaches the
// rest of the program through. One instance lives for the whole process.
#include "base/event_bus.hpp"
#include "base/shell.hpp"
#include "base/clock.hpp"
#include "base/desktop.hpp"

namespace velto {

struct App {
  Shell& shell;
  Desktop& desktop;
  Clock& clock;
  EventBus& events;
};

}  // namespace velto
