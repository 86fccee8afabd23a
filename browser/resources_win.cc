// The executable's resource script: strings, the main menu and the title bar's SVG icons.
#include <win/resource_table.h>
#include <windows.h>

#include "browser/embedded_pictures.h"
#include "browser/resource.h"
#include "browser/resource_util_win.h"

namespace client {

namespace {

using orvik::win::MenuTemplateItem;

// Shapes only: every icon is recoloured when drawn.
const char kIconCameraAttention[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#000\"/>"
    "</svg>";
// The body is the same 10 by 8 rectangle as in the standby icon, here filled and with a lens from
// x 11 to 15. As colours are replaced when drawing, the camera states must differ in shape.
const char kIconCameraConnected[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect x=\"1\" y=\"4\" width=\"10\" height=\"8\" "
    "rx=\"1\" fill=\"#000\"/><path d=\"M11 7 L15 4 L15 12 L11 9 Z\" fill=\"#000\"/></svg>";
const char kIconCameraStandby[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect x=\"1\" y=\"4\" width=\"10\" height=\"8\" "
    "rx=\"1\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.5\"/></svg>";
// SVG's y axis grows downwards, so the line from (4,6) through (8,10) to (12,6) points down.
// Without fill="none" the open path would be painted as a triangle.
const char kIconChevron[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><path d=\"M4 6 L8 10 L12 6\" fill=\"none\" "
    "stroke=\"#000\" stroke-width=\"1.5\"/></svg>";
// This and the icons below use a 32-unit grid with strokes of 3, which keeps the line weight of
// the 16-unit icons with strokes of 1.5: both are 3/32 of the width.
const char kIconClose[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><path d=\"M4 4 L28 28 M28 4 L4 28\" "
    "stroke=\"#000\" stroke-width=\"3\" fill=\"none\"/></svg>";
const char kIconMaximize[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"4\" y=\"4\" width=\"24\" height=\"24\" "
    "stroke=\"#000\" stroke-width=\"3\" fill=\"none\"/></svg>";
// Bars at y 7, 16 and 25 are 9 units apart and centred on the grid's middle, 16.
const char kIconMenu[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><path d=\"M3 7 H29 M3 16 H29 M3 25 H29\" "
    "stroke=\"#000\" stroke-width=\"3\" fill=\"none\"/></svg>";
const char kIconMinimize[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><path d=\"M4 16 H28\" stroke=\"#000\" "
    "stroke-width=\"3\" fill=\"none\"/></svg>";
// The front window is a full square from (4,9) to (23,28). The one behind is offset by 5 units
// right and up and drawn as its top and right edges alone, since an unfilled front square would
// not hide the others.
const char kIconRestore[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><rect x=\"4\" y=\"9\" width=\"19\" height=\"19\" "
    "stroke=\"#000\" stroke-width=\"3\" fill=\"none\"/><path d=\"M9 4 H28 V23\" stroke=\"#000\" stroke-width=\"3\" "
    "fill=\"none\"/></svg>";

MenuTemplateItem Item(const wchar_t* text, UINT id) { return {text, id, 0, {}}; }
// A separator is an item with every field left at its default.
MenuTemplateItem Separator() { return {}; }
// A popup has id 0 because it opens its children instead of sending a command. The children come
// by value and are moved, so nested menus are built from the inside out.
MenuTemplateItem Popup(const wchar_t* text, std::vector<MenuTemplateItem> children) {
  return {text, 0, 0, std::move(children)};
}

}  // namespace

// Runs during static initialisation, called by the initialiser of a constant in
// resource_util_win.cc. The icon texts above are constant arrays, so they are ready whatever order
// the files are initialised in.
void RegisterResourceScript() {
  const std::pair<int, const char*> icons[] = {
      {IDB_CAMERA_ATTENTION, kIconCameraAttention}, {IDB_CAMERA_CONNECTED, kIconCameraConnected},
      {IDB_CAMERA_STANDBY, kIconCameraStandby},     {IDB_CHEVRON, kIconChevron},
      {IDB_CLOSE, kIconClose},                       {IDB_MAXIMIZE, kIconMaximize},
      {IDB_MENU, kIconMenu},                         {IDB_MINIMIZE, kIconMinimize},
      {IDB_RESTORE, kIconRestore},
  };
  // The icons are zero-terminated text, so a bare pointer is enough here; the pictures below need
  // an explicit length.
  for (const auto& [id, svg] : icons)
    orvik::win::RegisterBinaryResource(MAKEINTRESOURCEW(kBinaryResourceType), id, svg);

  // Embedded files found by name (resource_util_win): the pictures the image cache loads, and a
  // page for every other name.
  auto binary = [](int id, const unsigned char* data, std::size_t size) {
    // Picture bytes may include zeros, at which a string built from the pointer alone would end.
    orvik::win::RegisterBinaryResource(MAKEINTRESOURCEW(kBinaryResourceType), id,
                                       std::string(reinterpret_cast<const char*>(data), size));
  };
  // The numbers repeat those of kResourceNames, where 1004 is "logo.png"; change both together.
  // sizeof gives the byte count because the pictures are arrays, and would not for a pointer.
  binary(1004, embedded::k_logo, sizeof embedded::k_logo);
  binary(1006, embedded::k_menu_icon_1x, sizeof embedded::k_menu_icon_1x);
  binary(1007, embedded::k_menu_icon_2x, sizeof embedded::k_menu_icon_2x);
  binary(1021, embedded::k_window_icon_1x, sizeof embedded::k_window_icon_1x);
  binary(1022, embedded::k_window_icon_2x, sizeof embedded::k_window_icon_2x);
  // These 18 numbers, the five pictures above and the PDF below cover the 24 entries of
  // kResourceNames, so each name there has non-empty content registered.
  for (int id : {1000, 1001, 1002, 1003, 1005, 1008, 1009, 1010, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020,
                 1023})
    orvik::win::RegisterBinaryResource(MAKEINTRESOURCEW(kBinaryResourceType), id,
                                       "<html><body>orvik</body></html>");

  // Just a PDF header and end marker, without any page. It is not empty, which LoadBinaryResource
  // requires. Both percent signs before EOF are literal, as this is no format string.
  orvik::win::RegisterBinaryResource(MAKEINTRESOURCEW(kBinaryResourceType), 1011, "%PDF-1.4\n%%EOF\n");

  orvik::win::RegisterStringResource(IDS_APP_TITLE, L"orvik");
  orvik::win::RegisterStringResource(IDC_ORVIKDESKTOP, L"ORVIK-DESKTOP");
  orvik::win::RegisterStringResource(IDS_BROADCAST_TITLE, L"Broadcast");

  using orvik::win::DialogControl;
  orvik::win::DialogTemplate about;
  about.caption = L"About";
  about.style = DS_MODALFRAME | WS_CAPTION | WS_SYSMENU;
  about.width = 295;
  about.height = 80;
  // After the id and style come x, y, width and height: the OK button starts at 234 and is 50
  // wide, so it ends at 284 within the dialog's 295. The id -1 marks a text that code does not
  // address.
  about.controls = {
      {L"Static", L"", IDI_ORVIKDESKTOP, 0, 14, 10, 21, 20},
      {L"Edit", L"", IDC_ABOUT_VERSION, 0, 48, 10, 183, 12},
      {L"Static", L"Presenting yourself on video.", -1, 0, 50, 26, 119, 10},
      {L"Button", L"OK", IDOK, 0, 234, 9, 50, 15},
      {L"Button", L"Credits...", IDC_ABOUT_CREDITS, 0, 234, 28, 50, 15},
  };
  orvik::win::RegisterDialogResource(IDD_ABOUTBOX, about);
  orvik::win::DialogTemplate update;
  update.caption = L"orvik update";
  // The minimise box appears only together with WS_SYSMENU, which in turn needs WS_CAPTION, so
  // these three styles belong together.
  update.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_MODALFRAME;
  update.width = 277;
  update.height = 101;
  // msctls_progress32 is a common-controls class. It has to be registered before the dialog is
  // created, or the creation fails.
  update.controls = {
      {L"msctls_progress32", L"", IDC_UPDATE_PROGRESS, WS_BORDER, 25, 47, 226, 14},
      {L"Static", L"Update is downloading", IDC_UPDATE_TEXT, 0, 95, 24, 82, 8},
  };
  orvik::win::RegisterDialogResource(IDD_UPDATE_DIALOG, update);

  // The whole menu hangs under one File popup. Text after a tab is just the shortcut's label and
  // binds no key; an ampersand marks the letter that selects the entry from the keyboard.
  orvik::win::RegisterMenuResource(
      IDR_MAINFRAME,
      {Popup(L"&File", {Popup(L"Edit", {Item(L"Cut\tCtrl+X", ID_EDIT_CUT), Item(L"Copy\tCtrl+C", ID_EDIT_COPY),
                                         Item(L"Paste\tCtrl+V", ID_EDIT_PASTE), Separator(),
                                         Item(L"Undo\tCtrl+Z", ID_EDIT_UNDO),
                                         Item(L"Redo\tCtrl+Y or F4", ID_EDIT_REDO)}),
                        Separator(), Separator(), Item(L"Reload", ID_FILE_RELOAD),
                        Item(L"Show Speaker Notes", ID_SHOW_SPEAKER_NOTES),
                        Item(L"Show Broadcast Window\tCtrl+B", ID_SHOW_BROADCAST_WINDOW), Separator(),
                        Item(L"Install orvik Camera", ID_INSTALL_CAMERA),
                        Item(L"Uninstall orvik Camera", ID_UNINSTALL_CAMERA), Separator(),
                        Popup(L"&Help", {Item(L"Check for updates...", ID_CHECK_UPDATES),
                                         Item(L"Release notes", ID_RELEASE_NOTES),
                                         Item(L"Submit a help request...", ID_HELP_REQUEST),
                                         Item(L"Activity log", ID_ACTIVITY_LOG),
                                         Item(L"Save logs to file...", ID_SAVE_LOGS), Item(L"&About Us", IDM_ABOUT)}),
                        Separator(), Item(L"E&xit", IDM_EXIT)})});
}

}  // namespace client
