// Keys, menus, cursors, drags and permissions of the handler interfaces.
#pragma once

#include <cstdint>

#include <windows.h>

#include "include/internal/cef_types_wrappers.h"

using CefEventHandle = MSG*;
using CefCursorHandle = HCURSOR;

// Defines the values that input, menu, cursor, drag and permission handlers exchange with the
// browser. Enums with power-of-two values are masks to be combined with OR, as CefKeyEvent does in
// its modifiers field; the others hold one choice at a time. Event and cursor handles are the
// native Windows types, so code using them depends on windows.h.
typedef enum {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
  EVENTFLAG_ALTGR_DOWN = 1 << 12,
  EVENTFLAG_IS_REPEAT = 1 << 13,
} cef_event_flags_t;

typedef enum {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN,
  KEYEVENT_KEYUP,
  KEYEVENT_CHAR,
} cef_key_event_type_t;

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;  // cef_event_flags_t bits
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  // One UTF-16 unit, so a character above U+FFFF, which needs two units, does not fit in a single
  // event.
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
};

typedef enum {
  CT_POINTER = 0,
  CT_CROSS,
  CT_HAND,
  CT_IBEAM,
  CT_WAIT,
  CT_HELP,
  // Pinned to 43 and not 6, the next number after CT_HELP, so shapes added in between do not move
  // it.
  CT_CUSTOM = 43,
} cef_cursor_type_t;

struct CefCursorInfo {
  CefPoint hotspot;
  float image_scale_factor = 1;
  // A bare pointer with no length of its own. The struct never frees it, and copying the struct
  // copies just the address, so the pixels must outlive each copy that is read.
  void* buffer = nullptr;
  CefSize size;
};

struct CefDraggableRegion {
  CefRect bounds;
  int draggable = 0;
  CefDraggableRegion() = default;
  // Takes a bool but stores an int: true becomes 1 and false 0.
  CefDraggableRegion(const CefRect& b, bool d) : bounds(b), draggable(d) {}
};

typedef enum {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  // Sets all 32 bits, including ones with no name here. The named operations add up to 63, so test
  // single bits with AND instead of comparing a combined mask with this value.
  DRAG_OPERATION_EVERY = 0xFFFFFFFF,
} cef_drag_operations_mask_t;

// One click can set several bits: an image inside a link gives CM_TYPEFLAG_LINK |
// CM_TYPEFLAG_MEDIA, 4 + 8 = 12.
typedef enum {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
} cef_context_menu_type_flags_t;

typedef enum {
  MENUITEMTYPE_NONE,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_CHECK,
  MENUITEMTYPE_RADIO,
  MENUITEMTYPE_SEPARATOR,
  MENUITEMTYPE_SUBMENU,
} cef_menu_item_type_t;

// Menu command identifiers of the embedded browser.
enum {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
  // Application commands belong between this and MENU_ID_USER_LAST, 2001 identifiers with both
  // ends included, which keeps them clear of the built-in ones above.
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_USER_LAST = 28500,
};

typedef enum {
  QM_EDITFLAG_NONE = 0,
  QM_EDITFLAG_CAN_ELLIPSIS = 1 << 0,
  QM_EDITFLAG_CAN_CUT = 1 << 1,
  QM_EDITFLAG_CAN_COPY = 1 << 2,
  QM_EDITFLAG_CAN_PASTE = 1 << 3,
} cef_quick_menu_edit_state_flags_t;

// Not interchangeable with cef_permission_request_types_t: camera capture is 2 here, but the
// camera stream is 4 there.
typedef enum {
  CEF_MEDIA_PERMISSION_NONE = 0,
  CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE = 1 << 0,
  CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE = 1 << 1,
  CEF_MEDIA_PERMISSION_DESKTOP_AUDIO_CAPTURE = 1 << 2,
  CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE = 1 << 3,
} cef_media_access_permission_types_t;

// There is no neutral value: accept is 0, so a zero-initialized result grants the request.
typedef enum {
  CEF_PERMISSION_RESULT_ACCEPT,
  CEF_PERMISSION_RESULT_DENY,
  CEF_PERMISSION_RESULT_DISMISS,
  CEF_PERMISSION_RESULT_IGNORE,
} cef_permission_request_result_t;

// Sparse bits that combine: camera and microphone together are 4 + 4096 = 4100.
typedef enum {
  CEF_PERMISSION_TYPE_NONE = 0,
  CEF_PERMISSION_TYPE_CAMERA_STREAM = 1 << 2,
  CEF_PERMISSION_TYPE_CLIPBOARD = 1 << 3,
  CEF_PERMISSION_TYPE_GEOLOCATION = 1 << 7,
  CEF_PERMISSION_TYPE_MIC_STREAM = 1 << 12,
  CEF_PERMISSION_TYPE_NOTIFICATIONS = 1 << 16,
} cef_permission_request_types_t;

typedef enum {
  CEF_CPAIT_COOKIE_CONTROLS = 0,
  CEF_CPAIT_FIND,
  // An upper bound and not an icon; it is set by hand and does not follow from the entries above.
  CEF_CPAIT_MAX_VALUE = 32,
} cef_chrome_page_action_icon_type_t;

typedef enum {
  CEF_CTBT_CAST = 0,
  CEF_CTBT_DOWNLOAD,
  CEF_CTBT_MAX_VALUE = 16,
} cef_chrome_toolbar_button_type_t;
