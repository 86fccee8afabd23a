// Browsers on the web engine and their windows: the view takes the window's size, its pictures
// are painted into the window, keys go through the keyboard handler, and the page's cursor, full
// screen, find results, context menu and inspector reach the client's handlers. UI thread.
#include <cairo.h>
#include <gdk/gdk.h>

#include <map>
#include <mutex>

#include <windows.h>

#include "browser_impl.h"
#include "key_modifiers.h"
#include "include/base/cef_logging.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_display_handler.h"
#include "include/cef_find_handler.h"
#include "include/cef_keyboard_handler.h"
#include "include/cef_menu_model.h"
#include "include/wrapper/cef_closure_task.h"
#include "webkit_engine.h"
#include "webkit_view.h"
#include "win/internal/gdi_surface.h"

namespace cef_page {

// Joins a browser's web view to its Win32 window and to the client's CEF handlers. WatchView
// creates this shared state and registers the engine's callbacks, which hop to the UI thread
// through PostUi and check there whether the browser has closed before they call a client handler.
// In the other direction OnWindowSized, PaintWindow and OnViewHostInput carry window messages to
// the view, and they depend on WatchView having set view_host_ first. A key waits here under its
// token until the engine reports it unhandled, and a find call leaves its text and direction here
// for the result callback to number the match. Only the picture is shared across threads, so only
// it takes the mutex.
struct BrowserImpl::ViewHost {
  std::mutex mutex;
  std::shared_ptr<const webkit::Picture> picture;  // guarded by mutex
  // UI thread.
  int width = 0, height = 0;  // last size given to the view
  // Written only by the on_fullscreen task, so it follows what the engine reported and not what
  // ExitFullscreen asked for.
  bool fullscreen = false;
  // Goes up by one with each Find call that has text, also when the call continues the same
  // search.
  int find_id = 0;
  // Empty means no search is running; results that arrive then are dropped.
  std::string find_text;
  // Position of the current match counted from 1; 0 means no match yet.
  int find_ordinal = 0;
  bool find_forward = true;
  // True when the last Find continued the search for the same text, so its result moves the
  // ordinal on instead of starting it.
  bool find_next = false;
  // Key events sent to the page, by token, for OnKeyEvent when the page leaves them.
  struct Key {
    CefKeyEvent event;
    // A copy of the window message, because the handler is given a pointer to it long after the
    // original message was dispatched.
    MSG msg;
  };
  std::map<uint64_t, Key> keys;
  // Tokens only grow, so the first entry of the ordered map is the oldest key.
  uint64_t next_token = 1;
};

namespace {

// Keys the page consumes are not reported back, so their entries would pile up without this limit.
constexpr size_t kMaxKeptKeys = 64;

// Queues the work even when the caller is already on the UI thread, so it runs after the current
// handler returns. If the task cannot be posted, the work is dropped with a warning.
void PostUi(std::function<void()> fn) {
  if (!CefPostTask(TID_UI, base::OnceClosure(std::move(fn)))) LOG(WARNING) << "UI thread gone; view event dropped";
}

// Cursors without a case here fall back to the plain pointer.
cef_cursor_type_t CursorType(webkit::Cursor cursor) {
  switch (cursor) {
    case webkit::Cursor::kHand: return CT_HAND;
    case webkit::Cursor::kText: return CT_IBEAM;
    case webkit::Cursor::kWait:
    case webkit::Cursor::kProgress: return CT_WAIT;
    case webkit::Cursor::kHelp: return CT_HELP;
    case webkit::Cursor::kCross: return CT_CROSS;
    default: return CT_POINTER;
  }
}

// The system cursor of a type (IDC_ARROW, IDC_HAND, IDC_IBEAM, IDC_WAIT, IDC_HELP, IDC_CROSS).
HCURSOR SystemCursor(cef_cursor_type_t type) {
  WORD id = 32512;
  switch (type) {
    case CT_HAND: id = 32649; break;
    case CT_IBEAM: id = 32513; break;
    case CT_WAIT: id = 32514; break;
    case CT_HELP: id = 32651; break;
    case CT_CROSS: id = 32515; break;
    default: break;
  }
  // With a null instance this loads a shared system cursor, which must not be destroyed by whoever
  // receives it.
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
}

// The engine's modifier mask of the event flags.
unsigned GdkModifiers(uint32_t flags) {
  // Only Shift, Control and Alt are passed on; other event flags, such as mouse buttons, are
  // dropped. GDK reports Alt as MOD1.
  return ((flags & EVENTFLAG_SHIFT_DOWN) ? GDK_SHIFT_MASK : 0) | ((flags & EVENTFLAG_CONTROL_DOWN) ? GDK_CONTROL_MASK : 0) |
         ((flags & EVENTFLAG_ALT_DOWN) ? GDK_MOD1_MASK : 0);
}

// Virtual keys the page takes from WM_KEYDOWN; printable characters come as WM_CHAR, except with
// Ctrl or Alt held, where the letter and digit keys make no character and reach the page as keys.
unsigned KeyvalOf(WPARAM vk, uint32_t modifiers) {
  // Ctrl+C arrives as virtual key 'C' and gives GDK_KEY_a + 2, which is GDK_KEY_c; with Shift also
  // held it gives GDK_KEY_C. Without Ctrl or Alt the same key falls through to 0, and the text
  // comes from WM_CHAR instead.
  if (modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)) {
    if (vk >= 'A' && vk <= 'Z')
      return (modifiers & EVENTFLAG_SHIFT_DOWN) ? GDK_KEY_A + static_cast<unsigned>(vk - 'A')
                                                : GDK_KEY_a + static_cast<unsigned>(vk - 'A');
    if (vk >= '0' && vk <= '9') return GDK_KEY_0 + static_cast<unsigned>(vk - '0');
  }
  static const std::map<WPARAM, unsigned> kKeys = {
      {0x08, GDK_KEY_BackSpace}, {0x09, GDK_KEY_Tab},   {0x0D, GDK_KEY_Return}, {0x1B, GDK_KEY_Escape},
      {0x21, GDK_KEY_Page_Up},   {0x22, GDK_KEY_Page_Down}, {0x23, GDK_KEY_End}, {0x24, GDK_KEY_Home},
      {0x25, GDK_KEY_Left},      {0x26, GDK_KEY_Up},    {0x27, GDK_KEY_Right},  {0x28, GDK_KEY_Down},
      {0x2E, GDK_KEY_Delete}};
  auto it = kKeys.find(vk);
  if (it != kKeys.end()) return it->second;
  if (vk >= 0x70 && vk <= 0x7B) return GDK_KEY_F1 + static_cast<unsigned>(vk - 0x70);  // F1-F12
  // Zero tells OnViewHostInput that the page gets nothing for this message.
  return 0;
}

// Holds copies of the target and the page address, so a handler can keep the parameters after the
// engine's callback has ended. The page address also serves as the frame address.
class MenuParams : public CefContextMenuParams {
 public:
  MenuParams(const webkit::ContextMenuTarget& target, std::string page_url)
      : target_(target), page_url_(std::move(page_url)) {}
  int GetXCoord() override { return target_.x; }
  int GetYCoord() override { return target_.y; }
  int GetTypeFlags() override {
    // The flags add up: selected text inside an input field gives page, selection and editable
    // together, and AddDefaultItems decides which of them wins.
    int flags = CM_TYPEFLAG_PAGE;
    if (!target_.link_url.empty()) flags |= CM_TYPEFLAG_LINK;
    if (target_.media) flags |= CM_TYPEFLAG_MEDIA;
    if (!target_.selection.empty()) flags |= CM_TYPEFLAG_SELECTION;
    if (target_.editable) flags |= CM_TYPEFLAG_EDITABLE;
    return flags;
  }
  CefString GetLinkUrl() override { return target_.link_url; }
  CefString GetPageUrl() override { return page_url_; }
  CefString GetFrameUrl() override { return page_url_; }
  CefString GetSelectionText() override { return target_.selection; }
  bool IsEditable() override { return target_.editable; }

