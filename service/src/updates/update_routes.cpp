// GET /updates/<file>: the update manifest latest.json and the package files,
// served from the configured directory. Only plain file names are accepted, so
// a request cannot reach outside it. A missing manifest answers 204: no update.
#include <fstream>
#include <regex>

#include "http/context.hpp"
#include "transform/engine.hpp"
#include "http/respond.hpp"

namespace velto::service {
namespace {

bool is_plain_file_name(const std::string& name) {
  // The first character must be a letter or digit, which refuses ".hidden" and "-x". The pattern
  // alone would let "a..b" through, hence the separate search for two dots.
  static const std::regex allowed("^[A-Za-z0-9][A-Za-z0-9._+-]*$");
  return name.size() <= 200 && std::regex_match(name, allowed) && name.find("..") == std::string::npos;
}

std::string content_type(const std::string& name) {
  if (name.ends_with(".json")) return "application/json";
  // "x.minisig" does not end in ".sig", so it needs a test of its own.
  if (name.ends_with(".sig") || name.ends_with(".minisig") || name.ends_with(".txt")) return "text/plain";
  return "application/octet-stream";
}

// A file read in pieces as the client takes them.
class FileChunks final : public ChunkSource {
 public:
  explicit FileChunks(std::ifstream file) : file_(std::move(file)) {}
  // Each call reads up to 65536 bytes and answers before it returns. A file of 150000 bytes comes
  // as 65536, 65536 and 18928 bytes, then an empty optional marks the end.
  void next(std::function<void(Chunk)> done) override {
    std::string buffer(64 * 1024, '\0');
    file_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(file_.gcount()));
    if (!buffer.empty()) return done(std::optional<std::string>(std::move(buffer)));
    // Bytes read before an error are delivered first; the next call reads nothing and reports it
    // here.
    if (file_.bad()) return done(std::unexpected(std::string("cannot read the update file")));
    done(std::optional<std::string>{});
  }

 private:
  std::ifstream file_;
};

}  // namespace

void register_update_routes(Router& router, ServiceContext& context) {
  const std::filesystem::path dir = context.config.updates_dir;
  router.get(R"(/updates/([^/]+))", [dir](const HttpRequest& req, HttpResponse& res) {
    const std::string name = req.matches.at(1);
    if (!is_plain_file_name(name)) return send_error(res, 400, "Invalid file name");
    // Joining an absolute path would drop dir; the name check has already refused a leading slash.
    const std::filesystem::path file = dir / name;
    std::error_code ec;
    // With the error code overload a failed lookup does not throw but counts as no such file.
    if (!std::filesystem::is_regular_file(file, ec)) {
      if (name == "latest.json") {
        res.status = 204;
        return;
      }
      return send_error(res, 404, "No such update file: " + name);
    }
    const auto size = std::filesystem::file_size(file, ec);
    // Opened before the stream is set up, while a 500 can still be answered. A file stream cannot
    // be copied; the shared pointer lets the callback below be.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) return send_error(res, 500, "Cannot read update file: " + name);
    res.set_header("Cache-Control", "no-cache");
    res.stream_length = size;
    res.set_stream(content_type(name), [in](Executor, HttpResponse::StreamReady ready) {
      // Moves the open file out, so this callback can serve it once.
      ready(std::make_unique<FileChunks>(std::move(*in)));
    });
  });
}

}  // namespace velto::service
