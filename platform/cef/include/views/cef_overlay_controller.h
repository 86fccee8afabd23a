#pragma once

#include "include/views/cef_view.h"
