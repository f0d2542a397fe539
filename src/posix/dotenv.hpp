#pragma once
// Loads KEY=VALUE lines of a ".env" file into the process environment. Only
// the program's own variables (names starting "VELTO_") are taken: a file in
// whatever directory the program was started from must not be able to set
// LD_PRELOAD, PATH, proxies or anything else the process and its libraries
// and children obey. Variables already set are kept. Blank lines and "#"
// comments are skipped; "export " before a key is allowed; a value may be
// quoted with ' or ".
#include <string>

namespace velto::posix {

// A missing or unreadable file is ignored; gives how many variables were set.
int load_dotenv(const std::string& path);

}  // namespace velto::posix
