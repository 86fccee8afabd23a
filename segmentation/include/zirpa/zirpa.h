#pragma once

// Everything a host of zirpa_segmentation includes.
#include "zirpa/aes_crypt.h"
#include "zirpa/inventory.h"
#include "zirpa/mce_config_source.h"
#include "zirpa/vessik_logger.h"
#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"
#include "zirpa/zirpa_fde.h"
#include "zirpa/zirpa_fde_config.h"
#include "zirpa/zirpa_frame.h"
#include "zirpa/zirpa_log.h"
#include "zirpa/zirpa_mce.h"
#include "zirpa/zirpa_mce_config.h"
#include "zirpa/zirpa_nn_model.h"
#include "zirpa/winrt_apartment.h"
#include "zirpa/wrappers.h"
