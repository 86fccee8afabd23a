/*
 * Builds and runs one CEF Views window around a browser view, with an optional toolbar and menus
 * or floating overlay controls. Command-line switches read in the constructor, together with the
 * owner's answers, decide which of these appear. Create, or the two popup callbacks, make the
 * object, attach the browser view and then create the window; OnWindowCreated fills it, and
 * OnWindowChanged adds the controls once the browser view joins it. window_ is set from
 * OnWindowCreated until OnWindowDestroyed, and the show, size and update methods do nothing while
 * it is null. Button, menu and key input goes on to the browser or the owner.
 */
#include "browser/views_top_level_window.h"

#include <algorithm>

#include "browser/image_cache.h"
#include "browser/main_context.h"
#include "browser/views_colors.h"
#include "include/cef_command_line.h"
#include "include/views/cef_label_button.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

// Used as a pair when either requested dimension is not positive, so a request for 1024x0 becomes
// 800x600 and not 1024x600.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
// Key codes in the form that CefKeyEvent::windows_key_code and the accelerator calls use.
constexpr int kAltKey = 18;
constexpr int kReturnKey = 13;
constexpr int kXKey = 88;

// One menu entry; id is the command id the menu model reports when the entry is chosen.
struct TestItem {
  int id;
  const char* label;
};
// Array order is the order shown in the menu, which is why the ids are not sorted.
constexpr TestItem kTestItems[] = {
    {32700, "Get Source"},  {32701, "Get Text"},     {32703, "New Window"},    {32704, "Popup Window"},
    {32706, "Request"},     {32709, "Zoom In"},      {32710, "Zoom Out"},      {32711, "Zoom Reset"},
    {32707, "Begin Tracing"}, {32708, "End Tracing"}, {32705, "Print"},       {32714, "Print to PDF"},
    {32715, "Mute Audio"},  {32716, "Unmute Audio"}, {32702, "Other Tests"},
};

// Without a MainContext this answers false, so callers then take the path that uses no Chrome
// toolbar.
bool UseChromeRuntime() {
  MainContext* context = MainContext::Get();
  return context && context->UseChromeRuntime();
}

}  // namespace

// Must run on the UI thread. The delegate has to exist before the browser view that refers to it,
// so the object starts with a null view and receives it afterwards.
CefRefPtr<ViewsTopLevelWindow> ViewsTopLevelWindow::Create(ViewsTopLevelWindowOwner* owner,
                                                           CefRefPtr<CefClient> client, const CefString& url,
                                                           const CefBrowserSettings& settings,
                                                           CefRefPtr<CefDictionaryValue> extra_info,
                                                           CefRefPtr<CefRequestContext> request_context,
                                                           std::function<bool()> can_close) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<ViewsTopLevelWindow> self = new ViewsTopLevelWindow(owner, nullptr);
  CefRefPtr<CefBrowserView> browser_view =
      CefBrowserView::CreateBrowserView(client, url, settings, extra_info, request_context, self.get());
  // Has to precede CreateTopLevelWindow, because OnWindowCreated adds browser_view_ to the window.
  self->AttachBrowserView(browser_view);
  CefWindow::CreateTopLevelWindow(self.get());
  self->can_close_ = std::move(can_close);
  return self;
}

