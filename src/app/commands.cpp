#include "app/commands.hpp"

#include "base/concat.hpp"

namespace velto {

std::string unknown_command_error(std::string_view command) { return concat("Unknown command: ", command); }

namespace command_args {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return concat("Invalid arguments for command ", command, ": missing required key '", key, "'");
}

std::string wrong_type_error(std::string_view command, std::string_view key, std::string_view expected) {
  return concat("Invalid arguments for command ", command, ": '", key, "' must be ", expected);
}

std::string out_of_range_error(std::string_view command, std::string_view key, std::string_view min,
                               std::string_view max) {
  return concat("Invalid arguments for command ", command, ": '", key, "' must be an integer from ", min, " to ", max);
}

}  // namespace command_args

void CommandRegistry::add_bound(std::string name, CommandRuns runs, Binder binder) {
  std::lock_guard lock(mutex_);
  commands_.insert_or_assign(std::move(name), Entry{runs, std::move(binder)});
}

bool CommandRegistry::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return commands_.find(name) != commands_.end();
}

std::vector<std::string> CommandRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : commands_) names.push_back(name);
  return names;
}

void CommandRegistry::dispatch(const std::string& window_label, const std::string& command, const Json& args,
                               CommandReply reply) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    if (auto it = commands_.find(command); it != commands_.end()) entry = it->second;
  }
  if (!entry) {
    reply(std::unexpected(unknown_command_error(command)));
    return;
  }
  static const Json kNoArguments = Json::object();
  const Json& object = args.is_null() ? kNoArguments : args;
  if (!object.is_object()) {
    reply(std::unexpected(concat("Invalid arguments for command ", command, ": arguments must be a JSON object")));
    return;
  }
  auto job = entry->binder(CommandCall{app_, window_label}, object);
  if (!job) {
    reply(std::unexpected(std::move(job.error())));
    return;
  }
  if (entry->runs == CommandRuns::Sync) {
    reply((*job)());
    return;
  }
  tasks_.spawn([job = std::move(*job), reply = std::move(reply)] { reply(job()); });
}

CommandHandler CommandRegistry::handler() {
  return [this](const std::string& window_label, const std::string& command, const Json& args, CommandReply reply) {
    dispatch(window_label, command, args, std::move(reply));
  };
}

}  // namespace velto
