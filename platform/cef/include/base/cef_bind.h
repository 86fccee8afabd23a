#pragma once
#include "include/base/cef_callback.h"
