#pragma once
// The service the program talks to, at run time: chosen at start from its
// sources (translator/service_selection.hpp), shown and changed by Settings,
// and checked before or after the user settles on one.
//
//   get_service    -> where the program talks to now, with what key, from
//                     which source, and what each source holds
//   set_service    {baseUrl, apiKey?} -> the same answer; an empty baseUrl
//                     drops the user's choice. A key left out is the one
//                     already paired with that very address (stored for it,
//                     or of the service in use there).
//   check_service  {baseUrl?, apiKey?} -> what answered there (service_check.hpp);
//                     without baseUrl the service in use
//
// A change that moves the program to another address ends the session there:
// the access token is dropped at once (it belongs to the old service), and
// "service-changed" tells the pages, which sign out of the old service and
// say why. Every change, of the address or only of the key, emits it.
#include "app/commands.hpp"
#include "translator/service_selection.hpp"

namespace velto {

// Chooses from the sources and hands the result to the service client.
translator::ChosenService apply_service_choice(App& app);
// At start: reads the administrator's file, chooses, and logs the service in
// use (never its key) and each source set aside.
void choose_service_at_start(App& app);
// get_service's answer for a choice.
Json service_answer(App& app, const translator::ChosenService& chosen);

void register_service_commands(CommandRegistry& registry);

}  // namespace velto
