// Key lookups shared by the synthetic key events of the web-engine views.
#pragma once

#include <gtk/gtk.h>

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
