#include "posix/files.hpp"

#include "base/concat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velto::posix {
namespace {

std::string os_error(int code) { return std::strerror(code); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error (a deferred write error can surface here).
  int close_now() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> user_data_home() {
  // The one environment lookup of the program: where the desktop keeps user data.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share";
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/.local/share";
  }
  return std::nullopt;
}

std::expected<void, std::string> create_directories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files are named "<file>.tmp-<writer's pid>-<n>".
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return concat(path, ".tmp-", static_cast<long>(::getpid()), "-", counter.fetch_add(1));
}

// Removes the temporary files of writers that no longer run (killed between
// naming their file and renaming it); those of running writers stay.
void remove_stale_temporaries(const std::string& path) {
  const std::string prefix = base_name(path) + ".tmp-";
  DIR* directory = ::opendir(directory_of(path).c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name + prefix.size(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(directory), entry->d_name, 0);
  }
  ::closedir(directory);
}

std::expected<void, std::string> write_all(int fd, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// A shared file keeps the permissions of the file it replaces; a private one
// is its owner's alone whatever the old file allowed.
void set_mode(const std::string& path, int fd, FileAccess access) {
  if (access == FileAccess::OwnerOnly) {
    ::fchmod(fd, 0600);
    return;
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
}

// The mode a new file is created with: a private one is never readable by
// others, not even for the moment before set_mode.
mode_t creation_mode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0666; }

// Writes and flushes the contents into an unnamed file in the directory, then
// gives it the temporary name. A writer killed while writing leaves nothing
// behind. nullopt when the system or file system has no unnamed files (the
// caller then writes a named one).
std::optional<std::expected<void, std::string>> write_unnamed(const std::string& path, const std::string& temporary,
                                                              std::string_view contents, FileAccess access) {
#ifdef O_TMPFILE
  Fd fd(::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode(access)));
  if (fd.get() < 0) return std::nullopt;
  set_mode(path, fd.get(), access);
  if (auto written = write_all(fd.get(), contents); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
  // Linking by descriptor needs a privilege; through /proc it does not.
  const std::string self = concat("/proc/self/fd/", fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(fd.get(), "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) != 0)
    return std::nullopt;
  if (fd.close_now() != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(code));
  }
  return std::expected<void, std::string>{};
#else
  (void)path, (void)temporary, (void)contents, (void)access;
  return std::nullopt;
#endif
}

// The same with a named file from the start; removed again on failure.
std::expected<void, std::string> write_named(const std::string& path, const std::string& temporary,
                                             std::string_view contents, FileAccess access) {
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creation_mode(access)));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  const auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(code));
  };
  set_mode(path, fd.get(), access);
  if (auto written = write_all(fd.get(), contents); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close_now() != 0) return fail(errno);
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::string& path, std::string_view contents,
                                                       FileAccess access) {
  remove_stale_temporaries(path);
  const std::string temporary = temporary_name(path);
  auto written = write_unnamed(path, temporary, contents, access);
  if (!written) written = write_named(path, temporary, contents, access);
  if (!*written) return *written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(code));
  }
  // Make the rename itself durable; the new contents are already in place.
  Fd directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

}  // namespace velto::posix
