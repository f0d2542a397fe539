#pragma once
// Loads KEY=VALUE lines of a ".env" file into the process environment, for
// what the platform and its libraries read from it (proxy variables, ...).
// Variables already set are kept. Blank lines and "#" comments are skipped;
// "export " before a key is allowed; a value may be quoted with ' or ".
#include <string>

namespace velto::posix {

// A missing or unreadable file is ignored; gives how many variables were set.
int load_dotenv(const std::string& path);

}  // namespace velto::posix
