#pragma once
// File helpers over POSIX calls. Error texts are the operating system's own
// description of the failure (strerror), without any prefix.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velto::posix {

// The user's data directory: $XDG_DATA_HOME when it is an absolute path, else
// the home directory ($HOME, else the password database) + "/.local/share";
// nullopt when no home can be determined.
std::optional<std::string> user_data_home();

// Creates the directory and any missing parents (mode 0777 before the umask).
std::expected<void, std::string> create_directories(const std::string& path);

std::expected<std::string, std::string> read_file(const std::string& path);

// Replaces the file's contents so that a reader (or a crash) sees either the
// old or the new contents, never a mix or an empty file: the text goes to a
// new file in the same directory, is flushed to the disk, and is renamed over
// the old one. The new file is unnamed while it is written (O_TMPFILE) and
// named "<file>.tmp-<pid>-<n>" only for the moment before the rename, so a
// writer killed midway leaves nothing; where the file system has no unnamed
// files it is named from the start. Each write first removes the temporary
// files of writers that no longer run. On failure the temporary file is
// removed and the old file is untouched. Shared: a new file gets mode 0666
// before the umask, a replaced one keeps its mode. OwnerOnly (secrets): the
// file is 0600 from its creation on, whatever the old one's mode was.
enum class FileAccess { Shared, OwnerOnly };
std::expected<void, std::string> write_file_atomically(const std::string& path, std::string_view contents,
                                                       FileAccess access = FileAccess::Shared);

}  // namespace velto::posix
