#pragma once
// The interface records and the library loggers the engines use.

#include "zirpa/vessik_logger.h"
#include "zirpa/zirpa_nn_model.h"
