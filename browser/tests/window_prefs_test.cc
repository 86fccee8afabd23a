/*
 * Checks how window placement and mini remote settings are turned into preference values, stored
 * and read back. The value tests call the conversion functions directly, without starting CEF. The
 * fixture tests run between CefInitialize and CefShutdown with a cache folder of their own, and a
 * restart on that same folder shows what was really persisted. Output arguments are usually filled
 * beforehand with values other than the expected ones, so a call that writes nothing can be told
 * from one that writes a default.
 */
#include "browser/window_prefs.h"

#include <gtest/gtest.h>

#include <string>

#include "include/cef_app.h"
#include "testing/cef_test_control.h"
#include "testing/temp_dir.h"

namespace orvik {
namespace {

// The browser-process application as far as preferences and the command line go.
class PrefsApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> line) override {
    // Any switch already on the line is dropped first, so the field alone decides what WindowPrefs
    // sees; an empty field means no switch at all.
    line->RemoveSwitch("initial-show-state");
    if (!initial_show_state.empty()) line->AppendSwitchWithValue("initial-show-state", initial_show_state);
  }
  void OnRegisterCustomPreferences(cef_preferences_type_t type,
                                   CefRawPtr<CefPreferenceRegistrar> registrar) override {
    // CEF asks once per preference type; registering only for the global one matches the global
    // manager used further down.
    if (type == CEF_PREFERENCES_TYPE_GLOBAL) WindowPrefs::RegisterPreferences(registrar);
  }
  // Has to be set before CefInitialize, which triggers the command line callback that reads it.
  std::string initial_show_state;
  IMPLEMENT_REFCOUNTING(PrefsApp);
};

// Holds one temporary folder for the whole test, across restarts; it is deleted with the fixture,
// after TearDown has shut CEF down.
class WindowPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    CefShutdown();
    // The display list outlives CefShutdown, so a test that installs a second display would
    // otherwise affect the next one.
    cef_testing::ResetDisplays();
  }
  void Start(const std::string& initial_show_state = "") {
    CefSettings settings;
    // The same path is used for every start within a test, which is how saved preferences are
    // found again after Restart.
    settings.cache_path = (dir_.path() / "cache").string();
    settings.log_severity = LOGSEVERITY_WARNING;
    app_ = new PrefsApp();
    app_->initial_show_state = initial_show_state;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app_, nullptr));
  }
  void Restart(const std::string& initial_show_state = "") {
    // Shutdown comes first: it ends the running instance, so the next one has to read its values
    // from the cache folder.
    CefShutdown();
    Start(initial_show_state);
  }
  orvik::testing::TempDir dir_;
  CefRefPtr<PrefsApp> app_;
};

TEST(WindowPrefsValueTest, RestoreValuesRoundTripAndBadShapesAreRefused) {
  for (cef_show_state_t state : {CEF_SHOW_STATE_NORMAL, CEF_SHOW_STATE_MINIMIZED,
                                 CEF_SHOW_STATE_MAXIMIZED, CEF_SHOW_STATE_FULLSCREEN}) {
    // Each state is tried without bounds and with a negative x, since a window may lie left of the
    // primary display.
    for (std::optional<CefRect> bounds : {std::optional<CefRect>(), std::optional<CefRect>(CefRect(-5, 6, 700, 800))}) {
      cef_show_state_t parsed = static_cast<cef_show_state_t>(0);
      std::optional<CefRect> parsed_bounds;
      ASSERT_TRUE(WindowPrefs::ParseRestoreValue(WindowPrefs::CreateRestoreValue(state, bounds), parsed,
                                                 parsed_bounds));
      EXPECT_EQ(parsed, state);
      EXPECT_EQ(parsed_bounds, bounds);
    }
  }
  // 9 is no listed state: the result is still a dictionary, but its state reads as an empty name.
  CefRefPtr<CefValue> none = WindowPrefs::CreateRestoreValue(static_cast<cef_show_state_t>(9), std::nullopt);
  EXPECT_EQ(none->GetDictionary()->GetString("state"), "");

  // Builds a stored value by hand: an empty json_state leaves the key out, and "h" is either
  // missing or a double, so the bounds are never complete.
  auto dict_value = [](const std::string& json_state, bool with_partial_bounds) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    if (!json_state.empty()) dict->SetString("state", json_state);
    CefRefPtr<CefDictionaryValue> rect = CefDictionaryValue::Create();
    rect->SetInt("x", 1);
    rect->SetInt("y", 2);
    rect->SetInt("w", 3);
    if (with_partial_bounds) rect->SetDouble("h", 4.0);
    dict->SetDictionary("bounds", rect);
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(dict);
    return value;
  };
  // Both variables are carried through the calls below, so each expectation also shows what the
  // previous calls left behind.
  cef_show_state_t state = CEF_SHOW_STATE_MINIMIZED;
  std::optional<CefRect> bounds = CefRect(9, 9, 9, 9);
  // A state name in capitals is accepted; bounds lacking an integer "h" are left as they were.
  EXPECT_TRUE(WindowPrefs::ParseRestoreValue(dict_value("MAXIMIZED", false), state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_MAXIMIZED);
  EXPECT_EQ(bounds, CefRect(9, 9, 9, 9));
  EXPECT_TRUE(WindowPrefs::ParseRestoreValue(dict_value("normal", true), state, bounds));
  EXPECT_EQ(bounds, CefRect(9, 9, 9, 9));
  // In order: a null reference, a value holding nothing, an unknown state name and a missing one.
  for (CefRefPtr<CefValue> bad : {CefRefPtr<CefValue>(), CefValue::Create(), dict_value("tiny", true),
                                  dict_value("", true)}) {
    EXPECT_FALSE(WindowPrefs::ParseRestoreValue(bad, state, bounds));
  }
  CefRefPtr<CefValue> text = CefValue::Create();
  // The text is a valid state name, but it is not wrapped in a dictionary.
  text->SetString("normal");
  EXPECT_FALSE(WindowPrefs::ParseRestoreValue(text, state, bounds));
  // Still the result of the "normal" call above, so none of the refused values changed the state.
  EXPECT_EQ(state, CEF_SHOW_STATE_NORMAL);
  EXPECT_EQ(WindowPrefs::ShowStateFromString("FullScreen"), CEF_SHOW_STATE_FULLSCREEN);
  // Case is ignored but blanks are not trimmed.
  EXPECT_EQ(WindowPrefs::ShowStateFromString("normal "), std::nullopt);
}