// The owner must be non-null and able to answer HasControls already, since it may be asked here. A
// null browser_view is allowed; AttachBrowserView then has to be called before the window is
// created.
ViewsTopLevelWindow::ViewsTopLevelWindow(ViewsTopLevelWindowOwner* owner, CefRefPtr<CefBrowserView> browser_view)
    : owner_(owner) {
  if (browser_view) AttachBrowserView(browser_view);
  CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
  // Both helpers tolerate a missing global command line: switches then count as absent and values
  // as empty.
  auto has = [&](const char* name) { return line && line->HasSwitch(name); };
  auto value = [&](const char* name) { return line ? line->GetSwitchValue(name).ToString() : std::string(); };

  frameless_ = has("hide-frame");
  // Overlay controls need a frameless window and are given up when the owner wants the full
  // controls, so the two sets do not compete.
  with_overlay_controls_ = frameless_ && !has("hide-overlays") && !owner_->HasControls();

  // The Chrome toolbar exists only with the Chrome runtime, so the switch is not consulted
  // otherwise.
  if (!UseChromeRuntime()) {
    toolbar_type_ = CEF_CTT_NONE;
  } else {
    // A missing or unknown value falls through to the last branch. For example, hide-frame alone,
    // with an owner that has no controls, gives the location-only toolbar, which the overlay can
    // host.
    const std::string toolbar = value("show-chrome-toolbar");
    if (toolbar == "none")
      toolbar_type_ = CEF_CTT_NONE;
    else if (toolbar == "location")
      toolbar_type_ = CEF_CTT_LOCATION;
    else
      toolbar_type_ = with_overlay_controls_ ? CEF_CTT_LOCATION : CEF_CTT_NORMAL;
  }

  // A missing or unknown value leaves the member at its initial setting.
  const std::string state = value("initial-show-state");
  if (state == "minimized")
    initial_show_state_ = CEF_SHOW_STATE_MINIMIZED;
  else if (state == "maximized")
    initial_show_state_ = CEF_SHOW_STATE_MAXIMIZED;
  else if (state == "fullscreen")
    initial_show_state_ = CEF_SHOW_STATE_FULLSCREEN;

  // A null menu_bar_ is a valid state: the menu button then takes over the menu's keyboard focus
  // handling.
  if (!has("hide-top-menu")) menu_bar_ = new MenuBarView(this, kFirstMenuId);
  frameless_pip_ = has("hide-pip-frame");
}

// The view must not be null. OnWindowChanged, OnLayoutChanged and the focus code recognise views
// by id, so without this id the controls would never be built.
void ViewsTopLevelWindow::AttachBrowserView(CefRefPtr<CefBrowserView> browser_view) {
  browser_view_ = browser_view;
  browser_view_->SetID(kBrowserViewId);
}

// The view can outlive or precede its browser, so both are tested.
bool ViewsTopLevelWindow::HasBrowser() const { return browser_view_ && browser_view_->GetBrowser(); }

// Focus is requested only after Show, and not for a window that is minimized.
void ViewsTopLevelWindow::ShowWindow() {
  if (!window_) return;
  window_->Show();
  if (browser_view_ && !window_->IsMinimized()) browser_view_->RequestFocus();
}

void ViewsTopLevelWindow::HideWindow() {
  if (window_) window_->Hide();
}

void ViewsTopLevelWindow::MinimizeWindow() {
  if (window_) window_->Minimize();
}

void ViewsTopLevelWindow::MaximizeWindow() {
  if (window_) window_->Maximize();
}

void ViewsTopLevelWindow::SetWindowBounds(const CefRect& bounds) {
  if (window_) window_->SetBounds(bounds);
}

void ViewsTopLevelWindow::ResizeTo(int width, int height) {
  if (window_) window_->SetSize(CefSize(width, height));
}

// Stores the limit that GetMinimumSize reports, then grows the window on whichever axis falls
// short. A 300x500 window given a 400x200 minimum becomes 400x500. Without a window the limit is
// not stored.
void ViewsTopLevelWindow::SetMinimumSize(int width, int height) {
  if (!window_) return;
  minimum_size_ = CefSize(width, height);
  const CefSize size = window_->GetSize();
  if (size.width < width || size.height < height)
    window_->SetSize(CefSize(std::max(size.width, width), std::max(size.height, height)));
}

// Closes by way of the browser host, not the window. With force false, a page's beforeunload
// handler can still cancel the close.
void ViewsTopLevelWindow::CloseWindow(bool force) {
  if (window_ && HasBrowser()) browser_view_->GetBrowser()->GetHost()->CloseBrowser(force);
}

void ViewsTopLevelWindow::SetAlwaysOnTop(bool on_top) {
  if (window_) window_->SetAlwaysOnTop(on_top);
}

