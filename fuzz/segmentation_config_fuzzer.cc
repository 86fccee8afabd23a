// The segmentation library's configuration readers: the mask-calculation reader, or with
// ORVIK_FUZZ_FDE the face-detection reader, over any text. Instantiated models come from a
// registry callback that makes none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zirpa/zirpa_fde.h"
#include "zirpa/zirpa_mce.h"

namespace {

int g_model_token;

zirpa_nn_model* NoModel(const zirpa_nn_model_source*, const zirpa_nn_model_backend_info*, void*) {
  return reinterpret_cast<zirpa_nn_model*>(&g_model_token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
#ifdef ORVIK_FUZZ_FDE
  zirpa_fde_config_source_context context{};
  context.registry_callback = NoModel;
  context.models_root_dir = "/nonexistent-models";
  zirpa_fde_parsed_config* parsed = nullptr;
  if (zirpa_fde_parse_json_string_config(text, size, &context, &parsed) == 0) {
    if (!parsed || !zirpa_fde_get_parsed_config(parsed)) std::abort();
    zirpa_fde_destroy_parsed_config(parsed);
  } else if (parsed) {
    std::abort();  // a failed parse hands nothing out
  }
#else
  zirpa_mce_config_source_context context{};
  context.registry_callback = NoModel;
  context.models_root_dir = "/nonexistent-models";
  zirpa_mce_parsed_config* parsed = nullptr;
  if (zirpa_mce_parse_json_string_config(text, size, &context, &parsed) == 0) {
    const zirpa_mce_engine_config* config = parsed ? zirpa_mce_get_parsed_config(parsed) : nullptr;
    if (!config) std::abort();
    const auto& list = config->segmentations_switching_config;
    for (std::size_t i = 0; i < list.segmentations_count; ++i) (void)list.segmentations[i];
    zirpa_mce_destroy_parsed_config(parsed);
  } else if (parsed) {
    std::abort();
  }
#endif
  return 0;
}
