# Libraries of the stand-in's system services: libcurl for the internet client functions.
pkg_check_modules(PLATFORM_WIN_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(platform_win PRIVATE PkgConfig::PLATFORM_WIN_CURL)
# nlohmann-json for the registry's hive files.
find_package(nlohmann_json REQUIRED)
target_link_libraries(platform_win PRIVATE nlohmann_json::nlohmann_json)
# OpenSSL for the trust verification of signed files.
find_package(OpenSSL REQUIRED)
target_link_libraries(platform_win PRIVATE OpenSSL::Crypto)
