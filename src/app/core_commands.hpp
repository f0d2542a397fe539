#pragma once
// Registers the commands whose behaviour lives in the core modules: the
// settings getters and setters, the token store, the transform commands and
// the loopback sign-in server.
#include "app/commands.hpp"

namespace velto {

void register_settings_commands(CommandRegistry& registry);
void register_token_commands(CommandRegistry& registry);
void register_transform_commands(CommandRegistry& registry);
void register_oauth_commands(CommandRegistry& registry);
// Every command above.
void register_core_commands(CommandRegistry& registry);

}  // namespace velto
