// Version resources.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/version.h"