// Kinds without a restore preference give an empty name. Having a name is not enough to store
// anything: the API tester has one, yet saving for it fails below because it is not registered
// here.
TEST(WindowPrefsValueTest, PreferenceNamesByWindowKind) {
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindExternal), "");
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindMiniRemote), "mini_remote.window_restore");
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindMain), "orvik_hybrid.window_restore");
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindBroadcast), "");
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindOwnedPopup), "");
  EXPECT_EQ(WindowPrefs::GetRestorePreferenceName(WindowKindApiTester), "api_tester.window_restore");
}

TEST_F(WindowPrefsTest, DefaultsUntilSavedThenKeptAcrossRestarts) {
  cef_show_state_t state = CEF_SHOW_STATE_MINIMIZED;
  std::optional<CefRect> bounds;
  // Succeeds with nothing saved yet, because the registered preference supplies a default; the
  // state moves from minimized to normal.
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_NORMAL);
  EXPECT_EQ(bounds, std::nullopt);
  // Both start at values other than the defaults 0 and false, so the checks prove that they were
  // written.
  int font_size = -1;
  bool notes = true;
  EXPECT_TRUE(WindowPrefs::LoadMiniRemotePrefs(font_size, notes));
  EXPECT_EQ(font_size, 0);
  EXPECT_FALSE(notes);

  EXPECT_TRUE(WindowPrefs::SaveRestoreState(WindowKindMain, CEF_SHOW_STATE_MAXIMIZED, CefRect(100, 50, 800, 600)));
  EXPECT_TRUE(WindowPrefs::SaveRestoreState(WindowKindMiniRemote, CEF_SHOW_STATE_NORMAL, std::nullopt));
  EXPECT_TRUE(WindowPrefs::SaveMiniRemoteFontSize(14, true));
  // The refused call must also leave the earlier 14 and true in place, which the checks after the
  // restart confirm.
  EXPECT_FALSE(WindowPrefs::SaveMiniRemoteFontSize(0, false));  // never stored
  Restart();
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_MAXIMIZED);
  EXPECT_EQ(bounds, CefRect(100, 50, 800, 600));
  // A fresh variable, since `bounds` now holds the main window's rectangle and could hide a
  // missing write.
  std::optional<CefRect> mini_bounds;
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMiniRemote, state, mini_bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_NORMAL);
  EXPECT_EQ(mini_bounds, std::nullopt);
  EXPECT_TRUE(WindowPrefs::LoadMiniRemotePrefs(font_size, notes));
  EXPECT_EQ(font_size, 14);
  EXPECT_TRUE(notes);
}

