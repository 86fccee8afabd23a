// Carries between the mini remote and the main window's web application: opening the remote,
// property changes and awaited answers of the main application to the remote, the remote's
// commands to the main application, and the remote's font size and notes flag. UI thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace orvik {

class MiniRemoteHandler {
 public:
  // Closed, without a mini-remote browser, with an empty property mirror.
  MiniRemoteHandler() = default;
  virtual ~MiniRemoteHandler() = default;

  virtual void OnRemoteShown();
  // "execute_javascript" to the main browser; false without one.
  virtual bool ExecuteInMainApp(const std::string& script);
  // Merges the property into the mirror and sends the whole mirror to the remote.
  virtual bool OnMainPropertyChanged(const std::string& key, CefRefPtr<CefValue> value);
  virtual void OnNativeResponse(const std::string& call_id, const std::string& json);
  // "mini_remote_property_update" to the remote browser; false without one.
  virtual bool SendToRemote(const std::string& script);
  virtual void OnRemoteOpened(int browser_id);
  virtual void OnRemoteClosed();
  virtual void GetSpeakerNotes(const std::string& id);
  virtual void SetSpeakerNotes(const std::string& id, const std::string& notes);
  virtual void SetMinimumSize(int width, int height);
  virtual void AdjustHeight(int change);
  virtual bool IsRemoteOpen() const { return open_; }
  virtual void SetState(int font_size, bool notes_expanded);
  virtual bool SaveState(int font_size, bool notes_expanded);
  virtual void OpenRemote();
  virtual void CloseRemote();

  bool IsOpen() const { return open_; }
  int GetBrowserId() const { return browser_id_; }
  const nlohmann::json& mirror() const { return mirror_; }

 private:
  CefRefPtr<CefBrowser> MainBrowser() const;
  CefRefPtr<CefBrowser> RemoteBrowser() const;

  bool open_ = false;
  int browser_id_ = -1;
  nlohmann::json mirror_;
};

}  // namespace orvik
