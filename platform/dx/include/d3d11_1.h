// Direct3D 11.1: every interface the stand-in has is declared in d3d11.h.
#pragma once

#include "d3d11.h"
