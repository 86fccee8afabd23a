// What a view does beyond loading pages: pictures as the page paints, find in page, full screen,
// cursor changes, keys the page left alone, context menus and the inspector. Made on top of an
// engine View; its events arrive on the engine thread and end with the view's widget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webkit_engine.h"

namespace cef_page::webkit {

// The named cursors the view may show.
enum class Cursor { kPointer, kHand, kText, kWait, kHelp, kCross, kMove, kNotAllowed, kProgress, kOther };

struct ContextMenuTarget {
  int x = 0, y = 0;  // view coordinates
  std::string link_url;
  bool editable = false;
  std::string selection;  // the selected text
  bool media = false;
};

struct ViewWatch {
  // A new picture of the view: after a load, a size change or when the page painted (at most
  // one picture per kMinPictureIntervalMs).
  std::function<void(std::shared_ptr<const Picture>)> on_picture;
  std::function<void(Cursor cursor)> on_cursor;
  std::function<void(bool fullscreen)> on_fullscreen;
  // A key press the page did not take; `token` is the one given to SendKeyPress.
  std::function<void(uint64_t token)> on_unhandled_key;
  std::function<void(const ContextMenuTarget& target)> on_context_menu;
  // Matches of a search: `count` in all, `found` false when there is none; the match found at
  // x, y, width, height of the view (all 0 when unknown).
  std::function<void(int count, bool found, int x, int y, int width, int height)> on_find_result;
  std::function<void()> on_inspector_closed;
};

constexpr int kMinPictureIntervalMs = 33;

// Connects `watch` to the view (blocks until connected); false when the view is gone.
bool Watch(const std::shared_ptr<View>& view, ViewWatch watch);

// A key press and release to the page; a press the page leaves comes back as on_unhandled_key.
// `keyval` is a GDK key value; `character` (may be 0) is the text it types.
void SendKeyPress(const std::shared_ptr<View>& view, unsigned keyval, uint32_t character, unsigned modifiers,
                  uint64_t token);
// The right button's press and release at view coordinates: unless the page prevents its
// "contextmenu" event, on_context_menu tells what is there.
void ContextMenuAt(const std::shared_ptr<View>& view, int x, int y);

// Find in page, wrapping around at either end; searching the same text again moves on from the
// match found last (backwards when `forward` is false).
void Find(const std::shared_ptr<View>& view, const std::string& text, bool forward, bool match_case);
void StopFinding(const std::shared_ptr<View>& view, bool clear_selection);

void ShowInspector(const std::shared_ptr<View>& view);
void CloseInspector(const std::shared_ptr<View>& view);
// True while the inspector's window is open.
bool InspectorOpen(const std::shared_ptr<View>& view);

// Leaves the page's full screen.
void ExitFullscreen(const std::shared_ptr<View>& view);

}  // namespace cef_page::webkit
