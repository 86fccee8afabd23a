// The sandbox information object handed to CefExecuteProcess and CefInitialize.
#pragma once

extern "C" {
void* cef_sandbox_info_create();
void cef_sandbox_info_destroy(void* sandbox_info);
}