// The location bar may be the Chrome toolbar, for which AsTextfield gives null; only the textfield
// made by MakeLocationBar is written.
void ViewsTopLevelWindow::UpdateAddress(const std::string& url) {
  if (!window_ || !location_bar_) return;
  if (CefRefPtr<CefTextfield> field = location_bar_->AsTextfield()) field->SetText(url);
}

void ViewsTopLevelWindow::UpdateTitle(const std::string& title) {
  if (window_) window_->SetTitle(title);
}

void ViewsTopLevelWindow::UpdateWindowIcon(CefRefPtr<CefImage> image) {
  if (window_) window_->SetWindowIcon(image);
}

// Carries the browser's fullscreen state to the window; OnWindowFullscreenTransition handles the
// other direction. Ignored with the Chrome runtime.
void ViewsTopLevelWindow::UpdateFullscreen(bool fullscreen) {
  if (window_ && !UseChromeRuntime()) window_->SetFullscreen(fullscreen);
}

// The browser view is sized first because the window's preferred size is computed from its
// children. position is ignored unless has_position is set.
void ViewsTopLevelWindow::ResizeToContent(const CefSize& size, bool has_position, const CefPoint& position) {
  if (!window_) return;
  if (browser_view_) browser_view_->SetSize(size);
  window_->SizeToPreferredSize();
  if (has_position) window_->SetPosition(position);
}

// With the normal Chrome toolbar there are no buttons of this class to update. Otherwise exactly
// one of Reload and Stop ends up enabled, following is_loading.
void ViewsTopLevelWindow::UpdateLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  if (!window_ || toolbar_type_ == CEF_CTT_NORMAL) return;
  if (with_controls_) {
    EnableControl(kBackId, can_go_back);
    EnableControl(kForwardId, can_go_forward);
    EnableControl(kReloadId, !is_loading);
    EnableControl(kStopId, is_loading);
  }
  // The textfield is created disabled, so the first loading update is what makes it usable.
  if (location_bar_) EnableControl(kLocationBarId, true);
}

void ViewsTopLevelWindow::EnableControl(int id, bool enable) {
  if (!window_) return;
  // The Chrome toolbar used as a location bar is not given kLocationBarId, so an id lookup would
  // miss it; the stored pointer covers both kinds.
  CefRefPtr<CefView> view = id == kLocationBarId ? location_bar_ : window_->GetViewForID(id);
  if (view) view->SetEnabled(enable);
}

// Regions arrive relative to the browser view but the window needs its own coordinates. With the
// view 40 pixels down under a toolbar, a region at (10, 5) moves to (10, 45) and keeps its size.
void ViewsTopLevelWindow::UpdateDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
  if (!window_ || !browser_view_) return;
  std::vector<CefDraggableRegion> converted;
  for (const auto& region : regions) {
    CefPoint origin(region.bounds.x, region.bounds.y);
    browser_view_->ConvertPointToWindow(origin);
    converted.emplace_back(CefRect(origin.x, origin.y, region.bounds.width, region.bounds.height), region.draggable);
  }
  // Must come before SetDraggableRegions, so that anything the overlay adds to the list reaches
  // the window.
  if (overlay_controls_) overlay_controls_->AddExcludedRegions(converted);
  window_->SetDraggableRegions(converted);
}

void ViewsTopLevelWindow::FocusToolbar() {
  if (!window_) return;
  CefRefPtr<CefView> view = toolbar_type_ == CEF_CTT_NORMAL ? toolbar_ : location_bar_;
  if (view) view->RequestFocus();
}

void ViewsTopLevelWindow::StyleContextMenu(CefRefPtr<CefMenuModel> model) { ViewsColors::StyleMenu(model); }

// First half of popup creation: the delegate is made before its browser view exists, and
// OnPopupBrowserViewCreated attaches the view later. The owner picks the popup's own owner; null
// means no delegate from here.
CefRefPtr<CefBrowserViewDelegate> ViewsTopLevelWindow::GetDelegateForPopupBrowserView(
    CefRefPtr<CefBrowserView> /*browser_view*/, const CefBrowserSettings& /*settings*/, CefRefPtr<CefClient> client,
    bool /*is_devtools*/) {
  ViewsTopLevelWindowOwner* popup_owner = owner_->GetOwnerForPopup(client);
  if (!popup_owner) return nullptr;
  return new ViewsTopLevelWindow(popup_owner, nullptr);
}

