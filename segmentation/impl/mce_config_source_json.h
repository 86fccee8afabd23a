#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "segmentation/impl/instantiated_model_registry.h"
#include "segmentation/impl/owned_strings.h"
#include "zirpa/mce_config_source.h"
#include "zirpa/zirpa_mce.h"

namespace zirpa {

// The mask-calculation configuration read from the "vessik"/"mce_config" member of a JSON document.
// Owns every text and the spec array that its record points to.
class MCEConfigSourceJSON final : public MCEConfigSource {
 public:
  // Throw whatever reading or parsing fails with.
  static std::unique_ptr<MCEConfigSourceJSON> CreateFromFile(const boost::filesystem::path& path,
                                                             InstantiatedModelRegistry& registry,
                                                             const zirpa_mce_config_source_ext_seg& external,
                                                             const boost::filesystem::path& models_root);
  static std::unique_ptr<MCEConfigSourceJSON> CreateFromText(const char* text, size_t length,
                                                             InstantiatedModelRegistry& registry,
                                                             const zirpa_mce_config_source_ext_seg& external,
                                                             const boost::filesystem::path& models_root);

  ~MCEConfigSourceJSON() override;
  // The record points into this object's own storage, so it is never copied.
  MCEConfigSourceJSON(const MCEConfigSourceJSON&) = delete;
  MCEConfigSourceJSON& operator=(const MCEConfigSourceJSON&) = delete;
  zirpa_mce_engine_config* GetConfig() override;
  const zirpa_mce_engine_config* GetConfig() const override;

 private:
  MCEConfigSourceJSON();
  void Parse(const char* text, size_t length, InstantiatedModelRegistry& registry,
             const zirpa_mce_config_source_ext_seg& external, const boost::filesystem::path& models_root);

  OwnedStrings strings_;
  std::vector<zirpa_mce_segmentation_spec> specs_;
  zirpa_mce_engine_config config_;
};

}  // namespace zirpa
