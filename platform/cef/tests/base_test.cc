/*
 * Checks reference counting, string conversion and bound callbacks through the public CEF headers.
 * The counting tests watch an atomic counter that a destructor raises, so they can tell when an
 * object dies and that it dies once. The string tests compare exact code units and bytes,
 * malformed input included. The callback tests read a running sum or a call count to show that
 * bound arguments arrive and how long a bound object is held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_base.h"

namespace {

// Reports its destruction through a counter owned by the test, which must outlive every instance.
class Counted : public CefBaseRefCounted {
 public:
  explicit Counted(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(RefCountTest, LastReleaseDeletesOnceAcrossThreads) {
  std::atomic<int> deleted{0};
  CefRefPtr<Counted> p = new Counted(&deleted);
  EXPECT_TRUE(p->HasOneRef());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread's closure holds its own reference, and the loops add 8 x 10000 = 80000 acquire
    // and release pairs. A lost update would leave the count off one after the joins.
    threads.emplace_back([p] {
      for (int i = 0; i < 10000; ++i) CefRefPtr<Counted> copy = p;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(p->HasOneRef());
  // A second reference through the base type; when it turns out to be the last, releasing it must
  // still run the derived destructor.
  CefRefPtr<CefBaseRefCounted> base = p;
  EXPECT_FALSE(p->HasOneRef());
  EXPECT_TRUE(p->HasAtLeastOneRef());
  p = nullptr;
  EXPECT_EQ(deleted, 0);
  base.reset();
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, ReleaseReportsDeletionAndMovesKeepCount) {
  std::atomic<int> deleted{0};
  CefRefPtr<Counted> a = new Counted(&deleted);
  CefRefPtr<Counted> b = std::move(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(b->HasOneRef());
  b->AddRef();
  // The count goes from 2 back to 1, so Release answers false and `b` still owns the object.
  EXPECT_FALSE(b->Release());
  EXPECT_EQ(deleted, 0);
  // A new object starts with no references, so one AddRef and one Release delete it. `raw` dangles
  // afterwards.
  Counted* raw = new Counted(&deleted);
  raw->AddRef();
  EXPECT_TRUE(raw->Release());
  EXPECT_EQ(deleted, 1);
}

TEST(CefStringTest, ConvertsBetweenUtf8WideAndUtf16) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € U+1F600
  CefString s(utf8);
  // U+1F600 lies beyond 16 bits and takes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose
  // upper ten bits give 0xD83D and lower ten 0xDE00.
  EXPECT_EQ(s.ToString16(), (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(s.length(), 5u);  // UTF-16 units
  EXPECT_EQ(s.ToString(), utf8);
  // wchar_t is 32-bit here: one unit per code point.
  std::wstring wide = s.ToWString();
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(static_cast<std::uint32_t>(wide[3]), 0x1F600u);
  EXPECT_EQ(CefString(wide), s);
  EXPECT_EQ(CefString(L"x\u00e9"), CefString("x\xC3\xA9"));
  std::string back = s;
  EXPECT_EQ(back, utf8);
}

TEST(CefStringTest, InvalidInputBecomesReplacementCharacter) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                  // truncated sequence
      {"\xC3(", u"\uFFFD("},                  // bad continuation: next byte kept
      {"\xC0\xAF", u"\uFFFD"},                // overlong
      {"\xED\xA0\x80", u"\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},        // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(CefString(c.in).ToString16(), c.out) << c.in;
  // A high surrogate with no partner has no UTF-8 form, so it too turns into U+FFFD.
  CefString lone(std::u16string{u'a', 0xD800});
  EXPECT_EQ(lone.ToString(), "a\xEF\xBF\xBD");
  EXPECT_EQ(lone.ToWString(), std::wstring(L"a\uFFFD"));
}

TEST(CefStringTest, EmptyNullAndOrdering) {
  // The cast picks the C string constructor; a null pointer must give an empty string.
  EXPECT_TRUE(CefString(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(CefString().ToString().empty());
  EXPECT_LT(CefString("abc"), CefString("abd"));
  EXPECT_TRUE(CefString("abc") == "abc");
  EXPECT_FALSE(CefString("abc") == std::string("ab"));
}

struct Target : public CefBaseRefCounted {
  int sum = 0;
  void Add(int a, int b) { sum += a + b; }
  IMPLEMENT_REFCOUNTING(Target);
};

TEST(CallbackTest, BindOnceBindsObjectsAndMovesArguments) {
  CefRefPtr<Target> t = new Target;
  base::OnceClosure bound = base::BindOnce(&Target::Add, t, 2, 3);
  EXPECT_FALSE(t->HasOneRef());  // the closure holds a reference
  // Running a OnceClosure consumes it, which is why it is called on an rvalue and is null
  // afterwards.
  std::move(bound).Run();
  EXPECT_EQ(t->sum, 5);
  EXPECT_TRUE(bound.is_null());
  EXPECT_TRUE(t->HasOneRef());  // released once run

  // Unretained adds no reference, so `t` must outlive the callback. The bound 10 comes before the
  // 1 given to Run: 5 + 10 + 1 = 16.
  base::OnceCallback<void(int)> partial = base::BindOnce(&Target::Add, base::Unretained(t.get()), 10);
  std::move(partial).Run(1);
  EXPECT_EQ(t->sum, 16);

  auto owned = std::make_unique<int>(7);
  // A unique_ptr cannot be copied, so this compiles only if the argument is moved in and then out
  // again.
  base::OnceCallback<int()> take = base::BindOnce([](std::unique_ptr<int> p) { return *p; }, std::move(owned));
  EXPECT_EQ(std::move(take).Run(), 7);

  int calls = 0;
  base::RepeatingClosure again = base::BindRepeating([&calls] { ++calls; });
  again.Run();
  again.Run();
  EXPECT_EQ(calls, 2);
}

}  // namespace
