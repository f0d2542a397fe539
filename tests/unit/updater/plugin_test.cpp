// The updater inside the started program: the loop's first check at start,
// "update-ready" reaching the pages, and install_update from a page.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/startup.hpp"
#include "app/updater/updater_plugin.hpp"
#include "fixtures.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "support/main_thread_jobs.hpp"
#include "support/temp_data_home.hpp"

namespace velto::updater {
namespace {

using namespace testing;

// Runs the updater plugin inside a started core, with a headless shell in place of a desktop, a
// loopback server as the update host and a 0.2.2 tree as the installed program. A test first
// publishes what the host answers, because the first check comes with the start. It then starts
// the program and runs the main thread's jobs until that check has shown its effect. After that it
// calls the updater's commands as a page would, and looks at their answers, the shell's restart
// flag and the installed files.
class UpdaterInTheProgram : public ::testing::Test {
 protected:
  velto::testing::TempDataHome home;
  HeadlessShell shell;
  NoDesktop desktop;
  // Stands ahead of keys and root, whose initializers call dir.path(): members are built in the
  // order they are declared.
  TempDir dir;
  MinisignKeys keys = make_minisign_keys(dir.path() / "keys");
  LoopbackServer server;
  fs::path root = dir.path() / "opt" / "velto";

  void SetUp() override { install_tree(root, "0.2.2"); }

  std::unique_ptr<Core> start_program(InstallKind kind = InstallKind::UserTree) {
    UpdaterConfig config;
    config.install_kind = kind;
    config.manifest_url = server.url("/latest.json");
    config.public_key = keys.public_key;
    config.current_version = "0.2.2";
    // Points the install at the temporary tree. The lambda holds the fixture's this, so the core
    // must not outlive the fixture; each test keeps it in a local variable.
    config.install_target = [this] { return InstallTarget{root, "bin/velto"}; };
    StartupPlugins plugins;
    add_updater(plugins, config);
    auto core = start(shell, desktop, system_clock(), std::move(plugins), StartOptions{""});
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A
    // failed start comes back as null, so callers check the pointer before they go on.
    EXPECT_TRUE(core) << core.error();
    return core ? std::move(*core) : nullptr;
  }

  // Runs the main thread's jobs meanwhile, as the program's main loop does:
  // the announcement makes the settings window there before its event.
  bool wait_for(const std::function<bool()>& done) { return velto::testing::run_main_jobs_until(shell, done); }

  // A signed release of VERSION on the update host: its package and manifest.
  void publish_release(const std::string& version) {
    const auto package = make_tar_gz(release_tree(version));
    server.publish("/velto.tar.gz", std::string(package.begin(), package.end()), 200, "application/gzip");
    // The flat manifest form, with url and signature at the top and no platforms map. The
    // signature is made over the same bytes that are served.
    server.publish("/latest.json", nlohmann::json{{"version", version},
                                                  {"url", server.url("/velto.tar.gz")},
                                                  {"signature", minisign_sign(keys, package)}}
                                       .dump());
  }

  bool update_ready_sent() {
    for (const auto& event : shell.page_events())
      if (event.event == "update-ready") return true;
    return false;
  }
};

TEST_F(UpdaterInTheProgram, AnnouncesAtStartAndInstallsOnRequest) {
  publish_release("0.3.0");
  auto core = start_program();
  ASSERT_TRUE(core);
  ASSERT_TRUE(wait_for([&] { return update_ready_sent(); }));
  EXPECT_TRUE(shell.window_exists("main")) << "the page that shows the update is made for it";
  for (const auto& event : shell.page_events()) {
    if (event.event == "update-ready") {
      EXPECT_EQ(event.payload, nlohmann::json("0.3.0"));
    }
  }
  // The check downloads and announces but must not restart anything; that waits for install_update
  // below.
  EXPECT_FALSE(shell.restart_requested());

  const auto kind = shell.invoke("main", "get_install_kind", nlohmann::json::object());
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, nlohmann::json("user-tree"));
  const auto installed = shell.invoke("main", "install_update", nlohmann::json::object());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(shell.restart_requested());
  // The shell only notes the restart request, so the new version in the tree's install record is
  // what shows that files were replaced.
  EXPECT_NE(read_file(root / "velto-install.json").find("0.3.0"), std::string::npos);
}

TEST_F(UpdaterInTheProgram, ThePageLearnsHowTheProgramWasInstalled) {
  publish_release("0.3.0");
  auto core = start_program(InstallKind::PackageManager);
  ASSERT_TRUE(core);
  ASSERT_TRUE(wait_for([&] { return update_ready_sent(); }));
  const auto kind = shell.invoke("main", "get_install_kind", nlohmann::json::object());
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, nlohmann::json("package-manager"));

  const auto installed = shell.invoke("main", "install_update", nlohmann::json::object());
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("package manager"), std::string::npos) << installed.error();
  EXPECT_FALSE(shell.restart_requested());
  // For this install kind the release is announced from the manifest alone: the package is fetched
  // neither by the check nor by the refused install.
  EXPECT_EQ(server.hits("/velto.tar.gz"), 0);
  EXPECT_NE(read_file(root / "velto-install.json").find("0.2.2"), std::string::npos);
}

TEST_F(UpdaterInTheProgram, InstallWithoutAPendingUpdateSaysSo) {
  server.publish("/latest.json", "", 204);
  auto core = start_program();
  ASSERT_TRUE(core);
  ASSERT_TRUE(wait_for([&] { return server.hits("/latest.json") == 2; }));  // check and extra read done
  const auto installed = shell.invoke("main", "install_update", nlohmann::json::object());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "No pending update");
  EXPECT_FALSE(shell.restart_requested());
}

}  // namespace
}  // namespace velto::updater
