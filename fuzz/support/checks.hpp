#pragma once
// What the fuzz targets share: a check that stops the run with a message (a
// broken property is a finding, like a crash) and a UTF-8 validity test.
#include <string>
#include <string_view>

namespace velto::fuzz {

// Prints the message and aborts when `condition` is false.
void check(bool condition, std::string_view message);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace velto::fuzz

namespace velto::fuzz {

// Standard base64 (with padding), as minisign texts travel in manifests.
std::string base64(std::string_view bytes);

}  // namespace velto::fuzz
