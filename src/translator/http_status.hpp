#pragma once
#include <string>

namespace velto::translator {

// "401 Unauthorized", "500 Internal Server Error"; a code without a standard
// reason phrase gives "{code} <unknown status code>".
std::string status_with_reason(long code);

}  // namespace velto::translator
