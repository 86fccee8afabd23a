// Handler interface of the client; its events are added as the browser raises them.
#pragma once

#include "include/cef_browser.h"

class CefRenderHandler : public virtual CefBaseRefCounted {};
