#pragma once
// Which service addresses and keys the program accepts. The address is where
// the user's text, password and tokens go, so it must be https, except to
// this machine itself (127.0.0.0/8, ::1, localhost), where a local service or
// model server usually speaks plain http and nothing crosses a network. It
// names a place and nothing else: no user name or password in it, no query
// or fragment (the program appends its own paths). Each refusal is a sentence
// the Settings page shows as it is.
#include <expected>
#include <string>
#include <string_view>

namespace velto::translator {

// The address as the program keeps and compares it: scheme and host in lower
// case, the port as a plain number, no trailing slash (a path prefix, as
// behind a reverse proxy, is kept).
std::expected<std::string, std::string> check_service_address(std::string_view address);

// A key goes into a request header: one word of printable ASCII. Gives the
// key without the blanks around it (a pasted key often ends in a line break).
std::expected<std::string, std::string> check_service_key(std::string_view key);

// 127.0.0.0/8 written as four plain decimal numbers, ::1 in any IPv6
// spelling (brackets optional), or "localhost". Case-insensitive.
bool is_loopback_host(std::string_view host);

}  // namespace velto::translator
