// Timers that post WM_TIMER to their thread's queue.
#pragma once

#include "win/messages.h"

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

// Arms (or re-arms) a timer; WM_TIMER comes each `uElapse` ms until KillTimer. With a null window
// a new id is returned. Returns 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
