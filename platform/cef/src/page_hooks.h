// Test hooks of the page parts.
#pragma once

namespace cef_page {

// Test recording of the calls browsers receive (off unless a test turns it on).
void SetRecording(bool on);
bool IsRecording();

}  // namespace cef_page
