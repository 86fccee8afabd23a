// Where the installed virtual camera's media source is, for the programs that load it.
#pragma once

#include <string>

namespace orvikCamera::implementation {

// The media-source library's file name inside an installation folder.
inline constexpr const char* kMediaSourceLibraryName = "liborvikMediaSource.so";

// True when `folder` holds a media-source library that loads and gives the virtual camera's class
// factory.
bool FolderHoldsMediaSource(const std::string& folder);
// The library of the installed virtual camera, empty when none is installed.
std::string InstalledMediaSourceLibrary();

}  // namespace orvikCamera::implementation
