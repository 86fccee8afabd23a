#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zirpa/zirpa_mce.h"
#include "zirpa/zirpa_nn_model.h"

namespace zirpa {

// Turns model sources marked as instantiated into model handles while a configuration is read.
class InstantiatedModelRegistry {
 public:
  virtual ~InstantiatedModelRegistry();
  // A model handle, or null when none could be made.
  virtual zirpa_nn_model* RegisterModelInstance(const zirpa_nn_model_source* source,
                                                const zirpa_nn_model_backend_info* backend) = 0;
};

// Hands every request to the caller's callback; the caller owns the models.
class InstantiatedModelRegistryAdapter final : public InstantiatedModelRegistry {
 public:
  InstantiatedModelRegistryAdapter(zirpa_nn_model_registry_callback callback, void* user_data);
  ~InstantiatedModelRegistryAdapter() override;
  zirpa_nn_model* RegisterModelInstance(const zirpa_nn_model_source* source,
                                        const zirpa_nn_model_backend_info* backend) override;

 private:
  zirpa_nn_model_registry_callback callback_;
  void* user_data_;
};

// The library's own registry: shares one model per (source, back-end) key, except for the OpenCV DNN
// back-end, whose models are never shared. Owns every model it made.
class InternalInstantiatedModelRegistry final : public InstantiatedModelRegistry {
 public:
  InternalInstantiatedModelRegistry();
  ~InternalInstantiatedModelRegistry() override;
  zirpa_nn_model* RegisterModelInstance(const zirpa_nn_model_source* source,
                                        const zirpa_nn_model_backend_info* backend) override;

 private:
  struct Key {
    zirpa_nn_model_source source;
    zirpa_nn_model_backend_info backend;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const;
  };
  struct NNModelDeleter {
    void operator()(zirpa_nn_model* model) const;
  };
  using NNModelPtr = std::unique_ptr<zirpa_nn_model, NNModelDeleter>;

  // Destroyed in reverse: the unshared list first, then the shared map.
  std::unordered_map<Key, NNModelPtr, KeyHash, KeyEqual> shared_;
  std::vector<NNModelPtr> unshared_;
};

}  // namespace zirpa
