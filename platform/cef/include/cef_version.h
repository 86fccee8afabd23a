// Version of the embedded browser this stand-in answers for.
#pragma once

#define CEF_VERSION "131.0.0+orvik+chromium-131.0.0.0"
#define CEF_VERSION_MAJOR 131
#define CEF_VERSION_MINOR 0
#define CEF_VERSION_PATCH 0
#define CHROME_VERSION_MAJOR 131
#define CHROME_VERSION_MINOR 0
#define CHROME_VERSION_BUILD 0
#define CHROME_VERSION_PATCH 0
