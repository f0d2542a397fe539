// Versions, release dates and manifests as the update server publishes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/updater/manifest.hpp"
#include "app/updater/rfc3339.hpp"
#include "app/updater/semver.hpp"

namespace velto::updater {
namespace {

// Reduces the comparison to -1, 0 or 1, so that the table can hold plain integers.
int order(const std::string& a, const std::string& b) {
  const auto x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  const auto c = compare(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The rows cover what comparing text would get wrong: 0.2.10 is above 0.2.9 and beta.2 below
// beta.11, because numeric parts compare as numbers. A pre-release sorts below its release, a
// longer pre-release above its own prefix, a numeric part below a word, and build metadata does
// not count.
TEST(SemVer, ComparesByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"0.2.2", "0.2.2", 0},
      {"0.3.0", "0.2.2", 1},
      {"0.2.10", "0.2.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.3.0", "0.3.0", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0.0", "1.0.0-rc.1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Besides missing and surplus parts, this covers leading zeros, empty identifiers after "-", "+"
// or between dots, and a number too large for 64 bits, which must be refused and not wrap round.
TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                           "-1.2.3", "1.2.99999999999999999999999"})
    EXPECT_FALSE(parse_semver(text)) << text;
  // The leading v is accepted but not kept, whereas pre-release and build metadata survive the
  // round trip.
  EXPECT_EQ(parse_semver("v1.2.3-rc.1+x")->to_string(), "1.2.3-rc.1+x");
}

// Four rows name the same instant: 11:30 at +01:00 and 05:00 at -05:30 are both 10:30 UTC, and the
// fraction .123 is dropped. The leap second 23:59:60 counts as the next midnight, 1483228800.
TEST(Rfc3339, ParsesValidDateTimes) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T10:30:00Z", 1797417000},
      {"2026-12-16t10:30:00.123z", 1797417000},
      {"2026-12-16 11:30:00+01:00", 1797417000},
      {"2026-12-16T05:00:00-05:30", 1797417000},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2016-12-31T23:59:60Z", 1483228800},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.seconds) << c.text;
  }
}

// Days are checked against month and year: 29 February fails for 2025 though it passes for 2024
// above. A time without an offset is refused because it names no definite instant, and an offset
// needs its colon.
TEST(Rfc3339, RefusesInvalidDateTimes) {
  for (const char* text :
       {"", "yesterday", "2026-12-16", "2026-12-16T10:30:00", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T10:60:00Z", "2026-12-16T10:30:00.Z",
        "2026-12-16T10:30:00+0100", "2026-12-16T10:30:00Z trailing", "2026/12/16T10:30:00Z", "2026-12-16X10:30:00Z"})
    EXPECT_FALSE(parse_rfc3339(text)) << text;
}

// In order of preference: the first key that has an entry in the manifest wins.
const std::vector<std::string> kKeys = {"linux-x86_64-tarball", "linux-x86_64"};

TEST(Manifest, ReadsBothFormsAndPrefersTheThreePartKey) {
  // The two-part key comes first in the JSON, so choosing the tarball entry shows that the order
  // of kKeys decides, not the order in the manifest.
  const auto both = parse_manifest(R"({"version":"v0.3.0","notes":"n","pub_date":"2026-12-16T10:30:00Z",
      "platforms":{"linux-x86_64":{"url":"http://two","signature":"s2"},
                   "linux-x86_64-tarball":{"url":"http://three","signature":"s3"},
                   "darwin-aarch64":{"url":"http://mac","signature":"sm"}}})",
                                   kKeys);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->version.to_string(), "0.3.0");
  EXPECT_EQ(both->url, "http://three");
  EXPECT_EQ(both->signature, "s3");
  EXPECT_EQ(both->platform_key, "linux-x86_64-tarball");
  EXPECT_EQ(both->notes, "n");

  // Without the preferred key the next one is used, and platform_key reports which entry was
  // taken. Notes and date may be left out.
  const auto two = parse_manifest(
      R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"http://two","signature":"s2"}}})", kKeys);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->url, "http://two");
  EXPECT_EQ(two->platform_key, "linux-x86_64");

  // The flat form has no platforms object, so the platform key stays empty.
  const auto single = parse_manifest(R"({"version":"0.3.0","url":"http://one","signature":"s1"})", kKeys);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->url, "http://one");
  EXPECT_EQ(single->platform_key, "");
  EXPECT_FALSE(single->pub_date);
}

TEST(Manifest, RefusesBadManifestsWithAClearReason) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Optional fields may be absent but not malformed: "notes" as an object or "pub_date" as a
  // number fails the whole manifest. When no platform matches, the error lists all the keys tried,
  // in order. The last row nests 10000 arrays, which must hit the limit of 32 levels instead of
  // using up the stack.
  const Case cases[] = {
      {R"({"version":"0.3.0","notes":"x"})", "neither \"platforms\" nor \"url\" is present"},
      {R"({"version":"0.3.0","url":"u","signature":"s","pub_date":"tomorrow"})", "\"pub_date\": Invalid RFC 3339"},
      {R"({"version":"0.3.0","url":"u","signature":"s","pub_date":20261216})", "\"pub_date\" is not a string"},
      {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "no platform entry for linux-x86_64-tarball, linux-x86_64"},
      {R"({"url":"u","signature":"s"})", "the manifest has no \"version\""},
      {R"({"version":3,"url":"u","signature":"s"})", "the manifest's \"version\" is not a string"},
      {R"({"version":"three","url":"u","signature":"s"})", "Invalid version \"three\""},
      {R"({"version":"0.3.0","url":"u"})", "the manifest has no \"signature\""},
      {R"({"version":"0.3.0","url":["u"],"signature":"s"})", "the manifest's \"url\" is not a string"},
      {R"({"version":"0.3.0","url":"","signature":"s"})", "the manifest's \"url\" is empty"},
      {R"({"version":"0.3.0","notes":{},"url":"u","signature":"s"})", "\"notes\" is not a string"},
      {R"({"version":"0.3.0","platforms":[]})", "\"platforms\" is not an object"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":"http://x"}})",
       "the platform entry \"linux-x86_64\" is not an object"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u","signature":7}}})",
       "the platform entry \"linux-x86_64\"'s \"signature\" is not a string"},
      {R"(["version","0.3.0"])", "not a JSON object"},
      {R"({"version":"0.3.0",)", "parse error"},
      {std::string(10000, '[') + std::string(10000, ']'), "nested deeper than 32 levels"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_manifest(c.body, kKeys);
    // Prints only the start of the body, since the deeply nested one is 20000 characters long.
    ASSERT_FALSE(parsed) << c.body.substr(0, 80);
    EXPECT_TRUE(parsed.error().starts_with("Invalid update manifest: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace velto::updater
