#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "zirpa/zirpa_nn_model.h"

namespace zirpa {

// A loaded network, shared between the registry, the segmentations and the model handles.
class NNModel {
 public:
  virtual ~NNModel();
  virtual std::optional<uint8_t> Hint() const = 0;
};

// Loads the network a source names for a back-end; empty when nothing was made.
std::shared_ptr<NNModel> CreateNNModel(const zirpa_nn_model_source& source, const zirpa_nn_model_backend_info& backend);

}  // namespace zirpa

// The exported model handle: one shared reference to a loaded network, possibly empty.
struct zirpa_nn_model {
  std::shared_ptr<zirpa::NNModel> model;
};
