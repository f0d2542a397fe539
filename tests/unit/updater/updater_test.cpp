// The updater against a loopback update server: checks, downloads,
// verification, the pending update, its announcement, install and restart.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/updater/update_loop.hpp"
#include "app/updater/updater.hpp"
#include "fixtures.hpp"

namespace velto::updater {
namespace {

using namespace testing;

// Drives an Updater directly against a loopback server, with hooks that record log lines,
// announcements and restarts in the fixture. A test publishes a manifest and usually a package,
// then calls check_for_updates, which either leaves a verified release pending or returns an
// error. install_update then uses that pending release up, whether or not the install succeeds.
// The last two tests put an UpdateLoop over the updater, so the checks run on another thread. Log
// lines are mostly compared word for word, so changing their text breaks these tests.
constexpr const char* kChecking = "[updater] Checking for updates... (local: v0.2.2)";

class UpdaterFlow : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKeys keys = make_minisign_keys(dir.path() / "keys");
  LoopbackServer server;
  fs::path root = dir.path() / "opt" / "velto";

  // Guards out, err and announced while hooks add to them, since the loop tests call hooks from
  // another thread. Tests read the lists without it, after the check has returned or the loop is
  // gone.
  std::mutex mutex;
  std::vector<std::string> out, err, announced, restarted_output;
  std::vector<fs::path> restarted;

  void SetUp() override { install_tree(root, "0.2.2"); }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.manifest_url = server.url("/latest.json");
    c.public_key = keys.public_key;
    c.current_version = "0.2.2";
    // Either key is accepted: a manifest with just linux-x86_64 still matches. When neither is
    // present, the error lists them in this order.
    c.platform_keys = {"linux-x86_64-tarball", "linux-x86_64"};
    c.install_target = [this] { return InstallTarget{root, "bin/velto"}; };
    c.stall_timeout = std::chrono::seconds(5);
    return c;
  }

  // The hooks write into the fixture through this, so an Updater that uses them must be gone
  // before the fixture is.
  UpdaterHooks hooks() {
    UpdaterHooks h;
    h.out = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      out.emplace_back(line);
    };
    h.err = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      err.emplace_back(line);
    };
    h.announce = [this](const std::string& version) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      announced.push_back(version);
      return {};
    };
    // Restarting runs the newly installed program, as exec would.
    h.restart = [this](const fs::path& program) {
      restarted.push_back(program);
      const auto output = dir.path() / "restart.out";
      const std::string command = "'" + program.string() + "' > '" + output.string() + "'";
      // Waits for the program to exit, so its whole output is in the file before it is read. The
      // single quotes keep a path with spaces in one piece.
      EXPECT_EQ(std::system(command.c_str()), 0);
      restarted_output.push_back(read_file(output));
    };
    return h;
  }

  // Publishes a release package and a manifest pointing at it.
  Bytes publish_release(const std::string& version, const std::string& platform_key = "linux-x86_64-tarball") {
    // The package goes back to the caller, who can compare its size with the logged progress or
    // serve the same bytes in another way.
    auto package = make_tar_gz(release_tree(version));
    const auto signature = minisign_sign(keys, package);
    server.publish("/velto.tar.gz", std::string(package.begin(), package.end()), 200, "application/gzip");
    publish_manifest(version, signature, platform_key);
    return package;
  }

  void publish_manifest(const std::string& version, const std::string& signature,
                        const std::string& platform_key = "linux-x86_64-tarball") {
    // The entry for the other platform is always there, with an address that serves nothing and a
    // signature that can't verify, so choosing it by mistake would fail the check.
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Fixes"},
                               {"pub_date", "2026-12-16T10:30:00Z"},
                               {"platforms",
                                {{platform_key, {{"url", server.url("/velto.tar.gz")}, {"signature", signature}}},
                                 {"darwin-aarch64", {{"url", server.url("/mac.tar.gz")}, {"signature", "x"}}}}}};
    server.publish("/latest.json", manifest.dump());
  }

  // Tests that loop over cases don't clear announced, so one announcement in an earlier case also
  // fails the later ones. The ASSERT leaves only this helper, not the test that called it.
  void expect_nothing_pending(Updater& updater) {
    EXPECT_FALSE(updater.pending_release());
    EXPECT_TRUE(announced.empty());
    const auto install = updater.install_update();
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "No pending update");
  }
};

