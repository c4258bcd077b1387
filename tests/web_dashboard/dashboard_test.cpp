/*
 * Checks dashboard_url against tables of stored API roots: a valid HTTPS root maps to the account
 * page at its scheme, host and port, and an unsuitable one yields the kNoValidServer error.
 */
#include "web_dashboard/dashboard.h"

#include <gtest/gtest.h>

namespace tidewell::web_dashboard {
namespace {

TEST(DashboardUrl, IsTheAccountPageAtTheStoredSchemeHostAndPort) {
  struct Case {
    const char* api_root;
    const char* address;
  };
  // These cases show the default port 443 dropped, the path and trailing slashes discarded,
  // surrounding spaces trimmed, the host lowercased and an IPv6 literal kept in brackets.
  const Case cases[] = {
      {"https://h.test:8443/api/", "https://h.test:8443/account.html#computers"},
      {"https://h.test:443/", "https://h.test/account.html#computers"},
      {"https://h.test", "https://h.test/account.html#computers"},
      {" https://H.Test/a/b/// ", "https://h.test/account.html#computers"},
      {"https://[::1]:9000/x", "https://[::1]:9000/account.html#computers"},
  };
  for (const Case& c : cases) {
    auto address = dashboard_url(c.api_root);
    ASSERT_TRUE(address) << c.api_root;
    EXPECT_EQ(*address, c.address) << c.api_root;
  }
}

TEST(DashboardUrl, RefusesAStoredAddressThatIsNoValidServer) {
  // Each of these is refused: an empty string, plain http, user info, a query, a fragment, and
  // text that is no URL.
  for (const char* api_root :
       {"", "http://h", "https://user@h", "https://h/?q=1", "https://h/#x", "not a url"}) {
    auto address = dashboard_url(api_root);
    ASSERT_FALSE(address) << api_root;
    EXPECT_EQ(address.error(), kNoValidServer) << api_root;
  }
}

}  // namespace
}  // namespace tidewell::web_dashboard
