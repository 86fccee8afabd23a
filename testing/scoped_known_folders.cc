/*
 * Redirects the known folders to a temporary root in the constructor and resets them before that
 * root is removed.
 */
#include "testing/scoped_known_folders.h"

#include "win/testing/known_folders_testing.h"

namespace orvik::testing {

ScopedKnownFolders::ScopedKnownFolders() {
  std::filesystem::create_directories(local_app_data());
  winstub::SetKnownFolderRoot(dir_.path());
}

ScopedKnownFolders::~ScopedKnownFolders() { winstub::ResetKnownFolders(); }

}  // namespace orvik::testing