 private:
  webkit::ContextMenuTarget target_;
  std::string page_url_;
  IMPLEMENT_REFCOUNTING(MenuParams);
};

// The engine's own items for what was clicked, as the embedded browser offers them.
void AddDefaultItems(CefRefPtr<CefMenuModel> model, CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefBrowser> b) {
  int flags = params->GetTypeFlags();
  // Editable is tested first, so a selection inside a field gets the full editing menu rather than
  // Copy alone. A link or media target with neither flag gets no items, and its menu appears only
  // if the client's handler adds some.
  if (flags & CM_TYPEFLAG_EDITABLE) {
    model->AddItem(MENU_ID_UNDO, "&Undo");
    model->AddItem(MENU_ID_REDO, "&Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cu&t");
    model->AddItem(MENU_ID_COPY, "&Copy");
    model->AddItem(MENU_ID_PASTE, "&Paste");
    model->AddItem(MENU_ID_DELETE, "&Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, "Select &all");
  } else if (flags & CM_TYPEFLAG_SELECTION) {
    model->AddItem(MENU_ID_COPY, "&Copy");
  } else if (!(flags & (CM_TYPEFLAG_LINK | CM_TYPEFLAG_MEDIA))) {
    model->AddItem(MENU_ID_BACK, "&Back");
    model->SetEnabled(MENU_ID_BACK, b->CanGoBack());
    model->AddItem(MENU_ID_FORWARD, "&Forward");
    model->SetEnabled(MENU_ID_FORWARD, b->CanGoForward());
    model->AddSeparator();
    model->AddItem(MENU_ID_PRINT, "&Print...");
    model->AddItem(MENU_ID_VIEW_SOURCE, "View s&ource");
  }
}

// Runs only when the client's handler is absent or declined the command. Ids without a case,
// including ones a client added itself, do nothing.
void RunDefaultCommand(CefRefPtr<CefBrowser> b, int command) {
  CefRefPtr<CefFrame> f = b->GetMainFrame();
  switch (command) {
    case MENU_ID_BACK: b->GoBack(); break;
    case MENU_ID_FORWARD: b->GoForward(); break;
    case MENU_ID_RELOAD:
    case MENU_ID_RELOAD_NOCACHE: b->Reload(); break;
    case MENU_ID_STOPLOAD: b->StopLoad(); break;
    case MENU_ID_UNDO: f->Undo(); break;
    case MENU_ID_REDO: f->Redo(); break;
    case MENU_ID_CUT: f->Cut(); break;
    case MENU_ID_COPY: f->Copy(); break;
    case MENU_ID_PASTE: f->Paste(); break;
    case MENU_ID_DELETE: f->Delete(); break;
    case MENU_ID_SELECT_ALL: f->SelectAll(); break;
    case MENU_ID_VIEW_SOURCE: f->ViewSource(); break;
    default: break;  // printing is not offered here
  }
}

// Answers a menu once: the command through the handler (else the default), then the dismissal.
class MenuAnswer : public CefRunContextMenuCallback {
 public:
  MenuAnswer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuHandler> handler,
             CefRefPtr<CefContextMenuParams> params)
      : browser_(browser), handler_(handler), params_(params) {}
  ~MenuAnswer() override {
    // done_ is set by the posted task, so this also warns when an answer was given but its task
    // could not be posted.
    if (!done_) LOG(WARNING) << "A context menu was never answered";
  }
  void Continue(int command_id, cef_event_flags_t flags) override { Answer(command_id, flags); }
  void Cancel() override { Answer(0, EVENTFLAG_NONE); }

 private:
  // Command 0 stands for a cancelled menu. The work is posted because a client may answer from
  // another thread, or from inside RunContextMenu; the extra reference keeps this object alive
  // until the task runs.
  void Answer(int command, cef_event_flags_t flags) {
    CefRefPtr<MenuAnswer> self(this);
    PostUi([self, command, flags] {
      // The first answer to run wins; a second Continue or Cancel is ignored, so the dismissal is
      // reported once.
      if (self->done_) return;
      self->done_ = true;
      CefRefPtr<CefFrame> frame = self->browser_->GetMainFrame();
      // The handler is asked first, and its returning true suppresses the default action. The
      // dismissal follows in both cases, after the command.
      if (command > 0 &&
          !(self->handler_ && self->handler_->OnContextMenuCommand(self->browser_, frame, self->params_, command, flags)))
        RunDefaultCommand(self->browser_, command);
      if (self->handler_) self->handler_->OnContextMenuDismissed(self->browser_, frame);
    });
  }
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefContextMenuHandler> handler_;
  CefRefPtr<CefContextMenuParams> params_;
  bool done_ = false;  // UI thread
  IMPLEMENT_REFCOUNTING(MenuAnswer);
};

// The caller owns the returned menu. Submenus are built by recursion and attached to their parent,
// so destroying the top menu destroys them too.
HMENU BuildMenu(CefRefPtr<CefMenuModel> model) {
  HMENU menu = CreatePopupMenu();
  for (size_t i = 0; i < model->GetCount(); ++i) {
    int id = model->GetCommandIdAt(i);
    std::wstring label = model->GetLabelAt(i).ToWString();
    switch (model->GetTypeAt(i)) {
      case MENUITEMTYPE_SEPARATOR: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
      case MENUITEMTYPE_SUBMENU:
        if (CefRefPtr<CefMenuModel> sub = model->GetSubMenuAt(i))
          AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(BuildMenu(sub)), label.c_str());
        break;
      default:
        AppendMenuW(menu, MF_STRING | (model->IsEnabled(id) ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(id),
                    label.c_str());
        break;
    }
  }
  return menu;
}

}  // namespace

