// Interface identifiers: every interface carries its IID as `kIid` and names its base interface,
// so that `orvik::com::uuidof<I>()`, `IID_PPV_ARGS` and QueryInterface helpers find them.
#pragma once

#include <type_traits>

#include "win/types.h"

#define ORVIK_COM_GUID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  GUID { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

// Inside an interface derived from `base`.
#define ORVIK_COM_IID(base, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  using BaseInterface = base;                                         \
  static constexpr GUID kIid = ORVIK_COM_GUID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);

// Inside IUnknown.
#define ORVIK_COM_ROOT_IID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  using BaseInterface = void;                                        \
  static constexpr GUID kIid = ORVIK_COM_GUID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);

namespace orvik::com {

template <class I>
constexpr const GUID& uuidof() {
  return std::remove_cv_t<I>::kIid;
}

// True when `iid` names I or one of its base interfaces.
template <class I>
constexpr bool IidMatches(REFIID iid) {
  if (iid == I::kIid) return true;
  if constexpr (!std::is_void_v<typename I::BaseInterface>) {
    return IidMatches<typename I::BaseInterface>(iid);
  } else {
    return false;
  }
}

template <class T>
void** PpvArgsHelper(T** pp) {
  return reinterpret_cast<void**>(pp);
}

}  // namespace orvik::com

#define IID_PPV_ARGS(pp) \
  ::orvik::com::uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), \
      ::orvik::com::PpvArgsHelper(pp)
