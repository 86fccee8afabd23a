#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "segmentation/impl/nn_model.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// A deep copy of an engine configuration: the spec array, every text and in-memory model buffer it
// points to, and a reference to every instantiated model, so that a restart never reads memory of
// the record's maker (a parsed configuration may be destroyed right after the engine is created).
class OwnedEngineConfig {
 public:
  explicit OwnedEngineConfig(const zirpa_mce_engine_config& config);
  OwnedEngineConfig(const OwnedEngineConfig&) = delete;
  OwnedEngineConfig& operator=(const OwnedEngineConfig&) = delete;

  const zirpa_mce_engine_config& Get() const { return config_; }

 private:
  const char* Keep(const char* text);
  const void* Keep(const void* data, size_t size);
  void Own(zirpa_nn_model_source& source);

  zirpa_mce_engine_config config_;
  std::vector<zirpa_mce_segmentation_spec> specs_;
  std::deque<std::string> texts_;
  std::deque<std::vector<uint8_t>> buffers_;
  std::vector<std::unique_ptr<zirpa_nn_model>> models_;
};

}  // namespace zirpa
