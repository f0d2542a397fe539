#pragma once
// The few file-system and process operations the updater needs beyond
// std::filesystem: swapping two directories in one step, finding the running
// executable, and replacing the process with a new program.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::posix {

// Swaps the two paths (both must exist) so that each name now holds what the
// other held. Atomic where the kernel and file system offer an exchanging
// rename; elsewhere two renames, the first undone when the second fails.
std::expected<void, std::string> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// The absolute path of the running program's executable.
std::expected<std::filesystem::path, std::string> current_executable();

// The running program's command-line arguments, argv[0] included.
std::vector<std::string> current_arguments();

// Replaces the running process with the program at `executable`, given
// `arguments` (argv[0] first). Returns only when that fails.
std::string exec_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace velto::posix
