/*
 * Makes the material for updater tests: scratch directories, minisign keys and signatures, gzipped
 * tar archives, installed trees and an HTTP server on the loopback address. Keys and signatures
 * come from the minisign program, which must be on the PATH. release_tree describes a release
 * once; install_tree writes it to disk, and make_tar_gz accepts the same entries. Key making,
 * signing, packing and server start check themselves with EXPECT, so a failure marks the running
 * test but does not stop the helper.
 */
#include "fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace velto::updater::testing {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string base64(std::string_view text) {
  // The computed length includes a NUL: for the 3 bytes "abc" it is 5, and the resize below leaves
  // the 4 characters "YWJj".
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A file that cannot be opened reads as an empty string, without an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // can be read right after.
  std::ofstream(path, std::ios::binary) << content;
}

TempDir::TempDir() {
  std::random_device random;
  // The random suffix keeps tests that run at the same time apart.
  path_ = fs::path(VELTO_BINARY_DIR) / "test-tmp" / ("updater-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a failed removal, which would end the
  // program if it left a destructor.
  fs::remove_all(path_, ignored);
}

// -W makes a key without a password, so nothing prompts, and -f replaces an existing pair. The
// returned public key is the base64 of the whole .pub file, comment line included.
MinisignKeys make_minisign_keys(const fs::path& dir) {
  fs::create_directories(dir);
  const auto pub = dir / "key.pub", sec = dir / "key.sec";
  const std::string command = "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return MinisignKeys{sec, base64(read_file(pub))};
}

// Payload and signature have fixed names beside the key, so a second call with the same keys
// overwrites the first. The trusted comment is put in single quotes for the shell and must not
// contain one.
std::string minisign_sign(const MinisignKeys& keys, const Bytes& data, bool legacy,
                          const std::string& trusted_comment) {
  const auto dir = keys.secret_key.parent_path();
  const auto file = dir / "payload", sig = dir / "payload.minisig";
  write_file(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + keys.secret_key.string() +
                              "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return base64(read_file(sig));
}

Bytes make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive writes straight into this buffer, so it must not be resized before the close. Its 8
  // MiB are the upper limit for the compressed archive.
  std::vector<unsigned char> buffer(8 << 20);
  std::size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header comes before the data and states its length, so the size has to be set
        // first.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is stored as a regular file entry that names its target and has no content
        // of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // For links, data holds the target and not content, so only regular files write it.
    if (e.kind == TarEntry::Kind::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and the end of the archive; only then is the used size final.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// The directories share and share/velto have no entries of their own, so unpacking has to create
// them. For version "1.2.0" the script bin/velto prints "velto 1.2.0", which shows which release
// is in place.
std::vector<TarEntry> release_tree(const std::string& version) {
  return {
      {"./", TarEntry::Kind::Dir, "", 0755},
      {"velto-install.json", TarEntry::Kind::File,
       R"({"identifier":"com.tryvelto.velto","version":")" + version + R"("})", 0644},
      {"bin", TarEntry::Kind::Dir, "", 0755},
      {"bin/velto", TarEntry::Kind::File, "#!/bin/sh\necho \"velto " + version + "\"\n", 0755},
      {"share/velto/notes.txt", TarEntry::Kind::File, "release " + version + "\n", 0644},
  };
}

void install_tree(const fs::path& root, const std::string& version) {
  for (const auto& entry : release_tree(version)) {
    // Directory entries can be skipped because write_file creates the parent directories.
    if (entry.kind != TarEntry::Kind::File) continue;
    write_file(root / entry.path, entry.data);
    fs::permissions(root / entry.path, static_cast<fs::perms>(entry.mode));
  }
}

LoopbackServer::LoopbackServer() {
  // One route catches every GET and looks the path up on arrival, so tests can publish while the
  // server runs.
  server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    httplib::Server::Handler handler;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      // The handler is copied under the lock and called after its release, so a slow one does not
      // block publish or hits. Unpublished paths are counted too, then answered with 404.
      if (const auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    }
    if (handler)
      handler(req, res);
    else
      res.status = 404;
  });
  // Binding before the thread starts makes the port known to url() at once, and a free port avoids
  // clashes.
  port_ = server_.bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0);
  // The wait below gives up after 500 rounds of 2 ms, about one second.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it, with a bound.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LoopbackServer::~LoopbackServer() {
  // Has to come before the join, since the thread ends only when listening stops.
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::publish(const std::string& path, std::string body, int status, const std::string& type) {
  publish_handler(path, [body = std::move(body), status, type](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // A 204 reply must not have a body.
    if (status != 204) res.set_content(body, type);
  });
}

void LoopbackServer::publish_handler(const std::string& path, httplib::Server::Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler for the path; its hit count carries on.
  handlers_[path] = std::move(handler);
}

int LoopbackServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path not requested so far is added with a count of zero.
  return hits_[path];
}

}  // namespace velto::updater::testing
