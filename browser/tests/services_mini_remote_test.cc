/*
 * Feeds property changes, speaker notes and open requests into a MiniRemoteHandler and compares
 * the scripts it hands out. A recording subclass stands in for the two ways out, one to the main
 * application and one to the remote, and the tests read back what it stored. Much of the checking
 * is about quoting: text that arrives as data has to leave inside a string literal or as JSON, so
 * that it cannot run as script.
 */
#include "browser/mini_remote_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services_test_support.h"

namespace orvik {
namespace {

// Records what would go to the main application and to the remote.
class RecordingRemote : public MiniRemoteHandler {
 public:
  bool ExecuteInMainApp(const std::string& script) override {
    main.push_back(script);
    return true;
  }
  bool SendToRemote(const std::string& script) override {
    // Refusing before the push keeps undelivered scripts out of `remote`, so its size counts
    // deliveries only.
    if (!remote_present) return false;
    remote.push_back(script);
    return true;
  }
  bool remote_present = true;
  std::vector<std::string> main, remote;
};

TEST(MiniRemoteTest, PropertyChangesMergeIntoTheMirror) {
  RecordingRemote handler;
  auto text = CefValue::Create();
  text->SetString("slide 1");
  EXPECT_TRUE(handler.OnMainPropertyChanged("title", text));
  EXPECT_EQ(R"x(updateProperty('{"title":"slide 1"}');)x", handler.remote.back());
  auto number = CefValue::Create();
  number->SetInt(3);
  EXPECT_TRUE(handler.OnMainPropertyChanged("index", number));
  text->SetString("it's');alert(1);//\n");
  EXPECT_TRUE(handler.OnMainPropertyChanged("title", text));
  // The whole mirror is sent on each change, here with both keys. Two layers of escaping show:
  // JSON turns the newline into \n, then the single-quoted script literal doubles that backslash
  // and escapes each apostrophe, so the text cannot close the literal early.
  EXPECT_EQ(R"x(updateProperty('{"index":3,"title":"it\'s\');alert(1);//\\n"}');)x", handler.remote.back());

  // Values that cannot be mirrored change nothing; a missing remote gives false but keeps the value.
  const std::size_t sent = handler.remote.size();
  auto null_value = CefValue::Create();
  null_value->SetNull();
  // Refused in turn are a null value, an empty key and a null pointer.
  EXPECT_FALSE(handler.OnMainPropertyChanged("title", null_value));
  EXPECT_FALSE(handler.OnMainPropertyChanged("", number));
  EXPECT_FALSE(handler.OnMainPropertyChanged("title", nullptr));
  EXPECT_EQ(sent, handler.remote.size());
  handler.remote_present = false;
  auto flag = CefValue::Create();
  flag->SetBool(true);
  EXPECT_FALSE(handler.OnMainPropertyChanged("notes", flag));
  EXPECT_EQ(true, handler.mirror()["notes"]);
}

TEST(MiniRemoteTest, SpeakerNotesAndAnswers) {
  RecordingRemote handler;
  handler.GetSpeakerNotes("7");
  ASSERT_EQ(1u, handler.main.size());
  // The slide id goes in as a string literal, and the result returns through a callback named
  // after the request, the same name OnNativeResponse is given below.
  EXPECT_NE(std::string::npos, handler.main[0].find(R"x(return VuroveRudizu.getSpeakerNotes("7");)x"));
  EXPECT_NE(std::string::npos, handler.main[0].find(R"x(window.orvik_nativeCallback("getSpeakerNotes", JSON.stringify()x"));
  handler.SetSpeakerNotes("7\"", R"("new notes")");
  EXPECT_NE(std::string::npos, handler.main[1].find(R"x(VuroveRudizu.setSpeakerNotes("7\"" , "new notes"))x"));
  handler.SetSpeakerNotes("7", "alert(1)");
  EXPECT_NE(std::string::npos, handler.main[2].find(R"x(VuroveRudizu.setSpeakerNotes("7" , "alert(1)"))x"));

  // The notes come written as a string literal; the page is given its value, never the quotes.
  const struct {
    std::string notes;
    std::string literal;
  } notes[] = {
      {"'single quoted'", R"("single quoted")"},
      {R"('it\'s "both"')", R"("it's \"both\"")"},
      {R"("json \u00e9 \"q\"")", "\"json \u00e9 \\\"q\\\"\""},
      {R"('line\nbreak\ttab \x41\u{1F600}\uD83D\uDE00')", "\"line\\nbreak\\x09tab A\U0001F600\U0001F600\""},
      {"''", R"("")"},
      // Not one literal: plain text, quotes and all.
      {"'a' + 'b'", R"("'a' + 'b'")"},
      {"'unterminated", R"("'unterminated")"},
      {"'bad \\x4'", R"("'bad \\x4'")"},
      {"plain", R"("plain")"},
  };
  for (const auto& c : notes) {
    handler.SetSpeakerNotes("9", c.notes);
    EXPECT_NE(std::string::npos, handler.main.back().find("VuroveRudizu.setSpeakerNotes(\"9\" , " + c.literal + ")"))
        << c.notes << " -> " << handler.main.back();
  }

  handler.OnNativeResponse("getSpeakerNotes", R"({"notes":"x"})");
  EXPECT_EQ(R"x(onNativeResponse("getSpeakerNotes" , {"notes":"x"});)x", handler.remote.back());
  // An answer that does not parse as JSON is replaced by null, because it is placed in the script
  // unquoted.
  handler.OnNativeResponse("id", "alert(1)");
  EXPECT_EQ(R"x(onNativeResponse("id" , null);)x", handler.remote.back());
  handler.SetState(0, true);
  handler.SetState(14, true);
  EXPECT_EQ("setState(14,1); ", handler.remote.back());
}

TEST(MiniRemoteTest, OpenWithTheWebApplicationsOwnRemote) {
  orvik::testing::FakeMainContext context;
  auto handler = std::make_shared<RecordingRemote>();
  context.mini_remote = handler;
  context.features = {"web_mini_remote"};
  handler->OpenRemote();
  // With the web_mini_remote feature set, opening is one script to the page. Once the feature is
  // cleared the count stays at 1.
  EXPECT_EQ(std::vector<std::string>{"gApp.openMiniRemoteWindow();"}, handler->main);
  // Without a main window nothing is launched.
  context.features.clear();
  handler->OpenRemote();
  EXPECT_EQ(1u, handler->main.size());
  handler->OnRemoteClosed();
  EXPECT_FALSE(handler->IsRemoteOpen());
  EXPECT_EQ(-1, handler->GetBrowserId());
}

}  // namespace
}  // namespace orvik
