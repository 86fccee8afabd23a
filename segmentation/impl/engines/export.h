#pragma once
// TEMPORARY: the library's export macro until the library surface lands.
#ifndef ZIRPA_EXPORT
#define ZIRPA_EXPORT __attribute__((visibility("default")))
#endif
