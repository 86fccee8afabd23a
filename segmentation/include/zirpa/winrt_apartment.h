#pragma once

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"

namespace zirpa {

// The calling thread's Windows Runtime apartment: 0 single-threaded, 1 multi-threaded; any other
// type throws std::runtime_error "Unknown winrt apartment type".
ZIRPA_EXPORT void WinRTInitApartment(zirpa_winrt_apartment_type type);
ZIRPA_EXPORT void WinRTUninitApartment();

// Initialises the apartment for its lifetime; the destructor never throws.
class ZIRPA_EXPORT WinRTApartment {
 public:
  explicit WinRTApartment(zirpa_winrt_apartment_type type);
  ~WinRTApartment();
  WinRTApartment(const WinRTApartment&) = delete;
  WinRTApartment& operator=(const WinRTApartment&) = delete;
};

}  // namespace zirpa
