// GET /updates/<file>: the update manifest latest.json and the package files,
// served from the configured directory. Only plain file names are accepted, so
// a request cannot reach outside it. A missing manifest answers 204: no update.
#include <fstream>
#include <regex>

#include "http/context.hpp"
#include "http/respond.hpp"

namespace velto::service {
namespace {

bool is_plain_file_name(const std::string& name) {
  static const std::regex allowed("^[A-Za-z0-9][A-Za-z0-9._+-]*$");
  return name.size() <= 200 && std::regex_match(name, allowed) && name.find("..") == std::string::npos;
}

std::string content_type(const std::string& name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".sig") || name.ends_with(".minisig") || name.ends_with(".txt")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

std::vector<RouteInfo> register_update_routes(httplib::Server& server, ServiceContext& context) {
  const std::filesystem::path dir = context.config.updates_dir;
  server.Get(R"(/updates/([^/]+))", [dir](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (!is_plain_file_name(name)) return send_error(res, 400, "Invalid file name");
    const std::filesystem::path file = dir / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      if (name == "latest.json") {
        res.status = 204;
        return;
      }
      return send_error(res, 404, "No such update file: " + name);
    }
    const auto size = std::filesystem::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) return send_error(res, 500, "Cannot read update file: " + name);
    res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(size, content_type(name),
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[65536];
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                               auto got = in->gcount();
                               return got > 0 && sink.write(buffer, static_cast<size_t>(got));
                             });
  });
  return {{"/updates/[^/]+", {"GET", "HEAD"}}};
}

}  // namespace velto::service