TEST_F(UpdaterFlow, NewerReleaseIsDownloadedVerifiedAnnouncedInstalledAndRestarted) {
  const auto package = publish_release("0.3.0");
  Updater updater(config(), hooks());
  // Before the first check there is nothing to install, and asking must not reach the restart
  // hook.
  ASSERT_EQ(updater.install_update().error(), "No pending update");

  const auto checked = updater.check_for_updates();
  ASSERT_TRUE(checked) << checked.error();

  // Six is the least a good check logs: checking, available, one progress line, finished, emitted
  // and ready. It also keeps the indexes counted back from the end below from wrapping around.
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[0], kChecking);
  EXPECT_EQ(out[1], "Update available: 0.2.2 -> 0.3.0");
  const std::regex progress(R"(downloaded (\d+) from (\d+))");
  std::smatch match;
  // Between the first two lines and the last three there is only progress. With six lines just
  // out[2] is looked at; adding to i avoids subtracting from an unsigned size.
  for (std::size_t i = 2; i + 3 < out.size(); ++i) {
    ASSERT_TRUE(std::regex_match(out[i], match, progress)) << out[i];
    EXPECT_EQ(match[2].str(), std::to_string(package.size()));
  }
  // The last progress line is fourth from the end and must have reached the full size, whatever
  // the size of the pieces before it.
  EXPECT_EQ(out[out.size() - 4],
            "downloaded " + std::to_string(package.size()) + " from " + std::to_string(package.size()));
  EXPECT_EQ(out[out.size() - 3], "download finished");
  EXPECT_EQ(out[out.size() - 2], "[updater] Emitted 'update-ready' event for v0.3.0");
  EXPECT_EQ(out.back(), "[updater] Update v0.3.0 downloaded and ready to install");
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(announced, std::vector<std::string>{"0.3.0"});
  const auto pending = updater.pending_release();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.3.0");
  EXPECT_EQ(pending->current_version, "0.2.2");
  EXPECT_EQ(pending->notes, "Fixes");
  EXPECT_EQ(pending->platform_key, "linux-x86_64-tarball");

  const auto installed = updater.install_update();
  ASSERT_TRUE(installed) << installed.error();
  // The restart hook gets the target's root joined with its program path, once the new files are
  // in place; the output below comes from the new program.
  EXPECT_EQ(restarted, std::vector<fs::path>{root / "bin/velto"});
  EXPECT_EQ(restarted_output, std::vector<std::string>{"velto 0.3.0\n"});

  // The first install took the pending release, so a second request neither installs nor restarts
  // again.
  const auto again = updater.install_update();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No pending update");
  EXPECT_EQ(restarted.size(), 1u);
}

TEST_F(UpdaterFlow, InstallsWhatThePublishingScriptMakes) {
  const auto tree = dir.path() / "tree";
  install_tree(tree, "0.3.0");
  // The script gets a tree without an install record, so nothing here can rest on a record copied
  // from it.
  fs::remove(tree / "velto-install.json");
  const auto published = dir.path() / "published";
  // The shell runs the real script against the built binaries, and the secret key is the partner
  // of the public key in config(). Its error output is dropped; a nonzero exit fails the test and
  // prints the command.
  const std::string command = std::string(VELTO_SOURCE_DIR) + "/scripts/make-update-package --build '" +
                              VELTO_BINARY_DIR + "' --tree '" + tree.string() + "' --version 0.3.0 --secret-key '" +
                              keys.secret_key.string() + "' --base-url '" + server.url("/releases/") + "' --out '" +
                              published.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  server.publish("/latest.json", read_file(published / "latest.json"));
  // Served under the base address given to the script plus the package's file name. If the
  // script's manifest named another path, the download would get no package.
  server.publish("/releases/velto-0.3.0-linux-x86_64.tar.gz", read_file(published / "velto-0.3.0-linux-x86_64.tar.gz"),
                 200, "application/gzip");

  Updater updater(config(), hooks());
  const auto checked = updater.check_for_updates();
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(updater.install_update());
  EXPECT_EQ(restarted_output, std::vector<std::string>{"velto 0.3.0\n"});
}

