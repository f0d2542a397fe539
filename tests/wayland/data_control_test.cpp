// The selections through data-control, against wl-copy and wl-paste under a
// headless Sway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/linux/wayland/data_control.hpp"
#include "support.hpp"

namespace velto::wl {
namespace {

using namespace std::chrono_literals;
using wltest::sh;
using wltest::status_of;
using wltest::wait_until;

// The leading space lets the result be appended straight to a command name; for the clipboard
// nothing is added, as that is what both tools use by default.
const char* flag(SelectionKind kind) { return kind == SelectionKind::Primary ? " --primary" : ""; }

// Errors are discarded, so a failed or timed-out wl-paste looks the same as an empty selection:
// "". The type stands between single quotes in the shell command and must not contain one itself.
std::string paste(SelectionKind kind, const std::string& type = "") {
  return sh(std::string("timeout 3 wl-paste --no-newline") + flag(kind) +
            (type.empty() ? "" : " --type '" + type + "'") + " 2>/dev/null");
}

std::set<std::string> listed_types() {
  std::set<std::string> types;
  std::string out = sh("timeout 3 wl-paste --list-types 2>/dev/null");
  size_t start = 0;
  // Each turn takes the text up to the next newline and moves past it, so "a\nb\n" gives a and b,
  // and no output gives an empty set.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    types.insert(out.substr(start, end - start));
  return types;
}

// Puts bytes on a selection through wl-copy (a process of its own, which
// serves them after it has returned) and waits until they are there. Text
// goes as UTF-8 text by name: left to guess, wl-copy asks xdg-mime, which
// answers nothing in a KDE session without KDE's own tools.
void copy_with_wl_copy(const std::string& bytes, SelectionKind kind, const std::string& type = "") {
  // The bytes travel through a file rather than the command line, so NULs, quotes and newlines
  // reach wl-copy untouched by the shell.
  const std::string file = wltest::temp_file(bytes);
  const std::string as = type.empty() ? kTextMimeTypes[0] : type;
  sh(std::string("wl-copy") + flag(kind) + " --type '" + as + "' <" + file);
  std::remove(file.c_str());
  // A fatal assertion returns from this helper only; the calling test runs on after a failure
  // here. The bytes must not be empty, since paste also answers "" when nothing could be read.
  ASSERT_TRUE(wait_until([&] { return paste(kind, type) == bytes; })) << "wl-copy did not take the selection";
}

class WaylandSelections : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing
    // session.
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_FAIL() << "run under scripts/with-sway or scripts/with-kwin";
    ASSERT_TRUE(control_.available(SelectionKind::Clipboard)) << "the compositor offers no data-control";
    ASSERT_TRUE(control_.available(SelectionKind::Primary)) << "data-control below version 2";
  }
  // Built anew for each test and before SetUp runs. The selections themselves belong to the
  // compositor, so one test's content can still be there when the next begins.
  DataControl control_{"", {}};
};

struct TextCase {
  const char* name;
  std::string text;
  SelectionKind kind;
};
// The trailing newline shows whether either direction trims or adds one, and the multi-byte
// characters whether lengths are counted in bytes.
const TextCase kTexts[] = {
    {"accented clipboard", "héllo wörld — ✓", SelectionKind::Clipboard},
    {"lines with a trailing newline", "one\ntwo\n", SelectionKind::Clipboard},
    {"quotes and tabs", "it's \"quoted\"\tand tabbed", SelectionKind::Clipboard},
    {"primary selection", "selected words ü", SelectionKind::Primary},
};

TEST_F(WaylandSelections, ReadsTextAnotherClientCopied) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    // KWin tells a new client nothing of an empty primary selection, which
    // wl-copy takes for none at all: one is there before it copies.
    if (c.kind == SelectionKind::Primary) {
      ASSERT_TRUE(control_.write_text("before", c.kind).has_value());
    }
    copy_with_wl_copy(c.text, c.kind);
    EXPECT_EQ(control_.read_text(c.kind), std::optional<std::string>(c.text));
  }
}

TEST_F(WaylandSelections, WrittenTextIsReadByOtherClientsInEveryTextType) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(control_.write_text(c.text, c.kind).has_value());
    EXPECT_EQ(paste(c.kind), c.text);
    for (const char* type : kTextMimeTypes) EXPECT_EQ(paste(c.kind, type), c.text) << type;
    // Owner and reader are the same client here, a case the wl-paste checks don't reach.
    EXPECT_EQ(control_.read_text(c.kind), std::optional<std::string>(c.text)) << "read back from itself";
  }
}

TEST_F(WaylandSelections, NoTextFromAClipboardWithoutText) {
  // The explicit length of 10 keeps the two NULs at the end; without it the string would stop
  // after the first 8 bytes.
  copy_with_wl_copy(std::string("\x89PNG\r\n\x1a\n\0\0", 10), SelectionKind::Clipboard, "image/png");
  EXPECT_EQ(control_.read_text(), std::nullopt);
  sh("wl-copy --clear");
  // The PNG also reads as no text, so without this wait the last check could pass on the old
  // content instead of the cleared clipboard.
  ASSERT_TRUE(wait_until([] { return listed_types().empty(); }));
  EXPECT_EQ(control_.read_text(), std::nullopt);
}

