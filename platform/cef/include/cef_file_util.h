// File utilities of the embedded browser.
#pragma once

#include "include/cef_base.h"

// Loads a certificate revocation set file (recorded by this stand-in).
void CefLoadCRLSetsFile(const CefString& path);
