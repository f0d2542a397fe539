#include "app/history_commands.hpp"

#include "base/app.hpp"
#include "base/concat.hpp"
#include "desktop/clipboard.hpp"
#include "settings/history.hpp"
#include "settings/settings.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

const std::string kHistoryChangedEvent = event::history_changed;

std::expected<void, std::string> announced(App& app, std::expected<void, std::string> changed) {
  if (changed) app.events.emit(kHistoryChangedEvent, nullptr);
  return changed;
}

}  // namespace

void register_history_commands(CommandRegistry& registry) {
  registry.add_sync(command::get_history_enabled, params(),
                    [](const CommandCall& call) { return call.app.settings.is_history_enabled(); });
  registry.add_sync(
      command::set_history_enabled, params(arg<bool>("enabled")),
      [](const CommandCall& call, bool enabled) { return call.app.settings.set_history_enabled(enabled); });
  registry.add_sync(command::list_history, params(optional_arg<std::string>("query")),
                    [](const CommandCall& call, const std::optional<std::string>& query) {
                      settings::HistoryStore& history = call.app.history;
                      const auto problem = history.problem();
                      return Json{{"entries", settings::history_entries_to_json(history.list(query.value_or("")))},
                                  {"problem", problem ? Json(*problem) : Json(nullptr)}};
                    });
  registry.add_sync(
      command::delete_history_entry, params(arg<std::uint64_t>("id")),
      [](const CommandCall& call, std::uint64_t id) { return announced(call.app, call.app.history.remove(id)); });
  registry.add_sync(command::clear_history, params(),
                    [](const CommandCall& call) { return announced(call.app, call.app.history.clear()); });
}

void register_history_copy_command(CommandRegistry& registry) {
  // On a worker: a clipboard owner may take a while to give the selection up.
  registry.add_async(command::copy_history_answer, params(arg<std::uint64_t>("id")),
                     [](const CommandCall& call, std::uint64_t id) -> std::expected<void, std::string> {
                       const auto entry = call.app.history.find(id);
                       if (!entry) return std::unexpected(concat("No history entry has the id ", std::to_string(id)));
                       return set_clipboard_text(call.app.desktop.selections(), entry->answer);
                     });
}

}  // namespace velto
