// The X display as the screen of the UI stand-in: every shown top-level window is an X window that
// shows the window's composed picture, and X input and window-manager changes come back as the
// Windows input and messages they stand for.
#pragma once

#include "win/types.h"

namespace orvik_win_internal {

// True when the process has an X display (DISPLAY is set and the server answers); opened on the
// first call. ORVIK_X_WINDOWS=0 keeps the windows off the display.
bool XDisplayActive();

// The state of a top-level window changed (shown, hidden, moved, sized, show state, caption,
// activation, z-order): its X window follows. Any thread; ignores children and message-only windows.
void XWindowChanged(HWND hwnd);
// A window of the tree of `hwnd` painted: the top-level window's X window shows the new picture.
void XWindowPainted(HWND hwnd);
// The window goes away: so does its X window.
void XWindowDestroyed(HWND hwnd);

}  // namespace orvik_win_internal
