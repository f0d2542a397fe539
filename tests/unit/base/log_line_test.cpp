#include "base/log_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

// A sign-in link or page address in the logs: what it carries after its path
// (a code, a token) never reaches the line, only how long it was.
TEST(LogLine, AnAddressIsLoggedWithoutItsQueryOrFragment) {
  struct Case {
    const char* name;
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"a deep link's code", "com.tryvelto.velto://callback?code=abc",
       "com.tryvelto.velto://callback (a query of 8 bytes left out)"},
      {"a token in the fragment", "https://example.com/p#access_token=xyz&type=bearer",
       "https://example.com/p (a fragment of 28 bytes left out)"},
      {"a query before a fragment: cut at the first", "http://127.0.0.1:5/a?b=1#c",
       "http://127.0.0.1:5/a (a query of 5 bytes left out)"},
      {"an empty query", "https://example.com/?", "https://example.com/ (a query of 0 bytes left out)"},
      {"nothing to leave out", "https://example.com/docs/page", "https://example.com/docs/page"},
      {"no address", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(address_for_log(c.url), c.logged);
  }
}

}  // namespace
}  // namespace velto
