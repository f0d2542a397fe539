#pragma once
// The owners of everything one run of the program keeps in memory besides
// the shell and the desktop. One ProgramState per run (or per test), handed
// on to every part through App.
#include "auth/token_store.hpp"
#include "base/app.hpp"
#include "desktop/focus.hpp"
#include "inline_mode/state.hpp"
#include "settings/settings.hpp"
#include "translator/service_client.hpp"

namespace velto {

struct ProgramState {
  settings::SettingsStore settings;
  auth::TokenStore tokens;
  translator::ServiceClient service;
  FocusMemory focus;
  InlineSession inline_session;
};

// The App for a run: the interfaces plus the owners of `state`.
inline App make_app(Shell& shell, Desktop& desktop, Clock& clock, EventBus& events, ProgramState& state) {
  return App{shell,
             desktop,
             clock,
             events,
             state.settings,
             state.tokens,
             state.service,
             state.focus,
             state.inline_session};
}

}  // namespace velto
