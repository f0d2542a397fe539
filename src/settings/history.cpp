/*
 * Keeps the history as a JSON file with a copy in memory. Reads go through cached_or_loaded, which
 * loads the file when nothing is cached and hands out copies. Changes hold WRITE_LOCK from start
 * to end; add and remove edit a copy and pass it to write, which replaces the file and then the
 * cache. CACHE_LOCK guards ENTRIES, PROBLEM and next_id_ for short moments and is taken after
 * WRITE_LOCK where both are held. Entries are stored oldest first.
 */
#include "settings/history.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "base/utf8.hpp"
#include "posix/files.hpp"
#include "settings/settings.hpp"

namespace velto::settings {
namespace {

using Json = nlohmann::json;

// Strict: one missing or mistyped field gives nullopt, and so does an id of 0 or a negative
// number. The lambdas return pointers into member, which avoids copying text before all fields are
// known to be good.
std::optional<HistoryEntry> entry_from(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  const auto text_at = [&](const char* key) -> const Json* {
    const auto it = member.find(key);
    return it != member.end() && it->is_string() ? &*it : nullptr;
  };
  const auto number_at = [&](const char* key) -> const Json* {
    const auto it = member.find(key);
    return it != member.end() && it->is_number_unsigned() ? &*it : nullptr;
  };
  const Json* id = number_at("id");
  const Json* time = number_at("time");
  const Json* app = text_at("app");
  const Json* original = text_at("original");
  const Json* answer = text_at("answer");
  const Json* mode = text_at("mode");
  if (!id || !time || !app || !original || !answer || !mode || id->get<std::uint64_t>() == 0) return std::nullopt;
  return HistoryEntry{id->get<std::uint64_t>(),     time->get<std::uint64_t>(), app->get<std::string>(),
                      original->get<std::string>(), answer->get<std::string>(), mode->get<std::string>()};
}

Json entry_json(const HistoryEntry& entry) {
  return {{"id", entry.id},         {"time", entry.time_ms}, {"app", entry.app}, {"original", entry.original},
          {"answer", entry.answer}, {"mode", entry.mode}};
}

// Ids 3, 7 and 5 give 8; no entries give 1, so 0 is not handed out as a first id.
std::uint64_t next_id_after(const std::vector<HistoryEntry>& entries) {
  std::uint64_t highest = 0;
  for (const HistoryEntry& entry : entries) highest = std::max(highest, entry.id);
  return highest + 1;
}

}  // namespace

std::string get_history_path() { return get_data_directory() + "/history.json"; }

std::expected<std::string, std::string> serialize_history(const std::vector<HistoryEntry>& entries) {
  std::string out = "{\"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      // The strict handler throws on text that isn't valid UTF-8, so such an entry becomes an
      // error here instead of being altered in the file. Each entry gets a line of its own.
      out += concat(i == 0 ? "\n  " : ",\n  ",
                    entry_json(entries[i]).dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict));
    } catch (const Json::exception& error) {
      return std::unexpected(concat("Failed to serialize the history: ", error.what()));
    }
  }
  out += entries.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::optional<std::vector<HistoryEntry>> parse_history(std::string_view text) {
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto list = document.find("entries");
  if (list == document.end() || !list->is_array()) return std::nullopt;
  std::vector<HistoryEntry> entries;
  std::set<std::uint64_t> ids;
  for (const Json& member : *list) {
    auto entry = entry_from(member);
    // insert reports false for an id already seen. A single bad or duplicate entry rejects the
    // whole document, since find and remove rely on ids being unique.
    if (!entry || !ids.insert(entry->id).second) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool history_entry_matches(const HistoryEntry& entry, std::string_view query) {
  const std::string wanted = fold_case(trim_whitespace(query));
  // A query that is empty or only whitespace matches everything, which is how list returns the
  // full history. Otherwise the original and the answer are searched, not the application or mode.
  if (wanted.empty()) return true;
  return fold_case(entry.original).find(wanted) != std::string::npos ||
         fold_case(entry.answer).find(wanted) != std::string::npos;
}

Json history_entries_to_json(const std::vector<HistoryEntry>& entries) {
  Json list = Json::array();
  for (const HistoryEntry& entry : entries) list.push_back(entry_json(entry));
  return list;
}

// Must be called without CACHE_LOCK held, because it takes the lock itself. A file that doesn't
// exist gives an empty history without a problem.
std::vector<HistoryEntry> HistoryStore::cached_or_loaded() {
  {
    std::shared_lock lock(CACHE_LOCK);
    if (ENTRIES) return *ENTRIES;
  }
  std::optional<std::vector<HistoryEntry>> loaded;
  std::optional<std::string> problem;
  const std::string path = get_history_path();
  std::error_code missing;
  if (std::filesystem::exists(path, missing)) {
    if (const auto text = posix::read_file(path); !text) {
      problem = concat("The history file could not be read (", text.error(), "): the history starts empty");
    } else if (!(loaded = parse_history(*text))) {
      problem = "The history file is damaged: the history starts empty";
    }
  }
  // Said once, without a word of the entries.
  if (problem) log_err("[History] " + *problem);
  std::unique_lock lock(CACHE_LOCK);
  // The file was read with no lock held, so another thread may have filled the cache meanwhile.
  // Its entries win: they may come from a newer write than the text loaded here.
  if (!ENTRIES) {
    ENTRIES = loaded.value_or(std::vector<HistoryEntry>{});
    PROBLEM = problem;
    next_id_ = std::max(next_id_, next_id_after(*ENTRIES));
  }
  return *ENTRIES;
}

// Callers hold WRITE_LOCK but not CACHE_LOCK. The file is replaced before the cache is touched, so
// after a failure the cache still holds the previous entries.
std::expected<void, std::string> HistoryStore::write(std::vector<HistoryEntry> entries) {
  auto text = serialize_history(entries);
  if (!text) return std::unexpected(text.error());
  if (auto written = posix::write_file_atomically(get_history_path(), *text, posix::FileAccess::OwnerOnly); !written) {
    return std::unexpected(concat("Failed to write the history file: ", written.error()));
  }
  std::unique_lock lock(CACHE_LOCK);
  // Computed before entries is moved away. The maximum keeps the counter from falling when the
  // newest entry was removed: after deleting id 7 the next one is still 8.
  next_id_ = std::max(next_id_, next_id_after(entries));
  ENTRIES = std::move(entries);
  PROBLEM.reset();
  return {};
}

std::expected<HistoryEntry, std::string> HistoryStore::add(HistoryEntry entry) {
  std::lock_guard writing(WRITE_LOCK);
  // Loading comes first because it raises next_id_ above the ids in the file; read earlier, the
  // counter could give an id already in use.
  std::vector<HistoryEntry> entries = cached_or_loaded();
  {
    // The inner scope releases the shared lock before write takes the same mutex exclusively;
    // holding on to it would block this thread on itself. Whatever id the caller set is replaced.
    std::shared_lock lock(CACHE_LOCK);
    entry.id = next_id_;
  }
  entries.push_back(entry);
  if (entries.size() > kMaxHistoryEntries) {
    // The front holds the oldest entries. The whole excess goes, not just one, so a file loaded
    // with too many entries is also cut to the limit.
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxHistoryEntries));
  }
  if (auto written = write(std::move(entries)); !written) return std::unexpected(written.error());
  return entry;
}

