// The messages between the browser side and the renderer side in the engine's web process. Every
// message is made of plain values (texts, numbers, value lists) and crosses in its byte form
// (page_wire.h).
#pragma once

#include <string>
#include <vector>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace cef_page {

struct PageScript {
  std::string code;
  std::string url;
  int line = 1;
};

struct PageMessage {
  enum class Type {
    // Browser to renderer.
    kBrowserCreated,     // browser_id, flag = popup, dictionary = extra info
    kBrowserDestroyed,   // browser_id
    kCommitDocument,     // frame_id, parent_frame_id, name, url, text = the document's security origin
    kDetachFrame,        // frame_id: the frame (and its context) is gone
    kExecuteJavaScript,  // frame_id, text = code, url, line
    kProcessMessage,     // frame_id, message (both directions)
    // Renderer to browser.
    kDocumentReady,   // frame_id, line = the commit's load number: the scripts have run
    kConsoleMessage,  // frame_id, level, text, url = source, line
    kTitleChange,     // frame_id, text
    kNavigate,        // frame_id, url
    kOpenPopup,       // frame_id, url, name = target name, text = features
    kExecCommand,     // frame_id, text = command
    kCloseWindow,     // frame_id: window.close() of the page (the last type: see page_wire.cc)
  };
  Type type = Type::kProcessMessage;
  int browser_id = 0;
  std::string frame_id;
  std::string parent_frame_id;
  std::string name;
  std::string url;
  std::string text;
  int line = 0;
  int level = 0;
  bool flag = false;
  std::vector<PageScript> scripts;
  CefRefPtr<CefProcessMessage> message;
  CefRefPtr<CefDictionaryValue> dictionary;
};

}  // namespace cef_page
