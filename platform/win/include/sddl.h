// Security descriptor strings: declared with the named pipes of the Windows stand-in.
#pragma once

#include "win/pipes.h"
