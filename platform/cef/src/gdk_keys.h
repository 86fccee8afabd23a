// The synthetic key and pointer events of the web-engine views.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

// The first hardware keycode the window's keymap gives for a keyval, 0 when it has none.
inline guint16 HardwareKeycode(GdkWindow* window, guint keyval) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                        &count) &&
      count > 0)
    keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  return keycode;
}

// A key event for `window` as the keyboard would give it; `character` (may be 0) is the text the
// key types.
inline GdkEvent* NewKeyEvent(GdkEventType type, GdkWindow* window, guint keyval, guint state, uint32_t character) {
  GdkEvent* e = gdk_event_new(type);
  e->key.window = GDK_WINDOW(g_object_ref(window));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.hardware_keycode = HardwareKeycode(window, keyval);
  char text[8] = {0};
  if (character) g_unichar_to_utf8(character, text);
  e->key.string = g_strdup(text);
  e->key.length = static_cast<gint>(std::char_traits<char>::length(text));
  if (GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))))
    gdk_event_set_device(e, keyboard);
  return e;
}

// A pointer move (GDK_MOTION_NOTIFY) or a button's press or release at window coordinates.
inline GdkEvent* NewPointerEvent(GdkEventType type, GdkWindow* window, int x, int y, guint button) {
  GdkEvent* e = gdk_event_new(type);
  if (type == GDK_MOTION_NOTIFY) {
    e->motion.window = GDK_WINDOW(g_object_ref(window));
    e->motion.send_event = TRUE;
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
  } else {
    e->button.window = GDK_WINDOW(g_object_ref(window));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = button;
  }
  if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))))
    gdk_event_set_device(e, pointer);
  return e;
}
