// Configuration files given more than once: each file's keys replace those of
// the files before it, so the secrets can sit in a file of their own (the
// Debian unit reads /etc/velto-service/config.json, then its credentials).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config.hpp"

namespace velto::service {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own to write configuration files into. The process id in its
// name keeps test programs that run at the same time apart, and TearDown removes it with all its
// files.
class ConfigFiles : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("velto-config-files-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the path is returned.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

// Long enough to be accepted as a signing secret, and made of one letter so that it can be pasted
// into JSON without escaping.
const std::string kSecret(40, 's');

TEST_F(ConfigFiles, LaterFilesReplaceOnlyTheKeysTheyHold) {
  const auto base = write("config.json", R"({"port": 5000, "data_dir": "/var/lib/x", "api_key": "public",
    "engine": "apertium", "openai": {"model": "m1", "base_url": "https://a.example/v1"}})");
  // A raw string ends at the first )", so the first part stops just after the quote that opens the
  // secret, and the next one begins with the quote that closes it.
  const auto secrets = write("secrets.json", R"({"jwt_secret": ")" + kSecret + R"(", "openai": {"api_key": "k"}})");
  auto config = load_config({"--config", base, "--config", secrets}, {});
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->port, 5000);
  EXPECT_EQ(config->api_key, "public");
  EXPECT_EQ(config->jwt_secret, kSecret);
  EXPECT_EQ(config->engine, "apertium");
  EXPECT_EQ(config->openai.model, "m1");
  EXPECT_EQ(config->openai.base_url, "https://a.example/v1");
  // Both files have an "openai" object, and they are merged key by key: the key from the second
  // file joins the model and base_url of the first. Replacing the object as a whole would lose
  // those two.
  EXPECT_EQ(config->openai.api_key, "k");
}

TEST_F(ConfigFiles, OrderAndPrecedence) {
  // This file holds everything the loader needs, while the second holds just a port. The port in
  // the result therefore tells which source won.
  const auto first = write("first.json", R"({"port": 1, "api_key": "a", "jwt_secret": ")" + kSecret + R"(",
    "data_dir": "/d"})");
  const auto second = write("second.json", R"({"port": 2})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Environment env;
    int port;
  };
  // The precedence from weakest to strongest is files in the order given, then the environment,
  // then flags. In the case with --port 4 the flag stands before the second file, which says 2,
  // and the environment says 3; the flag still wins. The last case names a file that does not
  // exist, so it would fail if the variable were still read.
  const Case cases[] = {
      {"the last file wins", {"--config", first, "--config", second}, {}, 2},
      {"files in the other order", {"--config", second, "--config", first}, {}, 1},
      {"the environment beats every file", {"--config", first, "--config", second}, {{"VELTO_SERVICE_PORT", "3"}}, 3},
      {"a flag beats both", {"--config", first, "--port", "4", "--config", second}, {{"VELTO_SERVICE_PORT", "3"}}, 4},
      {"VELTO_SERVICE_CONFIG when no --config", {}, {{"VELTO_SERVICE_CONFIG", first}}, 1},
      {"--config replaces VELTO_SERVICE_CONFIG",
       {"--config", first, "--config", second},
       {{"VELTO_SERVICE_CONFIG", "/nonexistent.json"}},
       2},
  };
  for (const auto& c : cases) {
    auto config = load_config(c.args, c.env);
    ASSERT_TRUE(config) << c.name << ": " << config.error();
    EXPECT_EQ(config->port, c.port) << c.name;
  }
}

TEST_F(ConfigFiles, AnUnreadableOrBrokenFileNamesItself) {
  const auto good = write("good.json", R"({"api_key": "a"})");
  const auto broken = write("broken.json", "{not json");
  // A readable file comes first in both failing cases, so the message has to name the particular
  // file at fault, or an operator with several files would have to guess.
  auto missing = load_config({"--config", good, "--config", (dir / "missing.json").string()}, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.json"), std::string::npos) << missing.error();
  auto bad = load_config({"--config", good, "--config", broken}, {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("broken.json"), std::string::npos) << bad.error();
  // A --config with no path after it is an error and not something to pass over.
  EXPECT_FALSE(load_config({"--config"}, {}));
}

TEST_F(ConfigFiles, TrustedProxiesMustBeAddresses) {
  // The inside of a JSON object without its braces, so that each case can append its own
  // trusted_proxies entry and close the object.
  const std::string base = R"("api_key": "a", "jwt_secret": ")" + kSecret + R"(", "data_dir": "/d")";
  const auto good_file = write("good.json", "{" + base + R"(, "trusted_proxies": ["10.0.0.2", "::1"]})");
  auto good = load_config({"--config", good_file}, {});
  ASSERT_TRUE(good) << good.error();
  // A name would never match a peer, so every client behind it would share its limits.
  const auto named_file = write("named.json", "{" + base + R"(, "trusted_proxies": ["lb.example"]})");
  // The required values are the same as in the file that loaded, so the host name in the list is
  // what fails, and the message must quote it.
  auto named = load_config({"--config", named_file}, {});
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().find("lb.example"), std::string::npos) << named.error();
}

}  // namespace
}  // namespace velto::service
