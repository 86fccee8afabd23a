#pragma once

namespace zirpa {

// Chooses the engine of the run-time decision engine: 0 combined, 1 NN-only.
class RuntimeEngineSelector {
 public:
  virtual ~RuntimeEngineSelector() = default;
  virtual int Select() = 0;
};

}  // namespace zirpa
