/*
 * Turns a parsed message into the HttpRequest that handlers see, gathering query and form
 * parameters into one list.
 */
#include "http/parsed_request.hpp"

#include <utility>

namespace velto::service {

HttpRequest to_http_request(ParsedRequest message, std::string remote_addr) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  // The query is cut off before decoding, so an encoded "%3F" stays in the path.
  request.path = decode_path(std::string_view(request.target).substr(0, question));
  if (question != std::string::npos)
    request.params = parse_query(std::string_view(request.target).substr(question + 1));
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = std::move(message.body());
  request.remote_addr = std::move(remote_addr);
  const std::string type = request.get_header_value("Content-Type");
  // Needs the headers and body filled in above. Form fields follow the query's, so get_param_value
  // prefers the query on a duplicate name.
  if (type.starts_with("application/x-www-form-urlencoded"))
    for (auto& param : parse_query(request.body)) request.params.push_back(std::move(param));
  return request;
}

}  // namespace velto::service
