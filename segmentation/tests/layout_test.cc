/*
 * Checks at compile time that a set of zirpa records has standard layout and can be copied byte
 * for byte, then confirms at run time that plain assignment reproduces an engine config.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "zirpa/zirpa.h"

namespace {

// Sizes and offsets are checked at compile time in the headers; this keeps the records plain.
template <typename T>
constexpr bool kPlain = std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>;

TEST(RecordLayout, RecordsArePlainAndCopyFieldByField) {
  static_assert(kPlain<zirpa_frame_span>);
  static_assert(kPlain<zirpa_nn_model_source>);
  static_assert(kPlain<zirpa_mce_segmentation_spec>);
  static_assert(kPlain<zirpa_mce_engine_config>);
  static_assert(kPlain<zirpa_fde_engine_config>);
  static_assert(kPlain<zirpa_mce_config_source_context>);
  static_assert(kPlain<zirpa_log_config>);

  zirpa_mce_engine_config a = zirpa_mce_create_null_config();
  a.engine_mode = ZIRPA_MCE_ENGINE_MODE_FAKE;
  a.mask_value = 255;
  a.optflow_config = zirpa_mce_create_default_of_config();
  zirpa_mce_engine_config b = zirpa_mce_create_null_config();
  b = a;
  // memcmp looks at padding bytes as well as fields, so both records start from the same null
  // config.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

}  // namespace