bool ViewsTopLevelWindow::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> /*browser_view*/,
                                                    CefRefPtr<CefBrowserView> popup_browser_view,
                                                    bool /*is_devtools*/) {
  // The delegate is the object returned by GetDelegateForPopupBrowserView. If there is none, or it
  // has another type, returning false leaves CEF to put the popup in a default window.
  CefRefPtr<CefViewDelegate> delegate = popup_browser_view->GetDelegate();
  auto* popup = dynamic_cast<ViewsTopLevelWindow*>(delegate.get());
  if (!popup) return false;
  // Same order as in Create: view first, then window. A popup gets no can_close_ callback, so
  // CanClose asks only its browser.
  popup->AttachBrowserView(popup_browser_view);
  CefWindow::CreateTopLevelWindow(popup);
  return true;
}

cef_chrome_toolbar_type_t ViewsTopLevelWindow::GetChromeToolbarType(CefRefPtr<CefBrowserView>) {
  return toolbar_type_;
}

bool ViewsTopLevelWindow::UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView>) {
  return frameless_pip_;
}

void ViewsTopLevelWindow::OnButtonPressed(CefRefPtr<CefButton> button) {
  if (!HasBrowser()) return;
  CefRefPtr<CefBrowser> browser = browser_view_->GetBrowser();
  switch (button->GetID()) {
    case kBackId:
      browser->GoBack();
      break;
    case kForwardId:
      browser->GoForward();
      break;
    case kStopId:
      browser->StopLoad();
      break;
    case kReloadId:
      browser->Reload();
      break;
    default:
      break;
  }
}

void ViewsTopLevelWindow::OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                                              CefRefPtr<CefMenuButtonPressedLock> /*lock*/) {
  CefPoint point = screen_point;
  // The overlay menu is anchored by its top left corner, so the point is moved across by the
  // button's width less 4. A 40-pixel button shifts it 36 left, or 36 right in right-to-left
  // layouts.
  if (with_overlay_controls_) {
    const int shift = menu_button->GetBounds().width - 4;
    point.x += cef_is_rtl() ? shift : -shift;
  }
  menu_button->ShowMenu(button_menu_model_, point,
                        with_overlay_controls_ ? CEF_MENU_ANCHOR_TOPLEFT : CEF_MENU_ANCHOR_TOPRIGHT);
}

// Shared end point for the button menu, whose model has this object as delegate, and for the menu
// bar through OnMenuBarCommand.
void ViewsTopLevelWindow::ExecuteCommand(CefRefPtr<CefMenuModel>, int command_id, cef_event_flags_t) {
  if (command_id == kExitCommand) owner_->OnExitCommand();
}

void ViewsTopLevelWindow::OnMenuBarCommand(CefRefPtr<CefMenuModel> menu_model, int command_id,
                                           cef_event_flags_t event_flags) {
  ExecuteCommand(menu_model, command_id, event_flags);
}

bool ViewsTopLevelWindow::OnKeyEvent(CefRefPtr<CefTextfield> textfield, const CefKeyEvent& event) {
  if (!window_ || !browser_view_) return false;
  // Other keys return false so the textfield handles them as normal typing. Return is consumed
  // even when the text is empty or there is no browser.
  if (event.type != KEYEVENT_RAWKEYDOWN || event.windows_key_code != kReturnKey) return false;
  const CefString url = textfield->GetText();
  if (!url.empty() && HasBrowser()) browser_view_->GetBrowser()->GetMainFrame()->LoadURL(url);
  return true;
}

