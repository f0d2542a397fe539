// Turns a request read by Beast's parser into the HttpRequest the handlers
// see: the path percent-decoded, the query string and a url-encoded form body
// decoded into params, the headers as sent.
#pragma once

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.hpp"

namespace velto::service {

using ParsedRequest = boost::beast::http::request<boost::beast::http::string_body>;

HttpRequest to_http_request(ParsedRequest message, std::string remote_addr);

}  // namespace velto::service
