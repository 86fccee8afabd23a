// Shell execution.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/shell.h"
