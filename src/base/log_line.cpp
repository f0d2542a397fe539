#include "base/log_line.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace velto {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::atomic<bool> progress_to_stderr{false};

}  // namespace

void log_out(std::string_view line) { write_line(progress_to_stderr ? stderr : stdout, line); }
void log_progress_to_stderr() { progress_to_stderr = true; }
void log_err(std::string_view line) { write_line(stderr, line); }

std::string round_number(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  const long long rounded = std::llround(value);
  return std::to_string(rounded);
}

std::string address_for_log(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, cut)) + " (a " + (url[cut] == '?' ? "query" : "fragment") + " of " +
         std::to_string(url.size() - cut - 1) + " bytes left out)";
}

}  // namespace velto
