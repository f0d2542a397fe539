#pragma once
// The owners of everything one run of the program keeps in memory besides
// the shell and the desktop. One ProgramState per run (or per test), handed
// on to every part through App.
#include "auth/session_store.hpp"
#include "auth/token_store.hpp"
#include "base/app.hpp"
#include "desktop/focus.hpp"
#include "desktop/keyboard.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"
#include "keyboard_triggers/tap_detector.hpp"
#include "settings/history.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "translator/service_client.hpp"
#include "translator/service_selection.hpp"

namespace velto {

struct ProgramState {
  settings::SettingsStore settings;
  settings::SecretStore secrets;
  settings::HistoryStore history;
  auth::TokenStore tokens;
  auth::SessionStore sessions;
  translator::ServiceSelection service_selection;
  translator::ServiceClient service;
  FocusMemory focus;
  InlineSession inline_session;
  Keyboard keyboard;
  TapDetector taps;  // one rule for Alt taps, for both key monitors
  // Both read the panel through the view the inline session gives.
  KeyListener key_listener{taps, inline_session};
  LocalKeyMonitor local_key_monitor{taps, inline_session};
};

// The App for a run: the interfaces plus the owners of `state`.
inline App make_app(Shell& shell, Desktop& desktop, Clock& clock, EventBus& events, ProgramState& state) {
  return App{shell,
             desktop,
             clock,
             events,
             state.settings,
             state.secrets,
             state.history,
             state.tokens,
             state.sessions,
             state.service_selection,
             state.service,
             state.focus,
             state.inline_session,
             state.keyboard,
             state.key_listener,
             state.local_key_monitor};
}

}  // namespace velto
