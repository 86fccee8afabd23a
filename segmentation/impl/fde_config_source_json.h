/*
 * Declares the holder of a parsed face-detection configuration, whose plain record can be read or
 * changed through GetConfig. The JSON version is created only by its two static functions, which
 * parse before returning, so callers do not see an unfilled object.
 */
#pragma once

#include <cstddef>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "segmentation/impl/instantiated_model_registry.h"
#include "segmentation/impl/owned_strings.h"
#include "zirpa/zirpa_fde_config.h"

namespace zirpa {

// A parsed face-detection configuration.
class FDEConfigSource {
 public:
  virtual ~FDEConfigSource();
  // The pointer refers to a member of the source, so it is valid only while the source lives.
  virtual zirpa_fde_engine_config* GetConfig() = 0;
  virtual const zirpa_fde_engine_config* GetConfig() const = 0;
};

// The face-detection configuration read from the "vessik"/"fde_config" member of a JSON document.
class FDEConfigSourceJSON final : public FDEConfigSource {
 public:
  // models_root and registry are passed on to the parsing of the model source. Throws on invalid
  // input instead of returning null.
  static std::unique_ptr<FDEConfigSourceJSON> CreateFromFile(const boost::filesystem::path& path,
                                                             InstantiatedModelRegistry& registry,
                                                             const boost::filesystem::path& models_root);
  static std::unique_ptr<FDEConfigSourceJSON> CreateFromText(const char* text, size_t length,
                                                             InstantiatedModelRegistry& registry,
                                                             const boost::filesystem::path& models_root);

  ~FDEConfigSourceJSON() override;
  // The record points into this object's own storage, so it is never copied.
  FDEConfigSourceJSON(const FDEConfigSourceJSON&) = delete;
  FDEConfigSourceJSON& operator=(const FDEConfigSourceJSON&) = delete;
  zirpa_fde_engine_config* GetConfig() override;
  const zirpa_fde_engine_config* GetConfig() const override;

 private:
  FDEConfigSourceJSON();
  void Parse(const char* text, size_t length, InstantiatedModelRegistry& registry,
             const boost::filesystem::path& models_root);

  // Backs the text that config_ points to, so both must live and die together.
  OwnedStrings strings_;
  zirpa_fde_engine_config config_;
};

}  // namespace zirpa
