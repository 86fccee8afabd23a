#pragma once
#include "win/wintrust.h"
