#pragma once

#include <filesystem>

#include "testing/temp_dir.h"

namespace orvik::testing {

// Points every known folder of the Windows stand-in at a fresh temporary root for its lifetime:
// the local application-data folder is root()/"LocalAppData" (created), the documents folder
// root()/"Documents", and so on.
class ScopedKnownFolders {
 public:
  ScopedKnownFolders();
  ~ScopedKnownFolders();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path local_app_data() const { return dir_.path() / "LocalAppData"; }

 private:
  TempDir dir_;
};

}  // namespace orvik::testing