// Setup order matters here: flags and menus first, then the browser view, whose insertion triggers
// OnWindowChanged and builds the controls, then layout, and showing last.
void ViewsTopLevelWindow::OnWindowCreated(CefRefPtr<CefWindow> window) {
  window_ = window;
  window_->SetID(kWindowId);
  // OnWindowChanged reads this flag during AddChildView below, so it must be set by then.
  with_controls_ = owner_->HasControls();
  owner_->OnTopLevelWindowCreated(this);

  CefRect bounds = owner_->GetInitialBounds();
  // Only the size is replaced; the origin is kept. (50, 50, 0, 300) becomes (50, 50, 800, 600).
  if (bounds.width <= 0 || bounds.height <= 0) {
    bounds.width = kDefaultWidth;
    bounds.height = kDefaultHeight;
  }
  // An origin of (0, 0) counts as unspecified and centres the window, so that exact corner cannot
  // be requested.
  if (bounds.x != 0 || bounds.y != 0)
    window_->SetBounds(bounds);
  else
    window_->CenterWindow(CefSize(bounds.width, bounds.height));

  ViewsColors::StylePanel(window_);
  // Comes before the browser view is added, because BuildToolbar takes the menu bar's panel and
  // measures its height.
  if (with_controls_ || with_overlay_controls_) BuildMenus();

  if (with_controls_) {
    CefBoxLayoutSettings settings;
    settings.horizontal = false;
    settings.between_child_spacing = 2;
    settings.cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
    CefRefPtr<CefBoxLayout> layout = window_->SetToBoxLayout(settings);
    window_->AddChildView(browser_view_);
    // The browser view is the one child with flex, so it takes the height the menu bar and toolbar
    // leave.
    layout->SetFlexForView(browser_view_, 1);
    // Lets the window's accelerators act before the page sees the keys.
    browser_view_->SetPreferAccelerators(true);
    // The flags are shift, control, alt and high priority, so this is Alt+X; it arrives in
    // OnAccelerator.
    window_->SetAccelerator(kExitCommand, kXKey, false, false, true, true);
    // Possible only now, since toolbar_ is created while the browser view is being added.
    if (initial_show_state_ == CEF_SHOW_STATE_FULLSCREEN) ShowToolbar(false);
  } else {
    window_->AddChildView(browser_view_);
    // With controls, BuildToolbar works out the minimum from the real widgets instead.
    minimum_size_ = CefSize(100, 100);
  }
  window_->Layout();

  if (!owner_->StartsHidden()) ShowWindow();
}

void ViewsTopLevelWindow::OnWindowDestroyed(CefRefPtr<CefWindow>) {
  // Keeps this object alive while the owner and the views below let go of their references to it.
  CefRefPtr<ViewsTopLevelWindow> self(this);
  // The owner is told first, while the views and window_ are still set.
  owner_->OnTopLevelWindowDestroyed(this);
  browser_view_ = nullptr;
  button_menu_model_ = nullptr;
  if (menu_bar_) {
    menu_bar_->Reset();
    menu_bar_ = nullptr;
  }
  menu_button_ = nullptr;
  // The toolbar's buttons and the location bar hold this object as their delegate.
  toolbar_ = nullptr;
  location_bar_ = nullptr;
  window_ = nullptr;
}

void ViewsTopLevelWindow::OnWindowActivationChanged(CefRefPtr<CefWindow>, bool active) {
  if (active) owner_->OnTopLevelWindowActivated(this);
}

// Hides the toolbar in fullscreen and restores it afterwards. If the window has left fullscreen
// but the browser has not, the browser is told to leave too; the IsFullscreen test avoids a
// needless second request.
void ViewsTopLevelWindow::OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool /*is_completed*/) {
  const bool fullscreen = window->IsFullscreen();
  if (with_controls_) ShowToolbar(!fullscreen);
  if (!UseChromeRuntime() && !fullscreen && HasBrowser()) {
    CefRefPtr<CefBrowserHost> host = browser_view_->GetBrowser()->GetHost();
    if (host->IsFullscreen()) host->ExitFullscreen(false);
  }
}

CefRefPtr<CefWindow> ViewsTopLevelWindow::GetParentWindow(CefRefPtr<CefWindow>, bool*, bool*) {
  return owner_->GetParentWindow();
}