void BrowserImpl::WatchView() {
  auto host = std::make_shared<ViewHost>();
  // Set before Watch and OnWindowSized below, since OnWindowSized does nothing without it. The
  // callbacks capture this same host, so they keep writing to it even if view_host_ is later
  // replaced.
  view_host_ = host;
  CefRefPtr<BrowserImpl> self(this);
  webkit::ViewWatch w;
  // The lock covers only the swap of the pointer; a painter that already took the previous picture
  // keeps it alive through its own reference. If several pictures arrive before a repaint, only
  // the latest is drawn.
  w.on_picture = [self, host](std::shared_ptr<const webkit::Picture> picture) {
    {
      std::lock_guard<std::mutex> lock(host->mutex);
      host->picture = std::move(picture);
    }
    PostUi([self] {
      // The window is checked when the task runs, as it may have gone since the picture arrived.
      // FALSE skips erasing the background, which avoids a flash before the new picture is
      // painted.
      if (!self->closed() && self->window_) InvalidateRect(self->window_, nullptr, FALSE);
    });
  };
  w.on_cursor = [self](webkit::Cursor cursor) {
    PostUi([self, cursor] {
      CefRefPtr<CefClient> client = self->closed() ? nullptr : self->GetClient();
      CefRefPtr<CefDisplayHandler> dh = client ? client->GetDisplayHandler() : nullptr;
      cef_cursor_type_t type = CursorType(cursor);
      // The stand-in's windows show no cursor: only the handler hears of it.
      if (dh) dh->OnCursorChange(self.get(), SystemCursor(type), type, CefCursorInfo());
    });
  };
  w.on_fullscreen = [self, host](bool fullscreen) {
    PostUi([self, host, fullscreen] {
      // Repeated reports of the same state are dropped, so the client hears only of changes.
      if (self->closed() || host->fullscreen == fullscreen) return;
      host->fullscreen = fullscreen;
      CefRefPtr<CefClient> client = self->GetClient();
      if (CefRefPtr<CefDisplayHandler> dh = client ? client->GetDisplayHandler() : nullptr)
        dh->OnFullscreenModeChange(self.get(), fullscreen);
    });
  };
  w.on_unhandled_key = [self, host](uint64_t token) {
    PostUi([self, host, token] {
      // The token may be missing because newer keys pushed it out of the map; the event is then
      // dropped.
      auto it = host->keys.find(token);
      if (it == host->keys.end()) return;
      // Copied and erased before the handler is called, because the handler may cause further key
      // input that changes the map.
      ViewHost::Key key = it->second;
      host->keys.erase(it);
      CefRefPtr<CefClient> client = self->closed() ? nullptr : self->GetClient();
      if (CefRefPtr<CefKeyboardHandler> kh = client ? client->GetKeyboardHandler() : nullptr)
        kh->OnKeyEvent(self.get(), key.event, &key.msg);
    });
  };
  w.on_context_menu = [self](const webkit::ContextMenuTarget& target) {
    PostUi([self, target] {
      if (!self->closed()) self->ShowContextMenu(target);
    });
  };
  w.on_find_result = [self, host](int count, bool found, int x, int y, int width, int height) {
    PostUi([self, host, count, found, x, y, width, height] {
      // StopFinding clears the text, so a result still queued from a stopped search ends here.
      if (self->closed() || host->find_text.empty()) return;
      if (!found || count <= 0) {
        host->find_ordinal = 0;
      } else if (!host->find_next || host->find_ordinal == 0) {
        // The first result of a search starts at match 1 going forward, or at the last match going
        // backward: with 5 matches, backward starts at 5.
        host->find_ordinal = host->find_forward ? 1 : count;
      } else {
        // The search wraps around at either end.
        host->find_ordinal = host->find_forward ? host->find_ordinal % count + 1
                                                : (host->find_ordinal + count - 2) % count + 1;
      }
      CefRefPtr<CefClient> client = self->GetClient();
      if (CefRefPtr<CefFindHandler> fh = client ? client->GetFindHandler() : nullptr)
        fh->OnFindResult(self.get(), host->find_id, found ? count : 0, CefRect(x, y, width, height),
                         host->find_ordinal, true);
    });
  };
  w.on_inspector_closed = [self] { PostUi([self] { self->has_devtools_ = false; }); };
  if (!webkit::Watch(view_, std::move(w))) LOG(WARNING) << "The view of browser " << id_ << " is gone";
  // Gives the view its first size, since the window may already have its final size and send no
  // further size message.
  OnWindowSized();
}

