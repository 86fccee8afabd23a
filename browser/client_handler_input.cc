// Commands, the context menu, developer tools and keyboard shortcuts of the client handler.
#include <windows.h>

#include "browser/app_controller.h"
#include "browser/client_handler.h"
#include "browser/main_context.h"
#include "browser/root_window.h"
#include "browser/root_window_manager.h"
#include "include/base/cef_logging.h"
#include "include/cef_process_message.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace client_handler {

// Decides which user commands reach the browser and carries out the application's own. Items that
// OnBeforeContextMenu adds come back by id in OnContextMenuCommand, while OnPreKeyEvent catches
// shortcuts before the page sees them. Undo and redo have two halves, both sent by RunEditScript:
// a script for the stage in the main browser's page, and the edit command of the focused frame.
// The CEF callbacks must run on the UI thread; ShowDevTools moves itself there.
const char kUndoScript[] =
    "{ let target = document.activeElement;"
    "let targetTagName = target.tagName.toLowerCase();"
    "if (!['input', 'textarea'].includes(targetTagName) && !target.isContentEditable) {"
    "  gApp.stage.undoManager.undo();"
    "}}";

// Does nothing while an input, a textarea or an editable element has the focus, so redoing typed
// text does not also change the stage. The outer braces, here and in the undo script, keep the let
// names local to one run; without them a second run in the same page would fail on redeclaring
// them.
const char kRedoScript[] =
    "{ let target = document.activeElement;"
    "let targetTagName = target.tagName.toLowerCase();"
    "if (!['input', 'textarea'].includes(targetTagName)  && !target.isContentEditable) {"
    "  gApp.stage.undoManager.redo();"
    "}}";

}  // namespace client_handler

namespace {

// Commands a window without controls may run in the current tab.
constexpr int kAllowedCommands[] = {
    33000,  // back
    33001,  // forward
    33002,  // reload
    33007,  // reload bypassing the cache
    33009,  // reload clearing the cache
    33006,  // stop
    35003,  // print
    50151,  // cut
    50150,  // copy
    50152,  // paste
    50157,  // paste and match style
    50153,  // delete
    50156,  // select all
    50154,  // undo
    50155,  // redo
};

// Acts on the main browser, whichever browser the key press came from, and does nothing when there
// is none. The script half and the frame half are both sent every time; the script's own focus
// test decides whether the stage takes part.
void RunEditScript(const char* script, bool undo) {
  MainContext* context = MainContext::Get();
  CefRefPtr<CefBrowser> browser = context ? context->GetMainBrowser() : nullptr;
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("execute_javascript");
  message->GetArgumentList()->SetString(0, script);
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
  // The focused frame can be a subframe, whereas the script always goes to the main frame. With no
  // focused frame only the script is sent.
  if (CefRefPtr<CefFrame> focused = browser->GetFocusedFrame()) {
    if (undo)
      focused->Undo();
    else
      focused->Redo();
  }
}

}  // namespace

// Returning true tells CEF the command is dealt with, which here means blocked; false lets it run.
// Without controls, 33002 in the current tab runs, but the same id with a new-tab disposition is
// logged and dropped.
bool ClientHandler::OnChromeCommand(CefRefPtr<CefBrowser> /*browser*/, int command_id,
                                    cef_window_open_disposition_t disposition) {
  CEF_REQUIRE_UI_THREAD();
  if (showControls) return false;
  if (disposition == CEF_WOD_CURRENT_TAB) {
    for (int allowed : kAllowedCommands)
      if (allowed == command_id) return false;
  }
  LOG(INFO) << "Blocking command " << command_id << " with disposition " << static_cast<int>(disposition);
  return true;
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  MainContext* context = MainContext::Get();
  if (context && context->UseChromeRuntime()) {
    // With the Chrome runtime the default items go and none of the developer items is added, so
    // only what the event sink adds can appear.
    model->Clear();
  } else if (params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    // An empty model gets no separator, which would otherwise stand at the top of the menu.
    if (model->GetCount() > 0) model->AddSeparator();
    model->AddItem(kShowDevTools, "&Show DevTools");
    model->AddItem(kCloseDevTools, "Close DevTools");
    model->AddSeparator();
    model->AddItem(kInspectElement, "Inspect Element");
    if (HasSSLInformation(browser)) {
      model->AddSeparator();
      model->AddItem(kShowSslInformation, "Show SSL information");
    }
  }
  // The sink comes last so that it sees, and can change, the finished menu.
  if (eventSink) eventSink->OnBeforeContextMenu(model);
}

