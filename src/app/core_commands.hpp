#pragma once
// Registers the commands whose behaviour lives in the core modules: the
// settings getters and setters, the token store, the transform commands and
// the loopback sign-in server.
#include <chrono>

#include "app/commands.hpp"
#include "auth/oauth_server.hpp"

namespace velto {

void register_settings_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);
void register_transform_commands(CommandRegistry& registry);
// wait_limit: how long oauth_await_callback waits for the browser.
void register_oauth_commands(CommandRegistry& registry,
                             std::chrono::milliseconds wait_limit = auth::kCallbackWaitLimit);
// Every command above, the service's and the history's (but its copy).
void register_core_commands(CommandRegistry& registry);

}  // namespace velto
