#pragma once
// The application handle: what every command, handler and worker reaches the
// rest of the program through. The interfaces to the window system, the
// desktop and the clock, the event bus, and the owners of the program's
// state (built once per run, or per test, by whoever builds the App).
#include "base/clock.hpp"
#include "base/desktop.hpp"
#include "base/event_bus.hpp"
#include "base/shell.hpp"

namespace velto {

namespace settings {
class SettingsStore;
class SecretStore;
class HistoryStore;
}  // namespace settings
namespace auth {
class TokenStore;
class SessionStore;
}  // namespace auth
namespace translator {
class ServiceSelection;
class ServiceClient;
}  // namespace translator
class FocusMemory;
class InlineSession;
class Keyboard;
class KeyListener;
class LocalKeyMonitor;

struct App {
  Shell& shell;
  Desktop& desktop;
  Clock& clock;
  EventBus& events;
  settings::SettingsStore& settings;                // the settings file and its cache
  settings::SecretStore& secrets;                   // the secrets file (the chosen service's key) and its cache
  settings::HistoryStore& history;                  // the accepted transformations, when the user keeps them
  auth::TokenStore& tokens;                         // the in-memory access token
  auth::SessionStore& sessions;                     // the stored sign-in session (owner-only file)
  translator::ServiceSelection& service_selection;  // which service, from which source
  translator::ServiceClient& service;
  FocusMemory& focus;                  // the application to go back to
  InlineSession& inline_session;       // inline mode's state and the panel's geometry
  Keyboard& keyboard;                  // the chord table and SIMULATING_KEYS
  KeyListener& key_listener;           // the system-wide key listener and its switches
  LocalKeyMonitor& local_key_monitor;  // keys in the program's own windows
};

}  // namespace velto
