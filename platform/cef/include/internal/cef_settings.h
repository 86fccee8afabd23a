// Settings of the embedded browser (global) and of each browser. Text fields are CefString.
#pragma once

#include <cstddef>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// Carries configuration into the embedded browser as plain data on two levels: CefSettings for the
// whole process and CefBrowserSettings for a single browser. Fields start at 0, empty text or a
// named default, so a caller fills in just what should differ. Switches in CefSettings are ints
// with 0 for off, while those of a browser use cef_state_t, which also has a default state.
struct CefSettings {
  std::size_t size = sizeof(CefSettings);
  // Worded as a negative: leaving it at 0 keeps the sandbox on.
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  // Folder of the request context's data (preferences); root_cache_path holds the global data.
  CefString cache_path;
  // CEF expects cache_path to be this folder or one below it, so change the two together.
  CefString root_cache_path;
  int persist_session_cookies = 0;
  CefString user_agent;
  CefString user_agent_product;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  cef_log_items_t log_items = LOG_ITEMS_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
  CefString cookieable_schemes_list;
  // Qualifies the list above: when nonzero, the listed schemes replace the default cookieable ones
  // instead of adding to them.
  int cookieable_schemes_exclude_defaults = 0;
  CefString chrome_policy_id;
  int chrome_app_icon_id = 0;
};

struct CefBrowserSettings {
  std::size_t size = sizeof(CefBrowserSettings);
  int windowless_frame_rate = 0;
  CefString standard_font_family;
  CefString fixed_font_family;
  CefString serif_font_family;
  CefString sans_serif_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  CefString default_encoding;
  cef_state_t remote_fonts = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_close_windows = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t javascript_dom_paste = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
  cef_state_t text_area_resize = STATE_DEFAULT;
  cef_state_t tab_to_links = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t databases = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  cef_color_t background_color = 0;
  cef_state_t chrome_status_bubble = STATE_DEFAULT;
  cef_state_t chrome_zoom_bubble = STATE_DEFAULT;
};
