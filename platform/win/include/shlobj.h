// Shell folders and items.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/known_folders.h"
#include "win/shell.h"
