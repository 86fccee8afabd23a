/*
 * Serves COM task memory from the C heap, asking for one byte when the size is zero so that null
 * means only failure.
 */
#include "win/com_memory.h"

#include <cstdlib>

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }
