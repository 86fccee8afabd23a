#pragma once
#include "zirpa/zirpa_export.h"