TEST_F(UpdaterFlow, UsesTheTwoPartKeyWhenItIsTheOnlyOne) {
  publish_release("0.3.0", "linux-x86_64");
  Updater updater(config(), hooks());
  ASSERT_TRUE(updater.check_for_updates());
  ASSERT_TRUE(updater.pending_release());
  // The pending release records the key that matched, not the first one configured.
  EXPECT_EQ(updater.pending_release()->platform_key, "linux-x86_64");
}

TEST_F(UpdaterFlow, SameOrOlderReleaseIsNotDownloaded) {
  // The comparison goes by version order, not by text: "v0.2.2" equals the local 0.2.2, and the
  // prerelease "0.2.2-rc.1" ranks below it.
  for (const std::string version : {"0.2.2", "v0.2.2", "0.2.1", "0.2.2-rc.1"}) {
    out.clear();
    publish_release(version);
    Updater updater(config(), hooks());
    ASSERT_TRUE(updater.check_for_updates()) << version;
    // The log puts its own v before the manifest's text as it stands, so "v0.2.2" gives "remote:
    // vv0.2.2".
    EXPECT_EQ(out, (std::vector<std::string>{
                       kChecking, "[updater] No update available (local: v0.2.2, remote: v" + version + ")"}));
    EXPECT_EQ(server.hits("/velto.tar.gz"), 0);
    expect_nothing_pending(updater);
  }
}

TEST_F(UpdaterFlow, NoContentMeansNoUpdateAndTheExtraReadStillRuns) {
  server.publish("/latest.json", "", 204);
  Updater updater(config(), hooks());
  ASSERT_TRUE(updater.check_for_updates());
  EXPECT_EQ(out,
            (std::vector<std::string>{kChecking, "[updater] No update available (local: v0.2.2, no remote version)"}));
  // One request is the check itself, answered with no content; the second is the extra read, which
  // only looks for a remote version to put in the log line.
  EXPECT_EQ(server.hits("/latest.json"), 2);
  expect_nothing_pending(updater);
}

TEST_F(UpdaterFlow, TheExtraReadLogsWhatItFinds) {
  // The temporary server is destroyed at the end of this statement and only its address text is
  // kept, so following a redirect there fails to connect.
  const std::string closed = LoopbackServer().url("/latest.json");  // nobody listens there any more
  struct Case {
    std::function<void(httplib::Response&)> second_answer;
    std::string remote;
  };
  // Valid JSON without a string version gives "unknown", even when the whole answer is the string
  // "0.2.2". Text that is not JSON, an empty body included, gives "parse error", and a failed
  // request gives "fetch error".
  const std::vector<Case> cases = {
      {[](httplib::Response& r) { r.set_content(R"({"version":"9.9.9"})", "application/json"); }, "remote: v9.9.9"},
      {[](httplib::Response& r) { r.set_content(R"({"version":9})", "application/json"); }, "remote: vunknown"},
      {[](httplib::Response& r) { r.set_content(R"({"notes":"x"})", "application/json"); }, "remote: vunknown"},
      {[](httplib::Response& r) { r.set_content(R"("0.2.2")", "application/json"); }, "remote: vunknown"},
      {[](httplib::Response& r) { r.set_content("<html>", "text/html"); }, "remote: vparse error"},
      {[](httplib::Response& r) { r.set_content("", "application/json"); }, "remote: vparse error"},
      {[](httplib::Response& r) { r.status = 204; }, "no remote version"},
      {[&](httplib::Response& r) { r.set_redirect(closed); }, "remote: vfetch error"},
  };
  for (const auto& c : cases) {
    out.clear();
    // Each case gets a new counter, and the handler holds a share of it, so every case begins with
    // the first answer again.
    auto calls = std::make_shared<int>(0);
    server.publish_handler("/latest.json", [&, calls](const httplib::Request&, httplib::Response& r) {
      // The old value is compared: request 0 sees 0 and gets 204, which means no update, and
      // request 1 sees 1 and gets the case's answer.
      if ((*calls)++ == 0)
        r.status = 204;
      else
        c.second_answer(r);
    });
    Updater updater(config(), hooks());
    ASSERT_TRUE(updater.check_for_updates());
    // Exactly two lines means that even 9.9.9 in the extra read starts no download; that read
    // serves the log and nothing else.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "[updater] No update available (local: v0.2.2, " + c.remote + ")");
  }
}