void BrowserImpl::OnWindowSized() {
  if (!view_ || !view_host_ || closed_ || !window_) return;
  RECT client{};
  if (!GetClientRect(window_, &client)) return;
  int width = client.right - client.left, height = client.bottom - client.top;
  // A window without an area (a hidden browser) keeps its page as it was.
  if (width <= 0 || height <= 0) return;
  // Skips repeated sizes, so the view is resized only on a real change.
  if (width == view_host_->width && height == view_host_->height) return;
  view_host_->width = width;
  view_host_->height = height;
  view_->Resize(width, height);
}

void BrowserImpl::PaintWindow(HWND hwnd) {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even when there is nothing to draw; otherwise the window would
  // stay marked as invalid and WM_PAINT would keep coming.
  HDC dc = BeginPaint(hwnd, &ps);
  std::shared_ptr<const webkit::Picture> picture;
  if (view_host_) {
    std::lock_guard<std::mutex> lock(view_host_->mutex);
    // Copying the shared pointer keeps the pixels alive for the whole paint without holding the
    // lock, so the engine can deliver a new picture meanwhile.
    picture = view_host_->picture;
  }
  cairo_t* cr = dc ? orvik::win::internal::DcCairo(dc) : nullptr;
  if (cr && picture && picture->width > 0 && picture->height > 0) {
    // Cairo uses the pixels in place and does not copy them, so the picture must outlive this
    // surface. The rows are taken as tightly packed at 4 bytes a pixel: a width of 800 gives a
    // stride of 3200. The const_cast only satisfies the API, as the surface is just read from.
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture->pixels.data())), CAIRO_FORMAT_ARGB32,
        picture->width, picture->height, picture->width * 4);
    cairo_save(cr);
    // SOURCE replaces what is in the window instead of blending, so translucent pixels do not let
    // the previous frame show through.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    // Restoring also drops the context's hold on the image as its source, before the surface is
    // destroyed and the picture released.
    cairo_restore(cr);
    cairo_surface_destroy(image);
  }
  EndPaint(hwnd, &ps);
}

