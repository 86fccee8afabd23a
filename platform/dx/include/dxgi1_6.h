// Later DXGI versions: every interface the stand-in has is declared in dxgi.h.
#pragma once

#include "dxgi.h"
