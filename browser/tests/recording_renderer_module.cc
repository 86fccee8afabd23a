// A renderer application for the web process in tests: it records every process message a frame
// receives, one JSON line each ({"browser", "url", "name", "args"}), appended to the file that
// ORVIK_RECORDED_RENDERER_MESSAGES names (the web process inherits the test's environment).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"

namespace {

// Bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8. The loop variable has to
// be unsigned: a signed char would turn those bytes negative and send them into the branch for
// control characters.
void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void AppendJson(std::string& out, CefRefPtr<CefValue> value);

void AppendJsonList(std::string& out, CefRefPtr<CefListValue> list) {
  out += '[';
  // The null test sits in the loop condition, so a null list is written as [].
  for (size_t i = 0; list && i < list->GetSize(); ++i) {
    if (i) out += ',';
    AppendJson(out, list->GetValue(i));
  }
  out += ']';
}

void AppendJson(std::string& out, CefRefPtr<CefValue> value) {
  // A null pointer is treated like a null value; both, and types without a case here such as
  // binary, end in the default branch as null.
  switch (value ? value->GetType() : VTYPE_NULL) {
    case VTYPE_BOOL:
      out += value->GetBool() ? "true" : "false";
      break;
    case VTYPE_INT:
      out += std::to_string(value->GetInt());
      break;
    case VTYPE_DOUBLE: {
      char number[32];
      // 17 significant digits let a double be read back exactly, so 0.1 is written as
      // 0.10000000000000001.
      std::snprintf(number, sizeof(number), "%.17g", value->GetDouble());
      out += number;
      break;
    }
    case VTYPE_STRING:
      AppendJsonString(out, value->GetString().ToString());
      break;
    case VTYPE_LIST:
      AppendJsonList(out, value->GetList());
      break;
    case VTYPE_DICTIONARY: {
      CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
      CefDictionaryValue::KeyList keys;
      dictionary->GetKeys(keys);
      out += '{';
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        AppendJsonString(out, keys[i].ToString());
        out += ':';
        AppendJson(out, dictionary->GetValue(keys[i]));
      }
      out += '}';
      break;
    }
    default:
      out += "null";
  }
}

class Handler : public CefRenderProcessHandler {
 public:
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // With the variable unset or empty, nothing is recorded and false tells CEF that the message
    // was not handled.
    const char* path = std::getenv("ORVIK_RECORDED_RENDERER_MESSAGES");
    if (!path || !*path) return false;
    std::string line = "{\"browser\":" + std::to_string(browser ? browser->GetIdentifier() : 0) + ",\"url\":";
    AppendJsonString(line, frame ? frame->GetURL().ToString() : "");
    line += ",\"name\":";
    AppendJsonString(line, message->GetName().ToString());
    line += ",\"args\":";
    AppendJsonList(line, message->GetArgumentList());
    line += "}\n";
    // One write of the whole line: lines of several web processes never interleave.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure and is reported as not handled.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written;
  }
  IMPLEMENT_REFCOUNTING(Handler);
};

class App : public CefApp {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return handler_; }

 private:
  CefRefPtr<Handler> handler_ = new Handler();
  IMPLEMENT_REFCOUNTING(App);
};

}  // namespace

// The object starts with no reference counted, so the caller has to hold it in a CefRefPtr.
extern "C" __attribute__((visibility("default"))) CefApp* OrvikRendererApp() { return new App(); }