TEST_F(WaylandSelections, CountsChangesOfEachSelectionIncludingItsOwn) {
  // The count is read before the action it is compared with, so a change that lands before the
  // wait begins is still noticed.
  const std::uint64_t clipboard = control_.changes(SelectionKind::Clipboard);
  EXPECT_FALSE(control_.wait_for_change(SelectionKind::Clipboard, clipboard, 200ms)) << "nothing happened yet";

  sh("printf one | wl-copy");
  EXPECT_TRUE(control_.wait_for_change(SelectionKind::Clipboard, clipboard, 3s)) << "another client's copy";
  const std::uint64_t after_copy = control_.changes(SelectionKind::Clipboard);
  ASSERT_TRUE(control_.write_text("own").has_value());
  EXPECT_TRUE(control_.wait_for_change(SelectionKind::Clipboard, after_copy, 3s)) << "this process's own write";

  const std::uint64_t clipboard_now = control_.changes(SelectionKind::Clipboard);
  const std::uint64_t primary = control_.changes(SelectionKind::Primary);
  ASSERT_TRUE(control_.write_text("selected", SelectionKind::Primary).has_value());
  EXPECT_TRUE(control_.wait_for_change(SelectionKind::Primary, primary, 3s));
  sh("printf other | wl-copy --primary");
  // Counts the write above as one step: from a baseline of 4 it leads to 5, and waiting from 5 is
  // satisfied only by wl-copy's change.
  EXPECT_TRUE(control_.wait_for_change(SelectionKind::Primary, primary + 1, 3s));
  EXPECT_EQ(control_.changes(SelectionKind::Clipboard), clipboard_now) << "the primary selection is its own count";
}

TEST_F(WaylandSelections, SnapshotKeepsEveryTypeByteExactAndRestoreServesThemAll) {
  // A two-type owner (wl-copy offers one type per process): a second
  // connection serving a hand-made snapshot.
  ClipboardSnapshotData two;
  two.state = ClipboardSnapshotData::State::Saved;
  two.types = {{"text/plain;charset=utf-8", "zwei Typen ü"},
               {"application/x-velto-test", std::string("\0\x01\xff\r\n binary\0", 13)}};
  // Has to stay alive until the snapshot is taken, because the bytes are served by this connection
  // on request.
  DataControl owner("", {});
  ASSERT_TRUE(owner.restore(two).has_value());
  const std::set<std::string> both{"text/plain;charset=utf-8", "application/x-velto-test"};
  ASSERT_TRUE(wait_until([&] { return listed_types() == both; }));

  auto snap = control_.snapshot();
  ASSERT_EQ(snap->state, ClipboardSnapshotData::State::Saved);
  ASSERT_EQ(snap->types.size(), 2u);
  for (const MimeData& expected : two.types) {
    // Looked up by type, so the order of types in a snapshot is not part of what is tested.
    auto found = std::ranges::find(snap->types, expected.mime, &MimeData::mime);
    ASSERT_NE(found, snap->types.end()) << expected.mime;
    EXPECT_EQ(found->bytes, expected.bytes) << expected.mime;
  }

  // Another owner takes over first, so the checks below can only be met by what restore puts back.
  copy_with_wl_copy("something else", SelectionKind::Clipboard);
  ASSERT_TRUE(control_.restore(*snap).has_value());
  EXPECT_EQ(listed_types(), both);
  for (const MimeData& expected : two.types) EXPECT_EQ(paste(SelectionKind::Clipboard, expected.mime), expected.bytes);
}

