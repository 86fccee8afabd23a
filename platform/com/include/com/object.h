// Helper for the stand-ins' own COM objects: reference counting and QueryInterface over a list of
// interfaces (each answering for its base interfaces as well).
#pragma once

#include <atomic>
#include <new>

#include "unknwn.h"

namespace orvik::com {

template <class Derived, class... Interfaces>
class Implements : public Interfaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(Find<Interfaces>(riid, ppv) || ...)) {
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
      } else {
        return E_NOINTERFACE;
      }
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++ref_count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG count = --ref_count_;
    if (count == 0) static_cast<Derived*>(this)->FinalRelease();
    return count;
  }

 protected:
  Implements() = default;
  // Called when the count reaches zero; objects that recycle themselves override it.
  void FinalRelease() { delete static_cast<Derived*>(this); }
  std::atomic<ULONG> ref_count_{1};

 private:
  template <class... T>
  struct First;
  template <class T, class... Rest>
  struct First<T, Rest...> {
    using type = T;
  };
  using FirstInterface = typename First<Interfaces...>::type;

  template <class I>
  bool Find(REFIID riid, void** ppv) {
    if (!IidMatches<I>(riid)) return false;
    *ppv = static_cast<I*>(this);
    return true;
  }
};

// Makes a new object with one reference; null when memory runs out.
template <class T, class... Args>
T* MakeObject(Args&&... args) {
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

}  // namespace orvik::com