TEST_F(UpdaterFlow, BadSignaturesLeaveNothingPending) {
  const auto other = make_minisign_keys(dir.path() / "other");
  auto package = make_tar_gz(release_tree("0.3.0"));
  auto tampered = package;
  // Changes one byte in the middle and keeps the length, so the size gives no hint and the
  // signature has to catch it.
  tampered[tampered.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    Bytes served;
    std::string signature;
    const char* error;
  };
  // The second case carries a well-formed signature of the very package that is served, but made
  // with keys the configuration doesn't hold. The third can't be read as a signature at all.
  const Case cases[] = {
      {"tampered package", tampered, minisign_sign(keys, package), "the signature does not match the data"},
      {"wrong key", package, minisign_sign(other, package), "not with the trusted key"},
      {"garbage signature", package, "bm90IGEgc2lnbmF0dXJl", "Invalid signature"},
  };
  for (const auto& c : cases) {
    out.clear();
    server.publish("/velto.tar.gz", std::string(c.served.begin(), c.served.end()), 200, "application/gzip");
    publish_manifest("0.3.0", c.signature);
    Updater updater(config(), hooks());
    const auto checked = updater.check_for_updates();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.name << ": " << checked.error();
    // The signature is checked once the whole package has arrived, so the log ends here, with no
    // "update-ready" or "ready to install" line.
    EXPECT_EQ(out.back(), "download finished") << c.name;
    expect_nothing_pending(updater);
  }
}

TEST_F(UpdaterFlow, FailedChecksSayWhyAndLeaveNothingPending) {
  const auto package = publish_release("0.3.0");
  const auto signature = minisign_sign(keys, package);
  // Builds a manifest that would pass, with extra fields put in after the version. A nonempty
  // extra must end with its own comma, as in "pub_date":"16/12/2026", or the JSON breaks for
  // another reason than the case means.
  const auto good = [&](const std::string& extra) {
    return R"({"version":"0.3.0",)" + extra + R"("url":")" + server.url("/velto.tar.gz") + R"(","signature":")" +
           signature + R"("})";
  };
  // Well-formed JSON with 100000 nested arrays. At about 200000 bytes it stays under the
  // 1048576-byte limit, so it is the nesting rule that must refuse it.
  std::string deep = R"({"version":"0.3.0","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    const char* name;
    std::string manifest;
    int status;
    const char* error;
  };
  // The status cases serve a good manifest, so only the status can fail them. The huge one has 2
  // << 20, or 2097152, bytes of notes, twice the limit. With all three types wrong, the version is
  // the one reported.
  const Case cases[] = {
      {"neither platforms nor url", R"({"version":"0.3.0","notes":"n"})", 200,
       "Invalid update manifest: neither \"platforms\" nor \"url\" is present"},
      {"unparsable pub_date", good(R"("pub_date":"16/12/2026",)"), 200, "Invalid update manifest: \"pub_date\""},
      {"not found", good(""), 404, "Failed to fetch the update manifest: HTTP status 404"},
      {"server error", good(""), 500, "Failed to fetch the update manifest: HTTP status 500"},
      {"redirect left unfollowed", good(""), 304, "HTTP status 304"},
      {"huge", good(R"("notes":")" + std::string(2 << 20, 'x') + R"(",)"), 200,
       "Failed to fetch the update manifest: the answer is larger than 1048576 bytes"},
      {"deeply nested", deep, 200, "Invalid update manifest: nested deeper than 32 levels"},
      {"wrong types", R"({"version":["0.3.0"],"url":1,"signature":{}})", 200,
       "Invalid update manifest: the manifest's \"version\" is not a string"},
      {"not JSON", "version=0.3.0", 200, "Invalid update manifest: "},
      {"only another platform",
       R"({"version":"0.3.0","platforms":{"darwin-aarch64-app":{"url":"http://x","signature":"s"}}})", 200,
       "no platform entry for linux-x86_64-tarball, linux-x86_64"},
      {"download refused",
       R"({"version":"0.3.0","url":")" + server.url("/missing.tar.gz") + R"(","signature":")" + signature + R"("})",
       200, "Failed to download the update: HTTP status 404"},
      {"download from a file address", R"({"version":"0.3.0","url":"file:///etc/passwd","signature":"s"})", 200,
       "Failed to download the update: "},
  };
  for (const auto& c : cases) {
    out.clear();
    server.publish("/latest.json", c.manifest, c.status);
    Updater updater(config(), hooks());
    const auto checked = updater.check_for_updates();
    ASSERT_FALSE(checked) << c.name;
    // Searches for a part of the message, because some cases give only its beginning or its end.
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.name << ": " << checked.error();
    // The checking line is logged before the manifest is fetched, so it is there even when the
    // fetch fails.
    EXPECT_EQ(out.front(), kChecking);
    expect_nothing_pending(updater);
  }
}