// Data larger than a pipe holds is written as each reader takes it: a reader
// that stops taking holds up neither the others nor the next snapshot.
TEST_F(WaylandSelections, LargeTypesAreServedWithoutWaitingForSlowReaders) {
  std::string big(3 << 20, '\0');
  // Neighbouring bytes differ (0, 16, 32, 49 for the first four), so a shifted or repeated piece
  // shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  ClipboardSnapshotData snap;
  snap.state = ClipboardSnapshotData::State::Saved;
  snap.types = {{"application/octet-stream", big}, {"text/plain;charset=utf-8", "small"}};
  DataControl owner("", {});
  ASSERT_TRUE(owner.restore(snap).has_value());

  // A reader stuck behind a full pipe of its own.
  wltest::Child stuck({"sh", "-c", "wl-paste --type application/octet-stream | sleep 20"});
  // The condition is never true, which makes this a plain pause of 300 ms for the stuck reader to
  // start and fill its pipe.
  wltest::wait_until([] { return false; }, 300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(paste(SelectionKind::Clipboard, "text/plain;charset=utf-8"), "small");
  // The limit lies below the 3 s after which paste gives up, so a blocked reader fails here too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the other reader waited for the stuck one";

  auto saved = control_.snapshot();
  ASSERT_EQ(saved->state, ClipboardSnapshotData::State::Saved);
  auto found = std::ranges::find(saved->types, "application/octet-stream", &MimeData::mime);
  ASSERT_NE(found, saved->types.end());
  // Compared inside EXPECT_TRUE so that a failure prints the sizes and not megabytes of data.
  EXPECT_TRUE(found->bytes == big) << "read " << found->bytes.size() << " of " << big.size() << " bytes";
  EXPECT_TRUE(paste(SelectionKind::Clipboard, "application/octet-stream") == big) << "wl-paste";
}

TEST_F(WaylandSelections, EmptyClipboardSnapshotRestoresToEmpty) {
  sh("wl-copy --clear");
  ASSERT_TRUE(wait_until([] { return listed_types().empty(); }));
  auto snap = control_.snapshot();
  EXPECT_EQ(snap->state, ClipboardSnapshotData::State::Empty);
  // Gives restore something to clear; on a clipboard still empty the test would pass even if
  // restore did nothing.
  copy_with_wl_copy("to be cleared", SelectionKind::Clipboard);
  ASSERT_TRUE(control_.restore(*snap).has_value());
  EXPECT_TRUE(wait_until([] { return status_of("timeout 3 wl-paste --list-types >/dev/null 2>&1") != 0; }))
      << "the clipboard still holds something";
}

TEST_F(WaylandSelections, HandOverKeepsTheTextAfterTheProcessLetGo) {
  {
    DataControl gone("", {});
    ASSERT_TRUE(gone.write_text("dies with its owner").has_value());
    // Shows the text was there while its owner lived, so the emptiness checked below means it was
    // lost, not that it never arrived.
    ASSERT_EQ(paste(SelectionKind::Clipboard), "dies with its owner");
  }
  EXPECT_TRUE(wait_until([] { return paste(SelectionKind::Clipboard).empty(); }))
      << "without a hand-over the clipboard ends with its owner";

  {
    DataControl leaving("", {});
    ASSERT_TRUE(leaving.write_text("kept by wl-copy").has_value());
    ASSERT_TRUE(leaving.write_text("kept primary", SelectionKind::Primary).has_value());
    leaving.hand_over();
  }
  // Read without waiting: the text must already be served by another process when the block ends.
  EXPECT_EQ(paste(SelectionKind::Clipboard), "kept by wl-copy");
  EXPECT_EQ(paste(SelectionKind::Primary), "kept primary");
}

TEST_F(WaylandSelections, HandOverOfARestoredSnapshotKeepsItsText) {
  ClipboardSnapshotData snap;
  snap.state = ClipboardSnapshotData::State::Saved;
  // The text comes second and under another name than the usual one, so hand_over has to choose by
  // type, not by position.
  snap.types = {{"image/png", "not text"}, {"UTF8_STRING", "the text part"}};
  {
    DataControl leaving("", {});
    ASSERT_TRUE(leaving.restore(snap).has_value());
    leaving.hand_over();
  }
  EXPECT_EQ(paste(SelectionKind::Clipboard), "the text part");
}

// An owner that stopped answering (a stopped process still holds the
// selection): each call costs at most its timeout, and a snapshot is
// unreadable rather than empty.
TEST_F(WaylandSelections, StoppedOwnerCostsAtMostTheTimeout) {
  // In the foreground wl-copy serves from the very process started here; otherwise the pid would
  // not be the owner's and the stop signal would miss it.
  wltest::Child owner({"wl-copy", "--foreground", "held by a stopped process"});
  ASSERT_GT(owner.pid(), 0);
  // The owner must hold the selection before it is stopped, or there would be nothing to time out
  // on.
  ASSERT_TRUE(wait_until([] { return paste(SelectionKind::Clipboard) == "held by a stopped process"; }));
  ::kill(owner.pid(), SIGSTOP);

  DataControl::Options options;
  options.read_timeout = 500ms;
  options.snapshot_budget = 3000ms;
  DataControl control("", options);
  const auto slack = 1500ms;  // a shared machine's scheduling, not the owner

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control.read_text(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, options.read_timeout + slack);

  start = std::chrono::steady_clock::now();
  auto snap = control.snapshot();
  // The limit is 500 + 1500 = 2000 ms, below the 3000 ms budget: the snapshot has to give up after
  // about one read timeout instead of using up its budget.
  EXPECT_LT(std::chrono::steady_clock::now() - start, options.read_timeout + slack);
  EXPECT_EQ(snap->state, ClipboardSnapshotData::State::Unreadable);

  // Restoring what could not be read leaves the clipboard alone.
  const std::uint64_t seen = control.changes(SelectionKind::Clipboard);
  // An unreadable snapshot counts as restored successfully; the unchanged count below proves that
  // nothing was set or cleared.
  EXPECT_TRUE(control.restore(*snap).has_value());
  EXPECT_FALSE(control.wait_for_change(SelectionKind::Clipboard, seen, 300ms));
}

}  // namespace
}  // namespace velto::wl