TEST_F(WindowPrefsTest, KindsWithoutARegisteredPreferenceStoreNothing) {
  for (WindowKind kind : {WindowKindOwnedPopup, WindowKindExternal, WindowKindBroadcast, WindowKindApiTester}) {
    EXPECT_FALSE(WindowPrefs::SaveRestoreState(kind, CEF_SHOW_STATE_NORMAL, CefRect(1, 2, 3, 4))) << kind;
    cef_show_state_t state = CEF_SHOW_STATE_MINIMIZED;
    std::optional<CefRect> bounds;
    // A failed load leaves the caller's state as it was, so callers can fill in their own default
    // first.
    EXPECT_FALSE(WindowPrefs::LoadRestoreState(kind, state, bounds)) << kind;
    EXPECT_EQ(state, CEF_SHOW_STATE_MINIMIZED);
  }
}

TEST_F(WindowPrefsTest, StoredBoundsAreFittedToTheWorkArea) {
  // The default display: 1920 x 1080 with the work area 0, 0, 1920, 1040.
  struct Case {
    CefRect stored, loaded;
  };
  // Size is cut to the work area, then the position is moved until the rectangle fits. In the
  // second case the right edge 1800 + 400 = 2200 is 280 too far, so x becomes 1520. In the last,
  // 2147483000 + 2000 exceeds the int range, so the edge cannot be computed in plain int
  // arithmetic.
  const Case cases[] = {
      {{-50, 10, 5000, 300}, {0, 10, 1920, 300}},
      {{1800, 100, 400, 300}, {1520, 100, 400, 300}},
      {{100, 900, 400, 300}, {100, 740, 400, 300}},
      {{100, 100, 400, 300}, {100, 100, 400, 300}},
      {{10, -20, 300, 2000}, {10, 0, 300, 1040}},
      {{2147483000, 2147483000, 2000, 2000}, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WindowPrefs::SaveRestoreState(WindowKindMain, CEF_SHOW_STATE_NORMAL, c.stored));
    cef_show_state_t state;
    std::optional<CefRect> bounds;
    ASSERT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
    EXPECT_EQ(bounds, c.loaded) << c.stored.x << "," << c.stored.y;
  }
  // A second display to the right: bounds on it are fitted to its own work area.
  cef_testing::SetDisplays({{1, CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f, 0},
                            {2, CefRect(1920, 0, 1280, 1024), CefRect(1920, 24, 1280, 1000), 1.0f, 0}});
  // The second work area spans x 1920 to 3200 and y 24 to 1024. Width 2000 is cut to 1280, which
  // forces x to 1920; y rises from 0 to 24, and the height 500 already fits.
  ASSERT_TRUE(WindowPrefs::SaveRestoreState(WindowKindMain, CEF_SHOW_STATE_NORMAL, CefRect(2000, 0, 2000, 500)));
  cef_show_state_t state;
  std::optional<CefRect> bounds;
  ASSERT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(bounds, CefRect(1920, 24, 1280, 500));
}

TEST_F(WindowPrefsTest, InitialShowStateSwitchWinsWhenValid) {
  ASSERT_TRUE(WindowPrefs::SaveRestoreState(WindowKindMain, CEF_SHOW_STATE_MINIMIZED, CefRect(10, 20, 300, 400)));
  Restart("Maximized");
  cef_show_state_t state = CEF_SHOW_STATE_NORMAL;
  // Filled in beforehand to show that the switch replaces only the state: neither the stored 10,
  // 20, 300, 400 nor an empty value arrives here.
  std::optional<CefRect> bounds = CefRect(1, 2, 3, 4);
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_MAXIMIZED);
  EXPECT_EQ(bounds, CefRect(1, 2, 3, 4));
  // Also for kinds without a preference.
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindBroadcast, state, bounds));

  // An unknown name counts as no switch, so the stored state and bounds are used again.
  Restart("tiny");
  EXPECT_TRUE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_MINIMIZED);
  EXPECT_EQ(bounds, CefRect(10, 20, 300, 400));
}

TEST_F(WindowPrefsTest, StoredValueOfTheWrongShapeIsIgnored) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("state", "sideways");
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  CefString error;
  // Written through the preference manager because SaveRestoreState takes an enum and could not
  // produce this name. The value is a dictionary, so it is accepted here and refused only when it
  // is parsed on load.
  ASSERT_TRUE(CefPreferenceManager::GetGlobalPreferenceManager()->SetPreference(
      "orvik_hybrid.window_restore", value, error));
  cef_show_state_t state = CEF_SHOW_STATE_MINIMIZED;
  std::optional<CefRect> bounds;
  EXPECT_FALSE(WindowPrefs::LoadRestoreState(WindowKindMain, state, bounds));
  EXPECT_EQ(state, CEF_SHOW_STATE_MINIMIZED);
}

}  // namespace
}  // namespace orvik