// Returns true for messages dealt with here and false for the rest, in which case *taken is left
// untouched. *taken is false with a true return when a key was looked at but not passed to the
// page.
bool BrowserImpl::OnViewHostInput(UINT message, WPARAM wparam, LPARAM lparam, bool* taken) {
  // The cast to short keeps the sign: a low word of 0xFFFB is -5, a point left of the client area,
  // and not 65531. For key messages x and y carry no position and are not used.
  int x = static_cast<short>(LOWORD(lparam));
  int y = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lparam) >> 16));
  switch (message) {
    case WM_RBUTTONDOWN:
      *taken = true;
      // The press is swallowed here and nothing is sent yet; WM_RBUTTONUP does the work for both.
      return true;
    case WM_RBUTTONUP:
      // The press and release go together, with the menu of what is under the pointer.
      webkit::ContextMenuAt(view_, x, y);
      *taken = true;
      return true;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR: {
      if (!view_host_) return false;
      unsigned keyval = 0;
      uint32_t character = 0;
      CefKeyEvent event;
      // For WM_CHAR this is the character code, not a virtual key.
      event.windows_key_code = static_cast<int>(wparam);
      event.native_key_code = static_cast<int>(lparam);
      event.modifiers = HeldKeyModifiers();
      if (message != WM_CHAR) {
        event.type = KEYEVENT_RAWKEYDOWN;
        event.is_system_key = message == WM_SYSKEYDOWN;
        keyval = KeyvalOf(wparam, event.modifiers);
      } else {
        event.type = KEYEVENT_CHAR;
        event.character = event.unmodified_character = static_cast<char16_t>(wparam);
        // Control characters come as their keys (WM_KEYDOWN).
        if (wparam >= 0x20 && wparam != 0x7F) {
          character = static_cast<uint32_t>(wparam);
          keyval = gdk_unicode_to_keyval(character);
        }
      }
      MSG msg{};
      msg.hwnd = window_;
      msg.message = message;
      msg.wParam = wparam;
      msg.lParam = lparam;
      CefRefPtr<CefClient> client = GetClient();
      CefRefPtr<CefKeyboardHandler> kh = client ? client->GetKeyboardHandler() : nullptr;
      bool shortcut = false;
      // Asked before anything goes to the page, so a client can claim its shortcuts first.
      if (kh && kh->OnPreKeyEvent(this, event, &msg, &shortcut)) {
        *taken = true;  // the handler took it: the page never sees it
        return true;
      }
      if (!keyval) {
        // Not a key of the page: the keyboard handler still hears of it.
        if (kh && message != WM_CHAR) kh->OnKeyEvent(this, event, &msg);
        *taken = false;
        return true;
      }
      uint64_t token = view_host_->next_token++;
      // Kept so that on_unhandled_key can hand the original event to OnKeyEvent. Past 64 entries
      // the lowest token goes first: storing token 65 removes token 1 if none has been reported
      // back.
      view_host_->keys[token] = ViewHost::Key{event, msg};
      while (view_host_->keys.size() > kMaxKeptKeys) view_host_->keys.erase(view_host_->keys.begin());
      webkit::SendKeyPress(view_, keyval, character, GdkModifiers(event.modifiers), token);
      *taken = true;
      return true;
    }
    default:
      return false;
  }
}

