#pragma once

#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// A parsed mask-calculation configuration that owns every text and spec array its record points to.
class ZIRPA_EXPORT MCEConfigSource {
 public:
  MCEConfigSource();
  MCEConfigSource(const MCEConfigSource& other);
  MCEConfigSource& operator=(const MCEConfigSource& other);
  virtual ~MCEConfigSource();

  virtual zirpa_mce_engine_config* GetConfig() = 0;
  virtual const zirpa_mce_engine_config* GetConfig() const = 0;
};

}  // namespace zirpa
