# Libraries of the stand-in's system services: libcurl for the internet client functions.
pkg_check_modules(PLATFORM_WIN_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_CURL)
# Window surfaces and GDI drawing: cairo.
pkg_check_modules(PLATFORM_WIN_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_CAIRO)
