// Shell utility functions.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/url_escape.h"