// False for an unknown id leaves the command to CEF, which the built-in items need in order to
// work.
bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                         CefRefPtr<CefContextMenuParams> params, int command_id,
                                         EventFlags /*event_flags*/) {
  CEF_REQUIRE_UI_THREAD();
  switch (command_id) {
    case kShowDevTools:
      ShowDevTools(browser, CefPoint());
      return true;
    case kCloseDevTools:
      browser->GetHost()->CloseDevTools();
      return true;
    case kInspectElement:
      // The click position picks the element to inspect; the plain menu item passes (0, 0),
      // meaning none.
      ShowDevTools(browser, CefPoint(params->GetXCoord(), params->GetYCoord()));
      return true;
    case kShowSslInformation:
      ShowSSLInformation(browser);
      return true;
    default:
      return false;
  }
}

void ClientHandler::ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at) {
  if (!CefCurrentlyOn(TID_UI)) {
    // The reference held by the task keeps the handler alive until the task has run.
    CefRefPtr<ClientHandler> self(this);
    CefPostTask(TID_UI, base::OnceClosure([self, browser, inspect_element_at] {
                  self->ShowDevTools(browser, inspect_element_at);
                }));
    return;
  }
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  MainContext* context = MainContext::Get();
  if (context) context->FillBrowserSettings(settings);
  // A popup window is made only for tools that are not open yet; CreatePopupRootWindow receives
  // window_info, client and settings to prepare for ShowDevTools, so it has to come first. When
  // the tools exist, or there is no window manager, the call below goes ahead without it.
  if (!browser->GetHost()->HasDevTools() && context && context->GetRootWindowManager()) {
    CefPopupFeatures features;
    features.isPopup = 1;
    CefRefPtr<CefDictionaryValue> extra_info;
    context->GetRootWindowManager()->CreatePopupRootWindow(orvik::WindowKindOwnedPopup, false, false, features,
                                                           window_info, client, settings, extra_info);
  }
  browser->GetHost()->ShowDevTools(window_info, client, settings, inspect_element_at);
}

bool ClientHandler::HasSSLInformation(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefNavigationEntry> entry = browser->GetHost()->GetVisibleNavigationEntry();
  if (!entry) return false;
  CefRefPtr<CefSSLStatus> status = entry->GetSSLStatus();
  return status && status->IsSecureConnection();
}

// True swallows the key, false passes it on. Only WM_KEYDOWN is looked at, so Alt+F4, which
// Windows sends as WM_SYSKEYDOWN, is not taken for the F4 redo below. Letter key codes equal the
// capital letters whatever the Shift state, so 'Z' matches a small z too.
bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                                  bool* /*is_keyboard_shortcut*/) {
  CEF_REQUIRE_UI_THREAD();
  if (!os_event || os_event->message != WM_KEYDOWN) return false;
  const bool ctrl = (event.modifiers & EVENTFLAG_CONTROL_DOWN) != 0;
  switch (os_event->wParam) {
    case 0x74:  // F5: the page must not reload the web application
      return true;
    case 'R':
      // Ctrl+R is swallowed like F5, while a plain R still reaches the page as typing.
      return ctrl;
    case 'Z':
      if (!ctrl) return false;
      Undo(browser);
      return true;
    case 'Y':
      if (!ctrl) return false;
      Redo(browser);
      return true;
    case 0x73:  // F4
      Redo(browser);
      return true;
    case 'B':
      if (!ctrl) return false;
      if (MainContext* context = MainContext::Get()) {
        // The shared pointer keeps the controller alive during the call. Ctrl+B is consumed even
        // when there is no context or controller.
        if (std::shared_ptr<orvik::AppController> controller = context->GetAppController())
          controller->ToggleBroadcastWindow();
      }
      return true;
    default:
      return false;
  }
}

void ClientHandler::Undo(CefRefPtr<CefBrowser> /*browser*/) { RunEditScript(client_handler::kUndoScript, true); }

void ClientHandler::Redo(CefRefPtr<CefBrowser> /*browser*/) { RunEditScript(client_handler::kRedoScript, false); }

}  // namespace client