TEST_F(UpdaterFlow, CutShortOrOversizedDownloadsAreRefused) {
  const auto package = publish_release("0.3.0");
  server.publish_handler("/velto.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    // Announces the full size but delivers half, so the client can tell that the rest is missing.
    res.set_content_provider(package.size(), "application/gzip",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // After the first half the provider is called again with offset at
                               // package.size() / 2, and returning false ends the answer there.
                               if (offset > 0) return false;  // the connection drops halfway
                               sink.write(reinterpret_cast<const char*>(package.data()), package.size() / 2);
                               return true;
                             });
  });
  {
    Updater updater(config(), hooks());
    const auto checked = updater.check_for_updates();
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("Failed to download the update: ")) << checked.error();
    // "download finished" may be logged only for a whole package, so it must not show up here.
    EXPECT_EQ(std::ranges::count(out, std::string("download finished")), 0);
    expect_nothing_pending(updater);
  }
  // Replaces the handler that drops the connection with a good answer, which leaves the size limit
  // as the only reason to fail.
  publish_release("0.3.0");
  auto small = config();
  small.max_package_bytes = 100;
  Updater updater(small, hooks());
  const auto checked = updater.check_for_updates();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Failed to download the update: the answer is larger than 100 bytes");
  expect_nothing_pending(updater);
}

TEST_F(UpdaterFlow, ProgressWithoutAnAnnouncedSize) {
  const auto package = publish_release("0.3.0");
  server.publish_handler("/velto.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked answer carries no total length. A package of 2500 bytes would go out as 1000, 1000
    // and 500, and the call at offset 2500 ends it with done().
    res.set_chunked_content_provider("application/gzip", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset < package.size())
        sink.write(reinterpret_cast<const char*>(package.data()) + offset,
                   std::min<std::size_t>(1000, package.size() - offset));
      else
        sink.done();
      return true;
    });
  });
  Updater updater(config(), hooks());
  ASSERT_TRUE(updater.check_for_updates());
  // The total stays "unknown" even in the line that reaches the full size; the count alone shows
  // that everything arrived.
  EXPECT_NE(std::ranges::find(out, "downloaded " + std::to_string(package.size()) + " from unknown"), out.end());
  EXPECT_TRUE(updater.pending_release());
}

TEST_F(UpdaterFlow, EveryCheckDownloadsAndAnnouncesAgainAndTheNewestWins) {
  publish_release("0.3.0");
  Updater updater(config(), hooks());
  ASSERT_TRUE(updater.check_for_updates());
  ASSERT_TRUE(updater.check_for_updates());
  // A pending release doesn't stop the next check from fetching the same version again.
  EXPECT_EQ(server.hits("/velto.tar.gz"), 2);
  publish_release("0.4.0");
  ASSERT_TRUE(updater.check_for_updates());
  EXPECT_EQ(announced, (std::vector<std::string>{"0.3.0", "0.3.0", "0.4.0"}));
  // The latest check replaces the pending release, so the single install below goes straight to
  // 0.4.0.
  EXPECT_EQ(updater.pending_release()->version, "0.4.0");
  ASSERT_TRUE(updater.install_update());
  EXPECT_EQ(restarted_output, std::vector<std::string>{"velto 0.4.0\n"});
}

