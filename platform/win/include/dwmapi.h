// The desktop window manager's attributes: declared with the window enumeration.
#pragma once

#include <windows.h>
