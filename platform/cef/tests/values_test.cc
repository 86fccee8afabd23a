/*
 * Checks how dictionaries, lists, binaries and generic values read, copy and share data, and how
 * process messages carry them. Every test builds its own small tree, so no state passes between
 * tests. Storing a container either shares it or copies it; the tests tell which by changing one
 * side and reading the other. The last test puts such a tree into a message's argument list, where
 * copying also decides whether the result can be written.
 */
#include <gtest/gtest.h>

#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "src/values_impl.h"

namespace {

TEST(ValuesTest, MismatchedAndMissingReadsAreEmpty) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("s", "text");
  d->SetInt("i", 7);
  d->SetBool("b", true);
  d->SetDouble("d", 2.5);
  d->SetNull("n");

  // A missing key and a stored null stay distinct: the first has the invalid type, the second the
  // null type.
  EXPECT_EQ(d->GetType("missing"), VTYPE_INVALID);
  EXPECT_EQ(d->GetType("n"), VTYPE_NULL);
  EXPECT_FALSE(d->GetBool("s"));
  // The type must match, so the integer 7 does not count as true.
  EXPECT_FALSE(d->GetBool("i"));
  EXPECT_EQ(d->GetInt("s"), 0);
  EXPECT_EQ(d->GetInt("d"), 0);   // a double does not read as an integer
  EXPECT_EQ(d->GetDouble("i"), 7.0);  // an integer reads as a double, as in the browser
  EXPECT_EQ(d->GetDouble("s"), 0.0);
  EXPECT_TRUE(d->GetString("i").empty());
  EXPECT_EQ(d->GetDictionary("s"), nullptr);
  EXPECT_EQ(d->GetList("missing"), nullptr);
  EXPECT_EQ(d->GetBinary("b"), nullptr);
  EXPECT_EQ(d->GetValue("missing"), nullptr);
  EXPECT_EQ(d->GetString("s"), "text");

  CefRefPtr<CefListValue> l = CefListValue::Create();
  EXPECT_EQ(l->GetType(3), VTYPE_INVALID);
  EXPECT_FALSE(l->GetBool(3));
  EXPECT_TRUE(l->SetInt(2, 5));  // grows; the gap is null
  EXPECT_EQ(l->GetSize(), 3u);
  EXPECT_EQ(l->GetType(0), VTYPE_NULL);
  EXPECT_EQ(l->GetInt(2), 5);
  EXPECT_TRUE(l->SetSize(5));
  EXPECT_EQ(l->GetType(4), VTYPE_NULL);
  // Shrinking drops the entries past the end. Index 2 held 5 and now reads as invalid, not as null
  // the way a gap does.
  EXPECT_TRUE(l->SetSize(1));
  EXPECT_EQ(l->GetType(2), VTYPE_INVALID);

  CefRefPtr<CefValue> v = CefValue::Create();
  EXPECT_EQ(v->GetType(), VTYPE_NULL);
  v->SetString("x");
  EXPECT_EQ(v->GetInt(), 0);
  EXPECT_EQ(v->GetDictionary(), nullptr);
}

TEST(ValuesTest, KeysAreSortedByCodePoint) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  // The last two keys are a three-byte and a four-byte UTF-8 sequence. The lead byte EF puts the
  // first at U+F000 or above, while the second lies beyond U+FFFF and needs surrogates in UTF-16.
  // Comparing 16-bit units would therefore put the four-byte key first; comparing code points puts
  // it last.
  for (const char* k : {"b", "a", "B", "\xEF\xBD\x81", "\xF0\x9F\x98\x80", "ab"}) d->SetBool(k, true);
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  std::vector<std::string> got;
  for (auto& k : keys) got.push_back(k.ToString());
  EXPECT_EQ(got, (std::vector<std::string>{"B", "a", "ab", "b", "\xEF\xBD\x81", "\xF0\x9F\x98\x80"}));
  EXPECT_TRUE(d->Remove("a"));
  EXPECT_FALSE(d->Remove("a"));
  EXPECT_EQ(d->GetSize(), 5u);
}

TEST(ValuesTest, CopyIsDeepAndGettersReferenceStoredData) {
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetInt("n", 1);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  unsigned char bytes[] = {1, 2, 3};
  list->SetBinary(0, CefBinaryValue::Create(bytes, sizeof bytes));
  // The dictionary has no owner yet, so the list takes it over, and the caller's handle then
  // reports it as owned.
  list->SetDictionary(1, inner);
  EXPECT_TRUE(inner->IsOwned());

  // A getter returns the stored dictionary: changes show in the list.
  list->GetDictionary(1)->SetInt("n", 2);
  EXPECT_EQ(list->GetDictionary(1)->GetInt("n"), 2);

  CefRefPtr<CefListValue> copy = list->Copy();
  EXPECT_TRUE(copy->IsEqual(list));
  copy->GetDictionary(1)->SetInt("n", 3);
  EXPECT_EQ(list->GetDictionary(1)->GetInt("n"), 2);
  EXPECT_FALSE(copy->IsEqual(list));
  // IsSame asks whether two handles share the same data, IsEqual whether the contents match; a
  // deep copy passes only the second.
  EXPECT_FALSE(copy->GetBinary(0)->IsSame(list->GetBinary(0)));
  EXPECT_TRUE(copy->GetBinary(0)->IsEqual(list->GetBinary(0)));

  // A dictionary already held by the list is copied when stored elsewhere.
  CefRefPtr<CefDictionaryValue> other = CefDictionaryValue::Create();
  other->SetDictionary("again", list->GetDictionary(1));
  other->GetDictionary("again")->SetInt("n", 9);
  EXPECT_EQ(list->GetDictionary(1)->GetInt("n"), 2);

  unsigned char out[8] = {};
  // The last argument is an offset: from 1, two of the three bytes remain and the first one copied
  // is 2. An offset equal to the size copies nothing.
  EXPECT_EQ(list->GetBinary(0)->GetData(out, sizeof out, 1), 2u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(list->GetBinary(0)->GetData(out, sizeof out, 3), 0u);
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 4), nullptr);
}

