#pragma once
// Requests a later start of the program hands to the running instance
// (`velto --inline` from a desktop shortcut): each is the name of the event
// the key listener fires for the same request, and is fired here the same
// way, at once (the request is already decided, no tap window to wait for).
#include <expected>
#include <string>

#include "base/app.hpp"

namespace velto {

// Fires the message's event. Refused with the reason: a name outside the
// table, or a moment a tap of Alt would not trigger either (the user
// disabled Velto from the tray, or one of its own windows is up).
std::expected<void, std::string> handle_instance_message(App& app, const std::string& message);

// Connects the shell's instance messages to handle_instance_message; a
// refused one is logged.
void listen_for_instance_messages(App& app);

}  // namespace velto
