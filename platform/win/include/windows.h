// Umbrella header of the Windows stand-in: each area has its own header under win/.
#pragma once

#include "win/types.h"
#include "win/error.h"

#if __has_include("win/strings.h")
#include "win/strings.h"
#endif
#if __has_include("win/files.h")
#include "win/files.h"
#endif
#if __has_include("win/module.h")
#include "win/module.h"
#endif
#if __has_include("win/kernel.h")
#include "win/kernel.h"
#endif
#if __has_include("win/sync.h")
#include "win/sync.h"
#endif
#if __has_include("win/file_mapping.h")
#include "win/file_mapping.h"
#endif
#if __has_include("win/process.h")
#include "win/process.h"
#endif
#if __has_include("win/memory_status.h")
#include "win/memory_status.h"
#endif
#if __has_include("win/ui.h")
#include "win/ui.h"
#endif
#if __has_include("win/messages.h")
#include "win/messages.h"
#endif
#if __has_include("win/debug.h")
#include "win/debug.h"
#endif
#if __has_include("win/timers.h")
#include "win/timers.h"
#endif
#if __has_include("win/com_memory.h")
#include "win/com_memory.h"
#endif
#if __has_include("win/known_folders.h")
#include "win/known_folders.h"
#endif
#if __has_include("win/version.h")
#include "win/version.h"
#endif
#if __has_include("win/shell.h")
#include "win/shell.h"
#endif
#if __has_include("win/dialogs.h")
#include "win/dialogs.h"
#endif
#if __has_include("win/url_escape.h")
#include "win/url_escape.h"
#endif
#if __has_include("win/command_line.h")
#include "win/command_line.h"
#endif
#if __has_include("win/display_devices.h")
#include "win/display_devices.h"
#endif
#if __has_include("win/registry.h")
#include "win/registry.h"
#endif
#if __has_include("win/machine.h")
#include "win/machine.h"
#endif
#if __has_include("win/gdi.h")
#include "win/gdi.h"
#endif
#if __has_include("win/window_layout.h")
#include "win/window_layout.h"
#endif
#if __has_include("win/screen_capture.h")
#include "win/screen_capture.h"
#endif
#if __has_include("win/menus.h")
#include "win/menus.h"
#endif
#if __has_include("win/resources.h")
#include "win/resources.h"
#endif
#if __has_include("win/message_box.h")
#include "win/message_box.h"
#endif
#if __has_include("win/clipboard.h")
#include "win/clipboard.h"
#endif
#if __has_include("win/dialog_boxes.h")
#include "win/dialog_boxes.h"
#endif
#if __has_include("win/services.h")
#include "win/services.h"
#endif
#if __has_include("win/event_log.h")
#include "win/event_log.h"
#endif
#if __has_include("win/pipes.h")
#include "win/pipes.h"
#endif
#if __has_include("win/keyboard.h")
#include "win/keyboard.h"
#endif