// Gives a size up front only for a frameless window that is to be centred: (0, 0, 0, 0) yields (0,
// 0, 800, 600), while (50, 50, 640, 480) yields an empty rectangle and is left to OnWindowCreated.
CefRect ViewsTopLevelWindow::GetInitialBounds(CefRefPtr<CefWindow>) {
  if (!frameless_) return CefRect();
  CefRect bounds = owner_->GetInitialBounds();
  if (bounds.width <= 0 || bounds.height <= 0) {
    bounds.width = kDefaultWidth;
    bounds.height = kDefaultHeight;
  }
  return bounds.x == 0 && bounds.y == 0 ? bounds : CefRect();
}

cef_show_state_t ViewsTopLevelWindow::GetInitialShowState(CefRefPtr<CefWindow>) { return initial_show_state_; }

bool ViewsTopLevelWindow::IsFrameless(CefRefPtr<CefWindow>) { return frameless_; }

bool ViewsTopLevelWindow::CanResize(CefRefPtr<CefWindow>) { return true; }

// The callback is asked first, and its refusal stops the close before the browser hears of it.
// TryCloseBrowser returns false while the browser is still closing, so this can run several times
// for one close.
bool ViewsTopLevelWindow::CanClose(CefRefPtr<CefWindow>) {
  if (can_close_ && !can_close_()) return false;
  bool answer = true;
  if (HasBrowser()) answer = browser_view_->GetBrowser()->GetHost()->TryCloseBrowser();
  // Dropped only once closing is agreed, so earlier refused attempts still consult it; clearing it
  // also releases whatever it captured.
  if (answer) can_close_ = nullptr;
  return answer;
}

bool ViewsTopLevelWindow::OnAccelerator(CefRefPtr<CefWindow>, int command_id) {
  if (command_id != kExitCommand) return false;
  owner_->OnExitCommand();
  return true;
}

bool ViewsTopLevelWindow::OnKeyEvent(CefRefPtr<CefWindow>, const CefKeyEvent& event) {
  if (!window_ || !with_controls_) return false;
  if (event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == kAltKey) {
    // Read before SetMenuFocusable, which overwrites menu_has_focus_. Alt thus toggles: the first
    // press enters the menu, the second leaves it and returns focus to the view OnFocus last
    // recorded.
    const bool had_focus = menu_has_focus_;
    SetMenuFocusable(!had_focus);
    if (had_focus && last_focused_view_)
      if (CefRefPtr<CefView> view = window_->GetViewForID(last_focused_view_)) view->RequestFocus();
    return true;
  }
  if (menu_has_focus_ && menu_bar_) return menu_bar_->HandleKey(event);
  return false;
}

// This object is also the delegate of buttons, the textfield and the browser view. They get an
// empty size, meaning no limit, and only the window gets minimum_size_.
CefSize ViewsTopLevelWindow::GetMinimumSize(CefRefPtr<CefView> view) {
  return view && view->GetID() == kWindowId ? minimum_size_ : CefSize();
}

// Controls are built here and not earlier because the Chrome toolbar can be fetched only after the
// browser view has joined a window.
void ViewsTopLevelWindow::OnWindowChanged(CefRefPtr<CefView> view, bool added) {
  if (!view || view->GetID() != kBrowserViewId) return;
  if (added) {
    if (with_controls_) BuildToolbar();
    if (with_overlay_controls_) {
      overlay_controls_ = new OverlayButtonPanel;
      MakeLocationBar();
      MakeMenuButton();
      // Needs the button and location bar made just above; the last argument tells the panel
      // whether a Chrome toolbar is in use.
      overlay_controls_->Attach(view->GetWindow(), menu_button_, location_bar_, toolbar_type_ != CEF_CTT_NONE);
    }
  } else if (overlay_controls_) {
    overlay_controls_->Detach();
    overlay_controls_ = nullptr;
    location_bar_ = nullptr;
  }
}

