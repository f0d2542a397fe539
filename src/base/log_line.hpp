#pragma once
// Plain log lines without timestamps: progress on standard output, failures
// on standard error. Each call writes one whole line, so lines from several
// threads never interleave.
#include <string>
#include <string_view>

namespace velto {

void log_out(std::string_view line);
void log_err(std::string_view line);
// Sends the progress lines to standard error too: for a host whose standard
// output carries something else (velto-cli's JSON lines).
void log_progress_to_stderr();

// A coordinate or size as the logs print it: rounded, without decimals.
std::string round_number(double value);

}  // namespace velto
