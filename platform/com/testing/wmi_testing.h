// Test control of the WMI stand-in. Not for product code.
#pragma once

#include <optional>
#include <string>

namespace orvik::com::testing {

struct ComputerSystem {
  std::wstring manufacturer;
  std::wstring model;
};
// Win32_ComputerSystem answers these texts while set.
void SetComputerSystem(std::optional<ComputerSystem> system);

}  // namespace orvik::com::testing
