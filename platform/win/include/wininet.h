// Umbrella header of the internet client functions (WinINet).
#pragma once

#include <windows.h>

#include "win/wininet.h"
