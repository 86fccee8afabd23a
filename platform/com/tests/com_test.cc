/*
 * Checks the COM runtime functions through their visible effects: reference counts, destruction,
 * text form and return codes. Probe is the shared helper: it exposes its count and sets a flag
 * when it is destroyed, so a test can follow ownership step by step. Each test builds its own
 * objects.
 */
#include <gtest/gtest.h>
#include <objbase.h>

#include <cwchar>
#include <set>
#include <string>
#include <thread>

#include "com/object.h"
#include "winrt/base.h"

namespace {

struct IProbe : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x11112222, 0x3333, 0x4444, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88)
  virtual int Value() = 0;

 protected:
  ~IProbe() = default;
};

// An object that aggregates the free-threaded marshaler, as the media source's objects do.
class Probe final : public IProbe {
 public:
  // The marshaler gets this as its outer object and does not count it; a counted reference would
  // form a cycle and the probe would never be destroyed.
  Probe() { CoCreateFreeThreadedMarshaler(this, marshaler_.put()); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IProbe::kIid) {
      *ppv = static_cast<IProbe*>(this);
      AddRef();
      return S_OK;
    }
    // The marshaler answers this itself, and the reference it adds lands on this probe's count.
    if (riid == IID_IMarshal) return marshaler_->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG c = --count;
    if (c == 0) {
      *destroyed = true;
      delete this;
    }
    return c;
  }
  int Value() override { return 7; }
  std::atomic<ULONG> count{1};
  bool* destroyed = nullptr;

 private:
  winrt::com_ptr<IUnknown> marshaler_;
};

TEST(Com, FreeThreadedMarshalerDelegatesToItsOuterObject) {
  bool destroyed = false;
  auto* probe = new Probe();
  probe->destroyed = &destroyed;
  // Adopts the creation reference without adding one, so the count stays 1.
  winrt::com_ptr<IProbe> p(probe, winrt::take_ownership_from_abi);
  winrt::com_ptr<IMarshal> marshal = p.try_as<IMarshal>();
  ASSERT_TRUE(marshal);
  EXPECT_EQ(probe->count, 2u) << "IMarshal keeps the outer object alive";
  // Goes from the marshaler back through the outer object's QueryInterface and raises the count to
  // 3.
  winrt::com_ptr<IProbe> back = marshal.try_as<IProbe>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Value(), 7);
  back = nullptr;
  // The count falls from 2 to 1, so only the IMarshal pointer now holds the probe.
  p = nullptr;
  EXPECT_FALSE(destroyed);
  marshal = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(Com, GuidsAreRandomAndPrintInRegistryForm) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    wchar_t text[39];
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    const std::wstring s(text);
    ASSERT_EQ(s.size(), 38u);
    EXPECT_EQ(s.front(), L'{');
    EXPECT_EQ(s[9], L'-');
    // Index 15 follows the brace, 8 digits, a hyphen, 4 digits and another hyphen, so it is the
    // first digit of Data3.
    EXPECT_EQ(s[15], L'4') << "version 4";
    for (wchar_t c : s) EXPECT_TRUE(c == L'{' || c == L'}' || c == L'-' || (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'));
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  // One short of the 39 needed, as there is no room for the terminator.
  wchar_t small[38];
  GUID g{};
  EXPECT_EQ(StringFromGUID2(g, small, 38), 0);
}

TEST(Com, PropVariantCopiesOwnTheirDataAndCountInterfaces) {
  bool destroyed = false;
  auto* probe = new Probe();
  probe->destroyed = &destroyed;
  PROPVARIANT a, b, c;
  PropVariantInit(&a);
  a.vt = VT_UNKNOWN;
  a.punkVal = probe;
  ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
  EXPECT_EQ(probe->count, 2u);
  PropVariantClear(&b);
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(probe->count, 1u);

  // Resets a without releasing, because the test keeps the creation reference and gives it up with
  // the final Release.
  PropVariantInit(&a);
  a.vt = VT_LPWSTR;
  a.pwszVal = SysAllocString(L"text");
  ASSERT_EQ(PropVariantCopy(&c, &a), S_OK);
  EXPECT_NE(c.pwszVal, a.pwszVal);
  EXPECT_EQ(std::wstring(c.pwszVal), L"text");
  // Clearing both would free the same block twice if the copy shared its text.
  PropVariantClear(&a);
  PropVariantClear(&c);
  probe->Release();
  EXPECT_TRUE(destroyed);
}

TEST(Com, ErrorInfoBelongsToTheThreadThatSetIt) {
  winrt::com_ptr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(L"broken");
  auto info = create.as<IErrorInfo>();
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  // Runs while this thread's slot is still filled, so S_FALSE shows that the slots are separate.
  std::thread([] {
    winrt::com_ptr<IErrorInfo> other;
    EXPECT_EQ(GetErrorInfo(0, other.put()), S_FALSE);
  }).join();
  winrt::com_ptr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.put()), S_OK);
  wchar_t* text = nullptr;
  got->GetDescription(&text);
  EXPECT_EQ(std::wstring(text), L"broken");
  SysFreeString(text);
  winrt::com_ptr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE) << "taken by the first GetErrorInfo";
}

}  // namespace