// The client first edits the default items, then may show the menu itself; only if it declines is
// a native popup used. Whichever way it goes, the outcome passes through the MenuAnswer.
void BrowserImpl::ShowContextMenu(const webkit::ContextMenuTarget& target) {
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  CefRefPtr<CefContextMenuParams> params = new MenuParams(target, main_frame_->url());
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
  AddDefaultItems(model, params, this);
  if (handler) handler->OnBeforeContextMenu(this, main_frame_.get(), params, model);
  // An emptied menu is not shown.
  if (model->GetCount() == 0) return;
  CefRefPtr<MenuAnswer> answer = new MenuAnswer(this, handler, params);
  // On true the client has taken over and must answer through the callback, at once or later.
  if (handler && handler->RunContextMenu(this, main_frame_.get(), params, model, answer)) return;
  if (!window_) {
    // Without a window there is nothing to attach a popup to, so the client is told that the menu
    // was dismissed.
    answer->Cancel();
    return;
  }
  HMENU menu = BuildMenu(model);
  POINT at{target.x, target.y};
  // The target is in view coordinates, which match the client area because the picture is painted
  // at 0,0; TrackPopupMenu wants screen coordinates.
  ClientToScreen(window_, &at);
  // Blocks in a modal loop until the menu closes. With TPM_RETURNCMD it returns the chosen id
  // instead of posting WM_COMMAND, and 0 when nothing was chosen.
  int command = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
  DestroyMenu(menu);
  if (command > 0)
    answer->Continue(command, EVENTFLAG_NONE);
  else
    answer->Cancel();
}

bool BrowserImpl::HasDevTools() {
  // Asks the engine as well as the flag, so an inspector that closed before its callback task ran
  // is already counted as closed.
  if (view_ && has_devtools_ && !webkit::InspectorOpen(view_)) has_devtools_ = false;
  return has_devtools_;
}

bool BrowserImpl::IsFullscreen() { return view_host_ && view_host_->fullscreen; }

void BrowserImpl::ExitFullscreen(bool) {
  // Only sends the request; IsFullscreen keeps its value until the engine reports the change.
  if (view_) webkit::ExitFullscreen(view_);
}

void BrowserImpl::Find(const CefString& text, bool forward, bool match_case, bool find_next) {
  if (!view_ || !view_host_) return;
  std::string t = text.ToString();
  // Empty text ends the search and clears the selection instead of looking for nothing.
  if (t.empty()) return StopFinding(true);
  // A request to continue counts only if the text is unchanged; with different text it is treated
  // as a new search.
  bool same = find_next && t == view_host_->find_text;
  ++view_host_->find_id;
  // The search state is stored before webkit::Find is called, because the result callback reads it
  // to work out the ordinal.
  view_host_->find_next = same;
  view_host_->find_forward = forward;
  if (!same) {
    view_host_->find_ordinal = 0;
    webkit::StopFinding(view_, false);  // a new search starts over
  }
  view_host_->find_text = t;
  webkit::Find(view_, t, forward, match_case);
}

void BrowserImpl::StopFinding(bool clear_selection) {
  if (view_host_) {
    // Cleared before the engine is told, and cleared even if the view is gone, so that results
    // still queued are ignored.
    view_host_->find_text.clear();
    view_host_->find_ordinal = 0;
  }
  if (view_) webkit::StopFinding(view_, clear_selection);
}

}  // namespace cef_page
