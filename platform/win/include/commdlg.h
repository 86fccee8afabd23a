// Common dialogs.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/dialogs.h"
