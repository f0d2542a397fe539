#pragma once
// The application handle: what every command, handler and worker reaches the
// rest of the program through. One instance lives for the whole process.
#include "app/event_bus.hpp"
#include "app/shell.hpp"
#include "desktop/clock.hpp"
#include "desktop/desktop.hpp"

namespace velto {

struct App {
  Shell& shell;
  Desktop& desktop;
  Clock& clock;
  EventBus& events;
};

}  // namespace velto