TEST(ValuesTest, CopyCanLeaveOutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetDictionary("empty", CefDictionaryValue::Create());
  d->SetList("none", CefListValue::Create());
  d->SetInt("kept", 1);
  EXPECT_EQ(d->Copy(false)->GetSize(), 3u);
  // Only the integer survives, because both containers are empty.
  EXPECT_EQ(d->Copy(true)->GetSize(), 1u);
}

TEST(ValuesTest, SetValueCopiesSimpleDataAndReferencesContainers) {
  CefRefPtr<CefValue> simple = CefValue::Create();
  simple->SetInt(4);
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetValue("a", simple);
  simple->SetInt(5);
  EXPECT_EQ(d->GetInt("a"), 4);

  CefRefPtr<CefValue> holder = CefValue::Create();
  holder->SetList(CefListValue::Create());
  d->SetValue("l", holder);
  // The holder and the dictionary still share one list, so this write shows through both.
  holder->GetList()->SetBool(0, true);
  EXPECT_TRUE(d->GetList("l")->GetBool(0));

  // A value taken from a dictionary refers to the stored entry.
  d->GetValue("a")->SetString("changed");
  EXPECT_EQ(d->GetString("a"), "changed");
}

TEST(ValuesTest, StoringAContainerInsideItselfCopiesIt) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  // Holding itself by reference would make a cycle of references. The copy is taken before index 1
  // exists, so it has one entry.
  EXPECT_TRUE(list->SetList(1, list));  // a copy of the list as it was
  EXPECT_EQ(list->GetList(1)->GetSize(), 1u);
  EXPECT_FALSE(list->GetList(1)->IsSame(list));

  CefRefPtr<CefDictionaryValue> outer = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  outer->SetDictionary("inner", inner);
  CefRefPtr<CefValue> holder = CefValue::Create();
  holder->SetDictionary(CefDictionaryValue::Create());
  holder->GetDictionary()->SetInt("x", 1);
  inner->SetValue("holder", holder);
  // Storing the outer dictionary below itself is a copy, so the tree stays finite.
  EXPECT_TRUE(outer->GetDictionary("inner")->GetDictionary("holder")->SetDictionary("loop", outer));
  // Copying and comparing walk the whole tree, which would have no end if it contained itself.
  EXPECT_TRUE(outer->Copy(false)->IsEqual(outer));
  CefRefPtr<CefValue> v = CefValue::Create();
  CefRefPtr<CefListValue> l = CefListValue::Create();
  v->SetList(l);
  // Here the list comes wrapped in a value that refers to it, and self-storage is still noticed.
  // The copy is of the empty list, hence size 0.
  EXPECT_TRUE(l->SetValue(0, v));
  EXPECT_EQ(l->GetList(0)->GetSize(), 0u);
}

TEST(ProcessMessageTest, CopyIsDeepAndDeliveredMessagesAreReadOnly) {
  CefRefPtr<CefProcessMessage> msg = CefProcessMessage::Create("report");
  ASSERT_TRUE(msg);
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("k", "v");
  msg->GetArgumentList()->SetDictionary(0, d);
  msg->GetArgumentList()->SetString(1, "two");

  CefRefPtr<CefProcessMessage> copy = msg->Copy();
  EXPECT_EQ(copy->GetName(), "report");
  EXPECT_TRUE(copy->GetArgumentList()->IsEqual(msg->GetArgumentList()));
  copy->GetArgumentList()->GetDictionary(0)->SetString("k", "changed");
  EXPECT_EQ(msg->GetArgumentList()->GetDictionary(0)->GetString("k"), "v");
  EXPECT_FALSE(copy->IsReadOnly());

  CefRefPtr<CefProcessMessage> delivered = cef_internal::CopyForDelivery(msg);
  EXPECT_TRUE(delivered->IsReadOnly());
  EXPECT_FALSE(delivered->GetArgumentList()->SetInt(2, 1));
  // Read-only reaches nested containers too, not just the top argument list.
  EXPECT_FALSE(delivered->GetArgumentList()->GetDictionary(0)->SetInt("x", 1));
  // A copy of a delivered message can be written again, and the message that was sent stays
  // writable.
  EXPECT_TRUE(delivered->Copy()->GetArgumentList()->SetInt(2, 1));
  EXPECT_TRUE(msg->GetArgumentList()->SetInt(2, 1));
  EXPECT_EQ(CefProcessMessage::Create(""), nullptr);
}

}  // namespace
