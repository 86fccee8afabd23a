// The bridge's records in their dictionary forms, the list conversions, and the registry of
// awaited evaluations without a page.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser/bridge_records.h"
#include "browser/native_callback_registry.h"
#include "browser/tests/bridge_fakes.h"
#include "include/cef_parser.h"
#include "testing/eventually.h"

namespace {

using namespace client;
using bridge_test::FakeBrowser;

// Wraps the dictionary in a value because CefWriteJSON takes a CefValue. The default writer puts
// no spaces between tokens, and the expected texts in the tests list their keys in alphabetical
// order, so a renamed key may also move within the text.
std::string Json(CefRefPtr<CefDictionaryValue> dict) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// Malformed JSON records a non-fatal failure and gives null, so the calling test runs on with a
// null dictionary.
CefRefPtr<CefDictionaryValue> Parse(const std::string& json) {
  CefRefPtr<CefValue> value = CefParseJSON(json, JSON_PARSER_RFC);
  EXPECT_TRUE(value) << json;
  return value ? value->GetDictionary() : nullptr;
}

// A default authorization has rawState 0 but an empty description: the name is filled in when a
// record is built from a code, not by default construction. A change to any default shows up in
// this text.
TEST(BridgeRecordsTest, DefaultCapabilitiesHaveTheirDictionaryForm) {
  EXPECT_EQ(Json(AppCapabilities().ToDictionary()),
            "{\"camera\":{\"authorization\":{\"additionalInfo\":\"\",\"description\":\"\",\"rawState\":0}},"
            "\"hardwareInfo\":{\"cpuArch\":\"\",\"cpuCores\":\"\",\"gpuName\":\"\",\"memory\":\"\",\"model\":\"\","
            "\"os\":\"\",\"osVersion\":\"\"},"
            "\"microphone\":{\"authorization\":{\"additionalInfo\":\"\",\"description\":\"\",\"rawState\":0}},"
            "\"nativeSeg\":true,\"supportsWebMiniRemote\":true}");
  EXPECT_EQ(Json(MainAppWindowState{true}.ToDictionary()), "{\"mainAppWindow\":{\"isFloating\":true}}");
  VirtualCameraState camera;
  // Only the code and the additional info are passed; the description is derived, here 3 to
  // "installed".
  camera.state = VirtualCameraStatusInfo(3, "x");
  camera.clients = {"Meet", "Zoom"};
  EXPECT_EQ(Json(camera.ToDictionary()),
            "{\"clients\":[\"Meet\",\"Zoom\"],\"state\":{\"additionalInfo\":\"x\",\"description\":\"installed\","
            "\"rawState\":3}}");
  EXPECT_EQ(Json(ApiVersion().ToDictionary()), "{\"major\":1,\"minor\":0,\"patch\":0}");
}

// Each case reads a small dictionary over the same filled record. Hardware keys merge one by one,
// so naming only "os" keeps gpuName. An authorization object is replaced as a whole: with only
// rawState 3 in it, the description becomes empty instead of "authorized", because reading takes
// the text from the dictionary and does not derive it from the code.
TEST(BridgeRecordsTest, ReadingKeepsWhatTheDictionaryDoesNotName) {
  AppCapabilities start;
  start.camera = AuthorizationState(2, "before");
  start.microphone = AuthorizationState(3, "mic");
  start.hardwareInfo.gpuName = "gpu";
  // The default is true, so false shows that a missing key keeps the earlier value and does not
  // restore the default.
  start.nativeSeg = false;

  struct Case {
    const char* json;
    int camera_state;
    const char* camera_description;
    const char* camera_info;
    const char* gpu;
    bool native_seg;
  } cases[] = {
      {"{}", 2, "denied", "before", "gpu", false},
      {"{\"camera\":{}}", 2, "denied", "before", "gpu", false},
      {"{\"camera\":{\"authorization\":{\"rawState\":3}}}", 3, "", "", "gpu", false},
      {"{\"hardwareInfo\":{\"os\":\"Debian\"},\"nativeSeg\":true}", 2, "denied", "before", "gpu", true},
      // A key of another type reads as the empty value.
      {"{\"nativeSeg\":\"yes\",\"camera\":{\"authorization\":{\"rawState\":\"3\"}}}", 0, "", "", "gpu", false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's values from leaking into the next.
    AppCapabilities read = start;
    read.FromDictionary(Parse(c.json));
    EXPECT_EQ(read.camera.rawState, c.camera_state) << c.json;
    EXPECT_EQ(read.camera.description, c.camera_description) << c.json;
    EXPECT_EQ(read.camera.additionalInfo, c.camera_info) << c.json;
    // No case names the microphone, so code 3 must keep its derived name throughout.
    EXPECT_EQ(read.microphone.description, "authorized") << c.json;
    EXPECT_EQ(read.hardwareInfo.gpuName, c.gpu) << c.json;
    EXPECT_EQ(read.nativeSeg, c.native_seg) << c.json;
  }
  AppCapabilities untouched = start;
  untouched.FromDictionary(nullptr);
  EXPECT_EQ(untouched.camera.additionalInfo, "before");

  MainAppWindowState window{true};
  window.FromDictionary(Parse("{}"));
  EXPECT_TRUE(window.isFloating);
  // Once the outer key is present its contents are read, and a missing isFloating then counts as
  // false; the empty dictionary above changed nothing.
  window.FromDictionary(Parse("{\"mainAppWindow\":{}}"));
  EXPECT_FALSE(window.isFloating);

  VirtualCameraState camera;
  camera.state = VirtualCameraStatusInfo(3, "kept");
  camera.clients = {"old"};
  // The list replaces "old" instead of adding to it, and the number 1 is dropped. The state is not
  // named and stays.
  camera.FromDictionary(Parse("{\"clients\":[\"a\",1,\"b\"]}"));
  EXPECT_EQ(camera.state.description, "installed");
  EXPECT_EQ(camera.clients, (std::vector<std::string>{"a", "b"}));
}

// Codes outside the known range fall back to a fixed name: "notDetermined" for authorizations,
// "error" for the virtual camera. For the camera, 8 is itself "error", and 9 and -1 end there too.
TEST(BridgeRecordsTest, CodesAreNamed) {
  EXPECT_EQ(AuthorizationState(7, "").description, "notDetermined");
  EXPECT_EQ(AuthorizationState(-1, "").description, "notDetermined");
  EXPECT_EQ(AuthorizationState(1, "").description, "restricted");
  EXPECT_EQ(VirtualCameraStatusInfo(7, "").description, "uninstalling");
  EXPECT_EQ(VirtualCameraStatusInfo(8, "").description, "error");
  EXPECT_EQ(VirtualCameraStatusInfo(9, "").description, "error");
  EXPECT_EQ(VirtualCameraStatusInfo(-1, "").description, "error");
}

// The list holds one element of each kind, so each typed conversion must pick out exactly one. The
// integer 1 is not widened into the double vector, and the results are shorter than the list, so
// their indexes do not match its positions.
TEST(BridgeRecordsTest, ListsConvertByExactType) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetDouble(1, 2.5);
  list->SetString(2, "t");
  list->SetBool(3, true);
  list->SetNull(4);
  EXPECT_EQ(ListToDoubleVector(list), std::vector<double>{2.5});
  EXPECT_EQ(ListToIntVector(list), std::vector<int>{1});
  EXPECT_EQ(ListToStringVector(list), std::vector<std::string>{"t"});
  EXPECT_EQ(ListToBoolVector(list), std::vector<bool>{true});
  // Unlike ListToStringVector, this conversion keeps positions: five elements give five strings,
  // with an empty one wherever the element is not a string.
  EXPECT_EQ(ListToStdStrings(list), (std::vector<std::string>{"", "", "t", "", ""}));
  EXPECT_TRUE(ListToStdStrings(nullptr).empty());
  EXPECT_EQ(ListToIntVector(IntVectorToList({4, 5})), (std::vector<int>{4, 5}));
  EXPECT_EQ(ListToDoubleVector(DoubleVectorToList({0.5})), std::vector<double>{0.5});
  EXPECT_EQ(ListToBoolVector(BoolVectorToList({false, true})), (std::vector<bool>{false, true}));
}

// The body sits in a function of its own, so its return statement yields the value that the
// wrapper awaits, turns into JSON and hands back together with the quoted id.
TEST(NativeCallbackRegistryTest, WrapperCarriesTheIdAndTheBodyUnchanged) {
  EXPECT_EQ(orvik::BuildRunNativeScript(L"1", L"return 4;"),
            L"async function orvik_runNative() { function execute() { return 4; } var returnValue = await "
            L"execute();window.orvik_nativeCallback(\"1\", JSON.stringify(returnValue)); } orvik_runNative();");
}

TEST(NativeCallbackRegistryTest, AnswersCompleteTheirOwnEvaluationOnceAndOnlyFromItsBrowser) {
  orvik::NativeCallbackRegistry registry;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(3, "https://app.test/");
  CefRefPtr<FakeBrowser> other = new FakeBrowser(4, "https://app.test/");
  std::vector<std::wstring> results;
  registry.Evaluate(browser, L"return 1;", [&](const std::wstring& r) { results.push_back(L"a" + r); });
  registry.Evaluate(browser, L"return 2;", [&](const std::wstring& r) { results.push_back(L"b" + r); });
  // The scripts may reach the frame after Evaluate has returned, so the test polls for both.
  EXPECT_TRUE(orvik::testing::Eventually([&] { return browser->frame()->Scripts().size() == 2; }));
  // The ids are 1 and 2, in the order the evaluations started.
  for (const std::string& script : browser->frame()->Scripts()) {
    // The body identifies the script, so the check does not depend on the order in which the frame
    // received them.
    const bool first = script.find("return 1;") != std::string::npos;
    EXPECT_NE(script.find(first ? "orvik_nativeCallback(\"1\"" : "orvik_nativeCallback(\"2\""), std::string::npos);
  }

  // The refused answer must leave evaluation 2 pending, or the rightful answer on the next line
  // would fail.
  EXPECT_FALSE(registry.Complete(other, L"2", L"forged"));
  EXPECT_TRUE(registry.Complete(browser, L"2", L"22"));
  EXPECT_TRUE(registry.Complete(browser, L"1", L"11"));
  EXPECT_FALSE(registry.Complete(browser, L"1", L"again"));
  EXPECT_FALSE(registry.Complete(browser, L"77", L"never issued"));
  // Results follow the order of the answers, not of the evaluations, and are there as soon as
  // Complete returns.
  EXPECT_EQ(results, (std::vector<std::wstring>{L"b22", L"a11"}));
  EXPECT_EQ(registry.PendingCount(), 0u);
}

TEST(NativeCallbackRegistryTest, EvaluationsOfAGoneBrowserEndWithoutTheirCompletion) {
  orvik::NativeCallbackRegistry registry;
  CefRefPtr<FakeBrowser> closing = new FakeBrowser(5, "https://app.test/");
  CefRefPtr<FakeBrowser> frameless = new FakeBrowser(6, nullptr);
  CefRefPtr<FakeBrowser> staying = new FakeBrowser(7, "https://app.test/");
  int called = 0;
  registry.Evaluate(closing, L"return 1;", [&](const std::wstring&) { ++called; });
  registry.Evaluate(frameless, L"return 1;", [&](const std::wstring&) { ++called; });
  registry.Evaluate(staying, L"return 1;", [&](const std::wstring&) { ++called; });
  EXPECT_EQ(registry.PendingCount(), 3u);
  closing->Close();
  // Starting an evaluation also sweeps out those of closed browsers: three pending, less one, plus
  // this one, is three again. A null completion is accepted.
  registry.Evaluate(staying, L"return 2;", nullptr);
  EXPECT_EQ(registry.PendingCount(), 3u);  // the closed browser's evaluation went
  // Both evaluations of browser 7 end here, which leaves one of the three.
  registry.EndEvaluations(7);
  EXPECT_EQ(registry.PendingCount(), 1u);  // the frameless browser's stays pending
  EXPECT_FALSE(registry.Complete(closing, L"1", L"late"));
  EXPECT_EQ(called, 0);
}

// Runs `on_gone` when the last completion holding it is destroyed.
struct Watch {
  std::function<void()> on_gone;
  ~Watch() { on_gone(); }
};

TEST(NativeCallbackRegistryTest, EndedCompletionsGoOutsideTheLockAndNoneIsKeptWithoutABrowser) {
  // Left behind if a destroyed completion deadlocks the registry.
  auto* registry = new orvik::NativeCallbackRegistry;
  CefRefPtr<FakeBrowser> closing = new FakeBrowser(5, "https://app.test/");
  CefRefPtr<FakeBrowser> staying = new FakeBrowser(7, "https://app.test/");
  // Starts at -1, which no count can equal, so a completion that was not destroyed is noticed. It
  // is shared because a detached thread may outlive this test.
  auto seen = std::make_shared<std::atomic<int>>(-1);
  int called = 0;
  {
    // The inner scope drops the test's own reference, so the completion is the last holder and its
    // destruction runs on_gone.
    std::shared_ptr<Watch> watch(new Watch{[registry, seen] { *seen = static_cast<int>(registry->PendingCount()); }});
    registry->Evaluate(closing, L"return 1;", [watch, &called](const std::wstring&) { ++called; });
  }
  closing->Close();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // A second thread takes the possible deadlock, so the test itself can time out and report it. It
  // captures by value for the case where it is detached.
  std::thread later([registry, staying, done] {
    registry->Evaluate(staying, L"return 2;", nullptr);
    *done = true;
  });
  if (!orvik::testing::Eventually([&] { return done->load(); })) {
    later.detach();
    FAIL() << "the closed browser's completion was destroyed under the registry's lock";
  }
  later.join();
  // The count seen during destruction is 1: the closed browser's entry was already out and the new
  // one already in.
  EXPECT_EQ(seen->load(), 1);
  EXPECT_EQ(registry->PendingCount(), 1u);

  // Nothing can answer an evaluation without a browser: it is not kept, and its completion goes.
  seen->store(-1);
  {
    std::shared_ptr<Watch> watch(new Watch{[registry, seen] { *seen = static_cast<int>(registry->PendingCount()); }});
    registry->Evaluate(nullptr, L"return 3;", [watch, &called](const std::wstring&) { ++called; });
  }
  EXPECT_EQ(seen->load(), 1);
  EXPECT_EQ(registry->PendingCount(), 1u);
  EXPECT_FALSE(registry->Complete(nullptr, L"3", L"3"));
  EXPECT_EQ(called, 0);
  delete registry;
}

TEST(NativeCallbackRegistryTest, ACompletionMayStartTheNextEvaluationAndThreadsGetDistinctIds) {
  orvik::NativeCallbackRegistry registry;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(3, "https://app.test/");
  bool chained = false;
  registry.Evaluate(browser, L"return 1;", [&](const std::wstring&) {
    // The nested call needs the registry's lock, so Complete must not hold it while it runs a
    // completion.
    registry.Evaluate(browser, L"return 2;", [&](const std::wstring&) { chained = true; });
  });
  EXPECT_TRUE(registry.Complete(browser, L"1", L"1"));
  EXPECT_TRUE(registry.Complete(browser, L"2", L"2"));
  EXPECT_TRUE(chained);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) registry.Evaluate(browser, L"return 0;", nullptr);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(registry.PendingCount(), 200u);
  // Ids 1 and 2 are used up, so 4 threads with 50 evaluations each take 3 to 202. A duplicate id
  // would leave a gap, and Complete would return false for it.
  for (int id = 3; id <= 202; ++id) EXPECT_TRUE(registry.Complete(browser, std::to_wstring(id), L""));
}

}  // namespace
