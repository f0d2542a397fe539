#pragma once
// Shared pieces of the updater tests: temporary trees, minisign keys made by
// the minisign tool, tar packages built with libarchive (hostile ones too),
// and a loopback HTTP server publishing manifests and packages.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace velto::updater::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes to_bytes(std::string_view text);
std::string base64(std::string_view text);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);

// A fresh directory under the build tree, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A minisign key pair made with the minisign tool (no password).
struct MinisignKeys {
  fs::path secret_key;
  std::string public_key;  // base64 of the whole public-key file, as configured
};
MinisignKeys make_minisign_keys(const fs::path& dir);
// The base64 text of the whole ".minisig" file minisign writes for the data.
std::string minisign_sign(const MinisignKeys& keys, const Bytes& data, bool legacy = false,
                          const std::string& trusted_comment = "timestamp:1700000000\tfile:velto.tar.gz");

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string data;  // file content, or link target
  int mode = 0644;
};
Bytes make_tar_gz(const std::vector<TarEntry>& entries);

// An install tree's entries for `version`: the marker file and bin/velto, a
// shell script that prints "velto <version>".
std::vector<TarEntry> release_tree(const std::string& version);
void install_tree(const fs::path& root, const std::string& version);

// Serves what was published at each path on 127.0.0.1 at an ephemeral port.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  std::string url(const std::string& path) const;
  void publish(const std::string& path, std::string body, int status = 200,
               const std::string& type = "application/json");
  void publish_handler(const std::string& path, httplib::Server::Handler handler);
  int hits(const std::string& path);

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Server::Handler> handlers_;
};

}  // namespace velto::updater::testing
