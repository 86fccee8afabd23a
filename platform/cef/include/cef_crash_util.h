// Crash reporting: whether it is on, and the crash keys recorded with a report.
#pragma once

#include "include/cef_base.h"

bool CefCrashReportingEnabled();
// Records a key (the value is kept for the next report; an empty value clears the key).
void CefSetCrashKeyValue(const CefString& key, const CefString& value);
