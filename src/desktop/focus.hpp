#pragma once
// Remembers the application the user was working in before the program took
// over, and brings it back before a paste.
#include <expected>
#include <optional>
#include <string>

#include "base/desktop.hpp"
#include "nlohmann/json.hpp"

namespace velto {

struct App;

// Identities that are the program itself and never recorded.
bool is_own_application(const AppIdentity& app);

// Records the frontmost application, unless there is none, it has no
// identity, or it is the program itself.
void store_focused_app(Desktop& desktop);
// Activates the recorded application, if any; returns once it was handled.
void restore_focused_app(Desktop& desktop);
std::optional<AppIdentity> recorded_focused_app();
// Forgets the recorded application (start of a test or of a new session).
void forget_focused_app();

}  // namespace velto
