#pragma once
// The user's history of accepted transformations: a JSON file beside the
// settings that only its owner may read (0600 from its creation and at every
// rewrite), holding at most kMaxHistoryEntries, the oldest dropped first,
// and the store's cached copy. Nothing here sends an entry anywhere or logs
// its text. Whether new entries are kept at all is a setting
// (Settings::history_enabled); the store itself only keeps what it is given.
//
// A file that cannot be read or parsed never stops the program and never
// touches the settings: the store says so once (in the log and in
// `problem()`) and starts empty; the next write replaces the file.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::settings {

inline constexpr std::size_t kMaxHistoryEntries = 200;

// One accepted transformation.
struct HistoryEntry {
  std::uint64_t id = 0;       // the store's own, unique in the file
  std::uint64_t time_ms = 0;  // when the answer was accepted, ms since the epoch
  std::string app;            // the application's id (WM_CLASS, app_id), empty when unknown
  std::string original;       // the text that was read
  std::string answer;         // the text that was accepted
  std::string mode;           // "translate", "rewrite" or "both"

  bool operator==(const HistoryEntry&) const = default;
};

// <data directory>/history.json
std::string get_history_path();

// {"entries": [{"id", "time", "app", "original", "answer", "mode"}, ...]},
// oldest first, one entry per line. Error: "Failed to serialize the history:
// {error}" (text that is not UTF-8).
std::expected<std::string, std::string> serialize_history(const std::vector<HistoryEntry>& entries);
// nullopt for an unreadable text: malformed JSON, not such an object, an
// entry missing a member or of the wrong type, an id given twice.
std::optional<std::vector<HistoryEntry>> parse_history(std::string_view text);

// Whether `entry` is found by `query`: an empty query finds every entry;
// otherwise the query (trimmed) is a part of the original or the answer,
// matched without regard to case (base/utf8.hpp's fold_case).
bool history_entry_matches(const HistoryEntry& entry, std::string_view query);
// [{id, time, app, original, answer, mode}] in the order given.
nlohmann::json history_entries_to_json(const std::vector<HistoryEntry>& entries);

class HistoryStore {
 public:
  // Adds the entry (its id and the store's order are the store's), dropping
  // the oldest beyond kMaxHistoryEntries, and rewrites the file. Error:
  // "Failed to write the history file: {error}"; the cache keeps the old list.
  std::expected<HistoryEntry, std::string> add(HistoryEntry entry);
  // The entries found by `query`, newest first.
  std::vector<HistoryEntry> list(std::string_view query = {});
  std::optional<HistoryEntry> find(std::uint64_t id);
  // Error: "No history entry has the id {id}", or the write's.
  std::expected<void, std::string> remove(std::uint64_t id);
  // Removes every entry and the file. Error: "Failed to remove the history
  // file: {error}".
  std::expected<void, std::string> clear();
  // Why the file was set aside at its last read (it could not be read or
  // parsed); nullopt when it was read or absent, and again after a write.
  std::optional<std::string> problem();

  // Empties the cache so the next call reads the file again (tests).
  void reset_cache();

 private:
  std::vector<HistoryEntry> cached_or_loaded();
  std::expected<void, std::string> write(std::vector<HistoryEntry> entries);

  // Writers take WRITE_LOCK for the whole change, file included, so two
  // changes never race; readers take only CACHE_LOCK, held for a copy.
  std::mutex WRITE_LOCK;
  std::shared_mutex CACHE_LOCK;
  std::optional<std::vector<HistoryEntry>> ENTRIES;  // oldest first
  std::optional<std::string> PROBLEM;
  std::uint64_t next_id_ = 1;  // never reused in one run, not even after clear()
};

}  // namespace velto::settings
