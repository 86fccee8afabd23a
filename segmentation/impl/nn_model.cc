#include "segmentation/impl/nn_model.h"

namespace zirpa {

NNModel::~NNModel() = default;

// Instantiated sources share the model of their handle. The file and in-memory kinds are loaded by
// the back-ends; until a back-end is built in they make no model.
std::shared_ptr<NNModel> CreateNNModel(const zirpa_nn_model_source& source,
                                       const zirpa_nn_model_backend_info& /*backend*/) {
  if (source.kind == ZIRPA_NN_MODEL_SOURCE_INSTANTIATED) {
    if (source.instantiated_model == nullptr) return nullptr;
    return source.instantiated_model->model;
  }
  return nullptr;
}

}  // namespace zirpa