// Overlay controls float above the browser view, so they must be placed again whenever its bounds
// change.
void ViewsTopLevelWindow::OnLayoutChanged(CefRefPtr<CefView> view, const CefRect&) {
  if (view && view->GetID() == kBrowserViewId && overlay_controls_) overlay_controls_->UpdateLayout();
}

void ViewsTopLevelWindow::OnFocus(CefRefPtr<CefView> view) {
  if (!view) return;
  const int id = view->GetID();
  const bool menu_bar_id = menu_bar_ && menu_bar_->HasMenuId(id);
  // Ids in the menu bar are not recorded, so leaving the menu can restore the view that had focus
  // before it.
  if (id != last_focused_view_ && !menu_bar_id) last_focused_view_ = id;
  if (menu_has_focus_) {
    // What counts as the menu depends on the setup: any menu bar id, or just the menu button when
    // there is no bar. Focus anywhere else ends menu mode.
    const bool menu_view = menu_bar_ ? menu_bar_id : id == kMenuButtonId;
    if (!menu_view) SetMenuFocusable(false);
  }
}

void ViewsTopLevelWindow::AddTestItems(CefRefPtr<CefMenuModel> model) {
  for (const auto& item : kTestItems) model->AddItem(item.id, item.label);
}

void ViewsTopLevelWindow::BuildMenus() {
  button_menu_model_ = CefMenuModel::CreateMenuModel(this);
  CefRefPtr<CefMenuModel> tests = button_menu_model_->AddSubMenu(0, "&Tests");
  ViewsColors::StyleMenu(button_menu_model_);
  AddTestItems(tests);
  button_menu_model_->AddItem(kExitCommand, "E&xit");
  // The index is that of the Exit item just added: after the submenu at 0 the count is 2, so this
  // is 1.
  button_menu_model_->SetAcceleratorAt(button_menu_model_->GetCount() - 1, kXKey, false, false, true);

  if (menu_bar_) {
    CefRefPtr<CefMenuModel> file = menu_bar_->AddMenu("&File");
    file->AddItem(kExitCommand, "E&xit");
    file->SetAcceleratorAt(file->GetCount() - 1, kXKey, false, false, true);
    AddTestItems(menu_bar_->AddMenu("&Tests"));
  }
}

// Uses the Chrome toolbar when the normal type is set and one is available; otherwise assembles a
// row of buttons, location bar and menu button. It then derives minimum_size_ from the laid-out
// result.
void ViewsTopLevelWindow::BuildToolbar() {
  CefRefPtr<CefView> top_panel = menu_bar_ ? menu_bar_->GetPanel() : nullptr;
  if (toolbar_type_ == CEF_CTT_NORMAL && browser_view_) toolbar_ = browser_view_->GetChromeToolbar();

  std::vector<CefRefPtr<CefLabelButton>> browse_buttons;
  if (!toolbar_) {
    const std::pair<const char*, int> buttons[] = {{"Back", kBackId}, {"Forward", kForwardId},
                                                   {"Reload", kReloadId}, {"Stop", kStopId}};
    for (const auto& [label, id] : buttons) {
      CefRefPtr<CefLabelButton> button = CefLabelButton::CreateLabelButton(this, label);
      button->SetID(id);
      ViewsColors::StyleButton(button);
      button->SetInkDropEnabled(true);
      // Stays disabled until UpdateLoadingState reports what the browser can do.
      button->SetEnabled(false);
      button->SetFocusable(false);
      browse_buttons.push_back(button);
    }
    MakeLocationBar();
    MakeMenuButton();
    CefRefPtr<CefPanel> panel = CefPanel::CreatePanel(nullptr);
    CefBoxLayoutSettings settings;
    settings.horizontal = true;
    settings.cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
    CefRefPtr<CefBoxLayout> layout = panel->SetToBoxLayout(settings);
    for (auto& button : browse_buttons) panel->AddChildView(button);
    panel->AddChildView(location_bar_);
    panel->AddChildView(menu_button_);
    ViewsColors::StylePanel(panel);
    layout->SetFlexForView(location_bar_, 1);
    toolbar_ = panel;
  }

  // Both go in front of the browser view already in the window: menu bar at 0 and toolbar at 1, or
  // the toolbar at 0 without a menu bar.
  int index = 0;
  if (top_panel) window_->AddChildViewAt(top_panel, index++);
  window_->AddChildViewAt(toolbar_, index);
  window_->Layout();

  // Gives the four buttons one common size. Preferred widths of 40, 60, 50 and 40 make each at
  // least 60 wide.
  if (!browse_buttons.empty()) {
    CefSize largest;
    for (auto& button : browse_buttons) {
      const CefSize s = button->GetPreferredSize();
      largest.width = std::max(largest.width, s.width);
      largest.height = std::max(largest.height, s.height);
    }
    for (auto& button : browse_buttons) {
      button->SetMinimumSize(largest);
      button->InvalidateLayout();
    }
    // A second layout is needed so that the bounds read next reflect the new button sizes.
    window_->Layout();
    // Leaves 100 pixels beyond the buttons: four of 60 and a menu button of 30 give 240 + 30 + 100
    // = 370.
    minimum_size_.width = 4 * browse_buttons[0]->GetBounds().width + menu_button_->GetBounds().width + 100;
  } else {
    minimum_size_.width = 200;
  }
  // Keeps 100 pixels of height for the page: a toolbar of 40 and a menu bar of 25 give 165.
  minimum_size_.height = toolbar_->GetBounds().height + 100 + (top_panel ? top_panel->GetBounds().height : 0);
}

