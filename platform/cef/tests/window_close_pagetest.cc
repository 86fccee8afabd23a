/*
 * Loads a page whose child frame and top document both call window.close, and checks through the
 * shared event log that one close runs, in order, and leaves the browser invalid. The test waits
 * for the last event, BeforeClose, before it reads the others.
 */
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "testing/loopback_http_server.h"

namespace page_test {
namespace {

using orvik::testing::LoopbackHttpServer;

TEST_F(PageTest, WindowCloseOfTheTopDocumentClosesTheBrowser) {
  LoopbackHttpServer server;
  server.Serve("/frame", {200, "text/html", "<script>window.close();</script>", {}});
  server.Serve("/top", {200, "text/html",
                        "<iframe src=\"/frame\"></iframe>"
                        "<script>addEventListener('load', () => setTimeout(() => window.close(), 20));</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/top"));
  const std::string id = std::to_string(browser->GetIdentifier());
  // The child frame's call is ignored; the top document's goes the usual DoClose way.
  ASSERT_TRUE(Log().WaitFor("B:BeforeClose " + id));
  auto events = Log().Matching("B:");
  auto find = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  // An event missing from the list gets the index one past its end, so a missing DoClose fails
  // this comparison too.
  EXPECT_LT(find("B:DoClose " + id), find("B:BeforeClose " + id));
  EXPECT_EQ(Log().Count("B:DoClose " + id), 1);
  EXPECT_FALSE(browser->IsValid());
}

}  // namespace
}  // namespace page_test
