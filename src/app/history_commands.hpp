#pragma once
// The history of accepted transformations as the settings page reaches it
// (settings/history.hpp holds the file; the inline flow adds to it):
//
//   get_history_enabled / set_history_enabled {enabled}
//                         whether new answers are kept (off: none is, and
//                         what is there stays until the user clears it)
//   list_history          {query?} -> {entries: newest first, problem}
//   delete_history_entry  {id}
//   clear_history         every entry, and the file
//   copy_history_answer   {id}: the answer on the clipboard, left there
//
// Each change of the entries emits "history-changed". None of it is sent to
// the service or logged with its text.
#include "app/commands.hpp"

namespace velto {

// The commands above but the copy: they need no desktop (velto-cli has them).
void register_history_commands(CommandRegistry& registry);
// copy_history_answer, for a host with a desktop's clipboard.
void register_history_copy_command(CommandRegistry& registry);

}  // namespace velto
