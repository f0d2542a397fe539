/*
 * Swaps two paths, reads the running program's path and arguments from /proc, and replaces the
 * process image. The functions share no state; what current_executable and current_arguments
 * return has the form exec_program takes, so a program can start itself again with the same
 * command line. Failures come back as a sentence naming the paths and the system's reason.
 */
#include "posix/updater_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef __linux__
#include <sys/syscall.h>
#include <linux/fs.h>
#endif

namespace velto::posix {
namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

#ifdef __linux__
// renameat2 through syscall(): glibc's wrapper needs _GNU_SOURCE and a
// glibc of 2.28 or later; the system call is the same everywhere.
int rename_exchange(const char* a, const char* b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}
#endif

}  // namespace

std::expected<void, std::string> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef __linux__
  if (rename_exchange(a.c_str(), b.c_str()) == 0) return {};
  const int error = errno;
  // These three codes mean that the kernel or file system can't exchange names, so the plain
  // renames below are tried. Any other error, such as a missing path, would hit them too and is
  // returned at once.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
    return std::unexpected("Failed to switch " + b.string() + " and " + a.string() + ": " + errno_text(error));
#endif
  // No exchanging rename here: move b aside, move a into place, and put b
  // back if that second step fails.
  const std::filesystem::path aside = b.string() + ".exchange";
  if (::rename(b.c_str(), aside.c_str()) != 0)
    return std::unexpected("Failed to move " + b.string() + " aside: " + errno_text(errno));
  if (::rename(a.c_str(), b.c_str()) != 0) {
    // Saved first, because the rename that puts b back may overwrite errno and hide the real
    // cause.
    const int error = errno;
    (void)::rename(aside.c_str(), b.c_str());
    return std::unexpected("Failed to move " + a.string() + " into place: " + errno_text(error));
  }
  if (::rename(aside.c_str(), a.c_str()) != 0)
    return std::unexpected("Failed to move " + aside.string() + " to " + a.string() + ": " + errno_text(errno));
  return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Failed to find the running executable: " + error.message());
  return path;
}

std::vector<std::string> current_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL, so empty ones survive: "a\0\0b\0" gives "a", "" and "b". An
  // unreadable file gives an empty list.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::string exec_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  std::string program = executable.string();
  // Without arguments the program's own path serves as argv[0]. The pointers in argv refer to
  // program and to the caller's strings, which must stay unchanged until execv.
  if (arguments.empty()) argv.push_back(program.data());
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A successful execv discards the stdio buffers with the old process image, so pending output is
  // written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  return "Failed to start " + executable.string() + ": " + errno_text(errno);
}

}  // namespace velto::posix
