/*
 * Supplies model handles in two ways: the adapter passes each request to a callback and returns
 * its answer untouched, null included, while the internal registry creates models and keeps them.
 * Handles from the internal registry are borrowed and end with it.
 */
#include "segmentation/impl/instantiated_model_registry.h"

#include "zirpa/vessik_logger.h"

namespace zirpa {

InstantiatedModelRegistry::~InstantiatedModelRegistry() = default;

InstantiatedModelRegistryAdapter::InstantiatedModelRegistryAdapter(zirpa_nn_model_registry_callback callback,
                                                                   void* user_data)
    : callback_(callback), user_data_(user_data) {}

InstantiatedModelRegistryAdapter::~InstantiatedModelRegistryAdapter() = default;

zirpa_nn_model* InstantiatedModelRegistryAdapter::RegisterModelInstance(const zirpa_nn_model_source* source,
                                                                        const zirpa_nn_model_backend_info* backend) {
  return callback_(source, backend, user_data_);
}

// Hashes just the back-end's id, not its other fields; keys that collide are told apart by
// KeyEqual, which gets the whole records.
size_t InternalInstantiatedModelRegistry::KeyHash::operator()(const Key& key) const {
  const int32_t backend = static_cast<int32_t>(key.backend.backend);
  return static_cast<size_t>(zirpa_compute_nn_model_source_hash(&key.source, &backend));
}

bool InternalInstantiatedModelRegistry::KeyEqual::operator()(const Key& a, const Key& b) const {
  return zirpa_compare_nn_model_sources(&a.source, &a.backend, &b.source, &b.backend);
}

void InternalInstantiatedModelRegistry::NNModelDeleter::operator()(zirpa_nn_model* model) const {
  if (model != nullptr) zirpa_destroy_nn_model(model);
}

InternalInstantiatedModelRegistry::InternalInstantiatedModelRegistry() = default;

InternalInstantiatedModelRegistry::~InternalInstantiatedModelRegistry() = default;

zirpa_nn_model* InternalInstantiatedModelRegistry::RegisterModelInstance(const zirpa_nn_model_source* source,
                                                                         const zirpa_nn_model_backend_info* backend) {
  if (backend->backend == ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN) {
    zirpa_nn_model* model = nullptr;
    if (zirpa_create_nn_model(source, backend, &model) != 0) model = nullptr;
    NNModelPtr owned(model);
    unshared_.push_back(std::move(owned));
    return model;
  }
  // Inserts an empty entry before the model is made, so a failed creation leaves a null that later
  // requests for the same key get back without another attempt. The key copies the two records but
  // not the texts their pointers refer to, so those texts must outlive the entry.
  auto [entry, inserted] = shared_.try_emplace(Key{*source, *backend});
  if (!inserted) return entry->second.get();
  GetVessikLogger()->info("Adding a new model instance to the registry");
  zirpa_nn_model* model = nullptr;
  if (zirpa_create_nn_model(source, backend, &model) != 0) model = nullptr;
  entry->second.reset(model);
  return model;
}

}  // namespace zirpa
