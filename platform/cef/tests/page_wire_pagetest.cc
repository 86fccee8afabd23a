// The byte form of page messages: what a renderer in its own process would receive.
#include <gtest/gtest.h>

#include <cstring>

#include "page_wire.h"

namespace {

// Collects values that an encoder easily loses: an embedded zero byte, a negative number, an empty
// script after a filled one, and nested containers holding null and binary data.
cef_page::PageMessage Sample() {
  cef_page::PageMessage m;
  m.type = cef_page::PageMessage::Type::kProcessMessage;
  m.browser_id = 7;
  m.frame_id = "7-2";
  m.url = "http://orvik-client/x";
  // The length is given because a plain literal would stop at the zero byte: 3 + 1 + 6 = 10
  // characters.
  m.text = std::string("nul\0inside", 10);
  m.line = -3;
  m.flag = true;
  m.scripts = {{"let a = 1;", "u1", 2}, {"", "", 0}};
  m.message = CefProcessMessage::Create("reportAppCapabilities");
  CefRefPtr<CefListValue> args = m.message->GetArgumentList();
  args->SetInt(0, 42);
  args->SetDouble(1, 0.5);
  args->SetString(2, "t\u00e9xt");
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetBool("isFloating", true);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBinary(1, CefBinaryValue::Create("\x01\x02", 2));
  inner->SetList("l", list);
  args->SetDictionary(3, inner);
  m.dictionary = CefDictionaryValue::Create();
  // After SetDictionary above, `inner` belongs to the message's arguments, so this field gets its
  // own copy. False keeps empty children in it.
  m.dictionary->SetDictionary("appWindows", inner->Copy(false));
  return m;
}

TEST(PageWireTest, MessagesRoundTrip) {
  cef_page::PageMessage m = Sample();
  std::string bytes = cef_page::EncodePageMessage(m);
  cef_page::PageMessage back;
  ASSERT_TRUE(cef_page::DecodePageMessage(bytes, &back));
  EXPECT_EQ(back.type, m.type);
  EXPECT_EQ(back.browser_id, 7);
  EXPECT_EQ(back.frame_id, "7-2");
  EXPECT_EQ(back.text, m.text);
  EXPECT_EQ(back.line, -3);
  EXPECT_TRUE(back.flag);
  ASSERT_EQ(back.scripts.size(), 2u);
  EXPECT_EQ(back.scripts[0].code, "let a = 1;");
  ASSERT_TRUE(back.message);
  EXPECT_EQ(back.message->GetName().ToString(), "reportAppCapabilities");
  EXPECT_TRUE(back.message->GetArgumentList()->IsEqual(m.message->GetArgumentList()));
  EXPECT_TRUE(back.dictionary->IsEqual(m.dictionary));
  // Encoding the decoded message again also covers encoded fields without a check above, such as
  // the url and the second script.
  EXPECT_EQ(cef_page::EncodePageMessage(back), bytes);
}

TEST(PageWireTest, TruncatedOrForgedRecordsAreRefused) {
  std::string bytes = cef_page::EncodePageMessage(Sample());
  cef_page::PageMessage out;
  // Runs from the empty string to one byte short of the full record, so every cut must be noticed.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(cef_page::DecodePageMessage(bytes.substr(0, n), &out)) << "prefix " << n;
  // A surplus byte is refused as well: a record has to be used up exactly.
  EXPECT_FALSE(cef_page::DecodePageMessage(bytes + "x", &out));
  std::string bad_type = bytes;
  bad_type[0] = 99;
  EXPECT_FALSE(cef_page::DecodePageMessage(bad_type, &out));
  std::string huge_length = bytes;
  // The offset depends on the fields before the length; if their size or order changes, it must
  // move too.
  std::memset(&huge_length[5], 0xFF, 4);  // the frame id's length
  EXPECT_FALSE(cef_page::DecodePageMessage(huge_length, &out));
  // A list nested far too deep.
  cef_page::PageMessage m;
  m.dictionary = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> l = CefListValue::Create();
  CefRefPtr<CefListValue> top = l;
  // Each round stores a new list in the current one and steps into it, while `top` keeps the
  // outermost. The result is 301 lists inside each other.
  for (int i = 0; i < 300; ++i) {
    CefRefPtr<CefListValue> next = CefListValue::Create();
    l->SetList(0, next);
    l = next;
  }
  m.dictionary->SetList("deep", top);
  EXPECT_FALSE(cef_page::DecodePageMessage(cef_page::EncodePageMessage(m), &out));
}

}  // namespace
