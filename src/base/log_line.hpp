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

// A web address as the logs print it: without its query and fragment, which
// may carry a sign-in code or a token ("...?code=...", "#access_token=...").
// What was left out is said by its length only: "https://h/p (a query of 12
// bytes left out)".
std::string address_for_log(std::string_view url);

}  // namespace velto
