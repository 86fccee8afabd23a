# Libraries of the stand-in's system services: libcurl for the internet client functions.
pkg_check_modules(PLATFORM_WIN_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_CURL)
# nlohmann-json for the registry's hive files.
find_package(nlohmann_json REQUIRED)
target_link_libraries(platform_win PRIVATE nlohmann_json::nlohmann_json)
# OpenSSL for the trust verification of signed files.
find_package(OpenSSL REQUIRED)
target_link_libraries(platform_win PRIVATE OpenSSL::Crypto)
# Window surfaces and GDI drawing: cairo.
pkg_check_modules(PLATFORM_WIN_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_CAIRO)
# GDI+ images and text: gdk-pixbuf and pango.
pkg_check_modules(PLATFORM_WIN_GDIPLUS REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0 pangocairo)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_GDIPLUS)
# The X display as the windows' screen: Xlib.
pkg_check_modules(PLATFORM_WIN_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_X11)
