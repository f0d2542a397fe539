#pragma once
// The sending end of the single-instance channel, for `velto --inline` and
// the like: hands one request to the Velto already running in this session
// and reports whether it took it. Needs the session bus only (no display):
// a compositor shortcut may run it where no X display exists.
#include <expected>
#include <string>
#include <string_view>

namespace velto::linux_shell {

// The action the running instance exports for requests of later starts.
inline constexpr std::string_view kInstanceMessageAction = "instance-message";

// The object path the application with this D-Bus name exports its actions at.
std::string application_object_path(std::string_view application_id);

// Sends `message` to the instance holding `application_id`. Fails with a
// sentence for the user: none runs, or it refused the call.
std::expected<void, std::string> send_instance_message(std::string_view application_id, const std::string& message);

}  // namespace velto::linux_shell
