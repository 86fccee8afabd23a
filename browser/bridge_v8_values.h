// Page values of the bridge's records and the renderer's one way to send a finished message to
// the browser process. Renderer thread, inside an entered context.
#pragma once

#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace client {

// null, booleans, integers, doubles and texts as they are; byte arrays become array buffers,
// dictionaries objects and lists arrays, to any depth; anything else undefined.
CefRefPtr<CefV8Value> CefValueToV8(CefRefPtr<CefValue> value);
CefRefPtr<CefV8Value> CefListToV8(CefRefPtr<CefListValue> list);
CefRefPtr<CefV8Value> CefDictionaryToV8(CefRefPtr<CefDictionaryValue> dictionary);
CefRefPtr<CefV8Value> CefBinaryToV8(CefRefPtr<CefBinaryValue> binary);

// Sets a function of that name served by `handler` on the object; false when it cannot be made.
bool AddFunctionMember(CefRefPtr<CefV8Value> object, const CefString& name, CefRefPtr<CefV8Handler> handler);

// Through the main frame of the current context's browser; dropped silently without one.
void SendBridgeMessageToBrowser(CefRefPtr<CefProcessMessage> message);

// The requests of gHybrid.
void RequestCameraAuthorize();
void RequestMicrophoneAuthorize();
void RequestAppRelaunch();
void RequestAppReboot();
void RequestMainAppWindowResize(int width, int height);
void RequestMainAppWindowFloating(bool floating);
void SendSupportViewDidAppear();
void SendSupportViewWillDisappear();
void RequestVirtualCameraAuthorize();
void RequestVirtualCameraInstall();
void RequestVirtualCameraUninstall();

}  // namespace client