TEST_F(UpdaterFlow, AFailedAnnouncementIsLoggedAndTheCheckGoesOn) {
  publish_release("0.3.0");
  auto h = hooks();
  h.announce = [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("no pages"); };
  Updater updater(config(), h);
  ASSERT_TRUE(updater.check_for_updates());
  EXPECT_EQ(err, std::vector<std::string>{"[updater] Failed to emit 'update-ready': no pages"});
  EXPECT_EQ(out.back(), "[updater] Update v0.3.0 downloaded and ready to install");
  // The release stays pending although no page heard of it, so install_update can still use it.
  EXPECT_TRUE(updater.pending_release());
}

TEST_F(UpdaterFlow, AFailedInstallKeepsTheProgramAndDropsTheUpdate) {
  publish_release("0.3.0");
  const auto before = read_file(root / "bin/velto");
  auto c = config();
  // The check doesn't compare the package with the install target, so this mistake first shows
  // when installing.
  c.install_target = [this] { return InstallTarget{root, "bin/velto-missing"}; };
  Updater updater(c, hooks());
  ASSERT_TRUE(updater.check_for_updates());
  const auto installed = updater.install_update();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to install update: the package has no executable bin/velto-missing");
  EXPECT_TRUE(restarted.empty());
  // The package is refused before the installed program is changed, and nothing is restarted.
  EXPECT_EQ(read_file(root / "bin/velto"), before);
  // The failed install has used the pending release up; trying again takes a new check.
  EXPECT_EQ(updater.install_update().error(), "No pending update");
}

TEST_F(UpdaterFlow, AnInvalidConfigurationFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<void(UpdaterConfig&)> change;
    const char* error;
  };
  // Each case spoils one field of a configuration that otherwise works, so the error must name
  // that field.
  const Case cases[] = {
      {"public key", [](UpdaterConfig& c) { c.public_key = "bm90IGEga2V5"; },
       "Invalid updater configuration: Invalid public key"},
      {"version", [](UpdaterConfig& c) { c.current_version = "two"; },
       "Invalid updater configuration: Invalid version"},
      {"manifest address", [](UpdaterConfig& c) { c.manifest_url.clear(); },
       "Invalid updater configuration: no update manifest URL"},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    c.change(cfg);
    // Building the Updater reports nothing; the bad value comes out as the error of the check.
    Updater updater(cfg, hooks());
    const auto checked = updater.check_for_updates();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().starts_with(c.error)) << checked.error();
  }
  // The configuration is examined before any request, so the server is never asked.
  EXPECT_EQ(server.hits("/latest.json"), 0);
}

TEST_F(UpdaterFlow, TheLoopChecksAtOnceThenHourlyAndLogsFailures) {
  server.publish("/latest.json", "gone", 404);
  std::vector<std::chrono::seconds> waits;
  std::promise<void> finished;
  {
    Updater updater(config(), hooks());
    // This wait replaces the hour's sleep: true lets the loop check again, false ends it. The
    // order is check, wait, check, wait, which gives two waits and two logged failures.
    UpdateLoop loop(updater, hooks().err, kCheckInterval, [&](std::chrono::seconds interval, std::stop_token) {
      waits.push_back(interval);
      if (waits.size() < 2) return true;
      finished.set_value();
      return false;
    });
    // The 30 seconds only bound a loop that hangs. Leaving the block then destroys the loop before
    // the updater it uses, and before waits and err are read.
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(3600), std::chrono::seconds(3600)}));
  EXPECT_EQ(err, (std::vector<std::string>(
                     2, "Failed to check for updates: Failed to fetch the update manifest: HTTP status 404")));
}

TEST_F(UpdaterFlow, TheLoopStopsWithoutWaitingOutTheHour) {
  // The published version equals the local one, so a check makes two manifest requests, its own
  // and the extra read, and downloads nothing.
  publish_release("0.2.2");
  Updater updater(config(), hooks());
  {
    UpdateLoop loop(updater, hooks().err);
    // Polls for at most 1000 times 5 ms, about 5 seconds, so a loop that never checks fails the
    // count below instead of hanging the test.
    for (int i = 0; i < 1000 && server.hits("/latest.json") < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // the destructor stops the hour-long sleep
  // Still two after the loop is gone: stopping it must not set off another check.
  EXPECT_EQ(server.hits("/latest.json"), 2);
}

}  // namespace
}  // namespace velto::updater