// Prefers the Chrome toolbar in location mode and falls back to a plain textfield, whose Return
// key reaches OnKeyEvent. location_bar_ is non-null afterwards.
CefRefPtr<CefView> ViewsTopLevelWindow::MakeLocationBar() {
  if (toolbar_type_ == CEF_CTT_LOCATION && browser_view_) {
    location_bar_ = browser_view_->GetChromeToolbar();
    if (location_bar_) ViewsColors::StyleView(location_bar_);
  }
  if (!location_bar_) {
    CefRefPtr<CefTextfield> field = CefTextfield::CreateTextfield(this);
    field->SetID(kLocationBarId);
    field->SetEnabled(false);
    ViewsColors::StyleTextfield(field);
    location_bar_ = field;
  }
  return location_bar_;
}

CefRefPtr<CefMenuButton> ViewsTopLevelWindow::MakeMenuButton() {
  menu_button_ = CefMenuButton::CreateMenuButton(this, CefString());
  menu_button_->SetID(kMenuButtonId);
  CefRefPtr<ImageCache> cache = owner_->GetImageCache();
  menu_button_->SetImage(CEF_BUTTON_STATE_NORMAL, cache ? cache->GetCachedImage("menu_icon") : nullptr);
  ViewsColors::StyleButton(menu_button_);
  menu_button_->SetInkDropEnabled(true);
  // Overrides the default minimum so the button can shrink to fit its icon.
  menu_button_->SetMinimumSize(CefSize(0, 0));
  return menu_button_;
}

// Moves keyboard focus handling to the menu bar or, without one, to the menu button.
// menu_has_focus_ is updated last, so OnFocus calls made during the change still see the old
// value.
void ViewsTopLevelWindow::SetMenuFocusable(bool focusable) {
  if (!window_ || !with_controls_) return;
  if (menu_bar_) {
    menu_bar_->SetMenuFocusable(focusable);
  } else if (CefRefPtr<CefView> button = window_->GetViewForID(kMenuButtonId)) {
    button->SetFocusable(focusable);
    if (focusable) button->RequestFocus();
  }
  menu_has_focus_ = focusable;
}

void ViewsTopLevelWindow::ShowToolbar(bool show) {
  if (!window_ || !with_controls_ || !toolbar_) return;
  // Fullscreen callbacks may repeat the same state, and this avoids a pointless new layout. Only
  // toolbar_ is toggled; the menu bar panel is a separate child.
  if (toolbar_->IsVisible() == show) return;
  toolbar_->SetVisible(show);
  toolbar_->InvalidateLayout();
  window_->Layout();
}

}  // namespace client