std::vector<HistoryEntry> HistoryStore::list(std::string_view query) {
  std::vector<HistoryEntry> found;
  const std::vector<HistoryEntry> entries = cached_or_loaded();
  // Walks backwards so that the newest entries come first in the result.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (history_entry_matches(*it, query)) found.push_back(*it);
  }
  return found;
}

std::optional<HistoryEntry> HistoryStore::find(std::uint64_t id) {
  const std::vector<HistoryEntry> entries = cached_or_loaded();
  const auto it = std::ranges::find(entries, id, &HistoryEntry::id);
  if (it == entries.end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> HistoryStore::remove(std::uint64_t id) {
  std::lock_guard writing(WRITE_LOCK);
  std::vector<HistoryEntry> entries = cached_or_loaded();
  // An unknown id is an error and returns before anything is written.
  if (std::erase_if(entries, [id](const HistoryEntry& entry) { return entry.id == id; }) == 0) {
    return std::unexpected(concat("No history entry has the id ", std::to_string(id)));
  }
  return write(std::move(entries));
}

std::expected<void, std::string> HistoryStore::clear() {
  std::lock_guard writing(WRITE_LOCK);
  std::error_code error;
  // A file that is already missing sets no error, so clearing twice succeeds. If removal fails,
  // the cached entries stay. next_id_ is left alone, so ids handed out by add don't come back for
  // new entries.
  std::filesystem::remove(get_history_path(), error);
  if (error) return std::unexpected(concat("Failed to remove the history file: ", error.message()));
  std::unique_lock lock(CACHE_LOCK);
  ENTRIES = std::vector<HistoryEntry>{};
  PROBLEM.reset();
  return {};
}

// Loads first, because PROBLEM is set only by a load; asked before one, it would say nothing about
// the file.
std::optional<std::string> HistoryStore::problem() {
  (void)cached_or_loaded();
  std::shared_lock lock(CACHE_LOCK);
  return PROBLEM;
}

void HistoryStore::reset_cache() {
  // Waits for a running change to finish, taking the locks in the same order as add and remove do.
  // The next access then reads the file again.
  std::lock_guard writing(WRITE_LOCK);
  std::unique_lock lock(CACHE_LOCK);
  ENTRIES.reset();
  PROBLEM.reset();
}

}  // namespace velto::settings
