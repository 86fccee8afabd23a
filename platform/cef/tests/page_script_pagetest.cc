// Page scripts and the V8 classes: values, objects, accessors, functions, exceptions, errors
// reported by pages, modern JavaScript, timers, process messages and popups.
#include <cmath>

#include <thread>

#include "page_test_support.h"
#include "thread_registry.h"
#include "v8_impl.h"
#include "testing/cef_page_test_control.h"
#include "testing/loopback_http_server.h"

using namespace page_test;
using orvik::testing::LoopbackHttpServer;

namespace {

// The V8 classes over a context of their own (no page), on this thread as the renderer thread.
class V8Test : public ::testing::Test {
 protected:
  // Stands in for a renderer thread: the thread that builds it is the one it reports as current,
  // and it has no queue behind it.
  class ThisThread : public cef_internal::TaskRunnerImpl {
   public:
    // Every task is refused, so a test on this fixture can only see work that is done
    // synchronously during the call.
    bool Post(CefRefPtr<CefTask>, std::int64_t) override { return false; }
    bool RunsOnCurrentThread() const override { return std::this_thread::get_id() == thread_; }

   private:
    // Captured at construction, so the object must be built on the thread that runs the test, as
    // SetUp does.
    std::thread::id thread_ = std::this_thread::get_id();
  };
  // The old runner is saved before it is replaced, so that TearDown can put it back for later
  // tests. The new runner goes in before the context is built, so this thread already counts as
  // the renderer thread by then.
  void SetUp() override {
    before_ = cef_internal::GetRunner(TID_RENDERER);
    cef_internal::SetRunner(TID_RENDERER, std::make_shared<ThisThread>());
    JSCContext* jsc = jsc_context_new();
    context_ = new cef_page::V8ContextImpl(jsc, nullptr, nullptr);
    // jsc_context_new returns a reference owned by the caller. It is dropped here, so from now on
    // the engine context lives only as long as the wrapper holds a reference of its own.
    g_object_unref(jsc);
  }
  // Runs in reverse of SetUp: the context is invalidated and let go while this thread still counts
  // as the renderer thread, and only then is the saved runner restored.
  void TearDown() override {
    context_->Invalidate();
    context_ = nullptr;
    cef_internal::SetRunner(TID_RENDERER, before_);
  }
  // Runs `fn` inside the context.
  void InContext(const std::function<void(CefRefPtr<CefV8Context>)>& fn) {
    // If entering fails, `fn` is not run. A failed ASSERT inside `fn` returns only from `fn`, so
    // Exit is still reached and the enter stays balanced.
    ASSERT_TRUE(context_->Enter());
    fn(context_);
    EXPECT_TRUE(context_->Exit());
  }
  CefRefPtr<cef_page::V8ContextImpl> context_;
  std::shared_ptr<cef_internal::TaskRunnerImpl> before_;
};

// A failure is recorded with the source and the exception text, but the test goes on and gets
// whatever result was set, possibly null. EXPECT is used because ASSERT cannot return from a
// function that yields a value. Most callers dereference the result at once, so pass only code
// that is meant to succeed.
CefRefPtr<CefV8Value> Eval(CefRefPtr<CefV8Context> context, const std::string& code) {
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  EXPECT_TRUE(context->Eval(code, "", 1, result, exception))
      << code << ": " << (exception ? exception->GetMessage().ToString() : "");
  return result;
}

TEST_F(V8Test, NumbersFollowTheIntegerAndDoubleRules) {
  InContext([](CefRefPtr<CefV8Context> c) {
    // The flags overlap, since one number can satisfy several readings: 3 is int, uint and double,
    // -7 loses uint, and 2147483648 (2^31, one past the largest int32) loses int but keeps uint.
    // Negative zero counts as an integer of both kinds.
    struct Case {
      const char* code;
      bool is_int, is_uint, is_double;
      int32_t int_value;
      double double_value;
    } cases[] = {
        {"3", true, true, true, 3, 3},
        {"-7", true, false, true, -7, -7},
        {"3.5", false, false, true, 3, 3.5},
        {"2147483648", false, true, true, INT32_MIN, 2147483648.0},
        {"-0", true, true, true, 0, 0},
        {"NaN", false, false, true, 0, std::nan("")},
        {"1e300", false, false, true, 0, 1e300},
    };
    for (const Case& k : cases) {
      CefRefPtr<CefV8Value> v = Eval(c, k.code);
      ASSERT_TRUE(v) << k.code;
      EXPECT_EQ(v->IsInt(), k.is_int) << k.code;
      EXPECT_EQ(v->IsUInt(), k.is_uint) << k.code;
      EXPECT_EQ(v->IsDouble(), k.is_double) << k.code;
      // The integer reading is compared only where the value counts as an int, so int_value has no
      // effect in the rows for 3.5, 2147483648, NaN and 1e300.
      if (k.is_int) {
        EXPECT_EQ(v->GetIntValue(), k.int_value) << k.code;
      }
      // NaN is unequal even to itself, so an equality check would fail for that row. For -0 the
      // comparison passes because 0 and -0.0 compare equal, so the sign is not tested.
      if (!std::isnan(k.double_value)) {
        EXPECT_EQ(v->GetDoubleValue(), k.double_value) << k.code;
      }
    }
    // Readings do not coerce.
    CefRefPtr<CefV8Value> s = Eval(c, "'5'");
    EXPECT_TRUE(s->IsString());
    EXPECT_FALSE(s->IsInt());
    // A reading of the wrong type gives that type's empty value: 0 for the string '5', false for
    // the number 1, and an empty string for true.
    EXPECT_EQ(s->GetIntValue(), 0);
    EXPECT_FALSE(Eval(c, "1")->GetBoolValue());
    EXPECT_EQ(Eval(c, "true")->GetStringValue().ToString(), "");
    EXPECT_TRUE(Eval(c, "new Date(0)")->IsDate());
    EXPECT_FALSE(Eval(c, "({})")->IsDate());
    EXPECT_TRUE(Eval(c, "null")->IsNull());
    EXPECT_TRUE(Eval(c, "undefined")->IsUndefined());
    // The type checks do not exclude one another: an array answers to both IsArray and IsObject.
    EXPECT_TRUE(Eval(c, "[1,2]")->IsArray());
    EXPECT_TRUE(Eval(c, "[1,2]")->IsObject());
    EXPECT_TRUE(Eval(c, "(function(){})")->IsFunction());
    EXPECT_TRUE(Eval(c, "Promise.resolve(1)")->IsPromise());
  });
}

TEST_F(V8Test, StringsRoundTripOutsideTheBasicPlane) {
  InContext([](CefRefPtr<CefV8Context> c) {
    // Four characters, but the emoji lies above U+FFFF and takes a surrogate pair, so the page
    // counts 1 + 1 + 2 + 1 = 5 units.
    CefString text(u"a\u00e9\U0001F600z");
    CefRefPtr<CefV8Value> global = c->GetGlobal();
    ASSERT_TRUE(global->SetValue("t", CefV8Value::CreateString(text), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ(Eval(c, "t.length")->GetIntValue(), 5);  // UTF-16 units in the page
    EXPECT_EQ(Eval(c, "t")->GetStringValue(), text);
    // The doubled backslash leaves the escape for the script engine, which turns it into a NUL
    // character. A length of 3 shows that the text is not cut there, as it would be if handled as
    // a C string.
    EXPECT_EQ(Eval(c, "'x\\u0000y'")->GetStringValue().length(), 3u);
  });
}

TEST_F(V8Test, ObjectsArraysAndAttributes) {
  InContext([](CefRefPtr<CefV8Context> c) {
    // Objects need an entered context; the same call outside one gives null, as
    // ContextsAreComparedByIdentity checks.
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->IsUserCreated());
    obj->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE);
    obj->SetValue("locked", CefV8Value::CreateInt(2),
                  static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                             V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                             V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    c->GetGlobal()->SetValue("o", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    // This is sloppy-mode code, so the write to a read-only property and the delete of a permanent
    // one fail silently and the last expression still reads 2. In strict mode either would throw
    // and Eval would report a failure.
    EXPECT_EQ(Eval(c, "o.locked = 9; delete o.locked; o.locked")->GetIntValue(), 2);
    EXPECT_EQ(Eval(c, "Object.keys(o).join()")->GetStringValue().ToString(), "plain");
    std::vector<CefString> keys;
    // Like Object.keys, GetKeys leaves out the DONTENUM property, while HasValue below still finds
    // it.
    EXPECT_TRUE(obj->GetKeys(keys));
    EXPECT_EQ(keys, std::vector<CefString>{CefString("plain")});
    EXPECT_TRUE(obj->HasValue("locked"));
    // The delete from native code obeys DONTDELETE too and reports the refusal through its return
    // value.
    EXPECT_FALSE(obj->DeleteValue("locked"));
    EXPECT_TRUE(obj->DeleteValue("plain"));
    EXPECT_FALSE(obj->HasValue("plain"));

    CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(2);
    EXPECT_EQ(arr->GetArrayLength(), 2);
    arr->SetValue(0, CefV8Value::CreateString("x"));
    // Writing past the end grows the array: index 3 makes the length 4, and the skipped indexes 1
    // and 2 read as undefined.
    arr->SetValue(3, CefV8Value::CreateBool(true));
    EXPECT_EQ(arr->GetArrayLength(), 4);
    EXPECT_EQ(arr->GetValue(0)->GetStringValue().ToString(), "x");
    EXPECT_TRUE(arr->GetValue(1)->IsUndefined());

    unsigned char bytes[] = {1, 2, 250};
    CefRefPtr<CefV8Value> ab = CefV8Value::CreateArrayBufferWithCopy(bytes, sizeof(bytes));
    bytes[0] = 9;  // a copy was taken
    c->GetGlobal()->SetValue("ab", ab, V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_TRUE(ab->IsArrayBuffer());
    // The first byte is still 1, not the 9 written to the source afterwards, and 250 comes back
    // unsigned.
    EXPECT_EQ(Eval(c, "Array.from(new Uint8Array(ab)).join()")->GetStringValue().ToString(), "1,2,250");
    // The page's own ArrayBuffer constructor must still be in place after a buffer was made
    // natively.
    EXPECT_EQ(Eval(c, "typeof ArrayBuffer")->GetStringValue().ToString(), "function");
  });
}

// Backs every property bound to it with the single field `value`: Set stores into it and Get
// returns it, whatever the name. Each successful access is added to `log`, so a test can check
// both the names passed and the order of calls.
class RecordingAccessor : public CefV8Accessor {
 public:
  bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
           CefString& exception) override {
    // Returning true with the exception text set means the read was handled and must throw in the
    // script. It returns before logging, so reads of this name leave no entry.
    if (name == "broken") {
      exception = "no reading";
      return true;
    }
    // The suffix records that the getter was handed a real object as its holder.
    log.push_back("get " + name.ToString() + (object && object->IsObject() ? " obj" : ""));
    retval = CefV8Value::CreateInt(value);
    return true;
  }
  bool Set(const CefString& name, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value> v,
           CefString&) override {
    log.push_back("set " + name.ToString());
    value = v->GetIntValue();
    return true;
  }
  int value = 4;
  std::vector<std::string> log;
  IMPLEMENT_REFCOUNTING(RecordingAccessor);
};

TEST_F(V8Test, AccessorsGetTheirPropertyName) {
  InContext([](CefRefPtr<CefV8Context> c) {
    CefRefPtr<RecordingAccessor> accessor = new RecordingAccessor();
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(accessor.get(), nullptr);
    // This form takes no value: it declares a property whose reads and writes go to the accessor
    // given to CreateObject.
    ASSERT_TRUE(obj->SetValue("isFloating", V8_PROPERTY_ATTRIBUTE_NONE));
    ASSERT_TRUE(obj->SetValue("broken", V8_PROPERTY_ATTRIBUTE_NONE));
    c->GetGlobal()->SetValue("acc", obj, V8_PROPERTY_ATTRIBUTE_NONE);
    // The write stores 11 through Set and the read fetches it through Get, so the product is 22,
    // and the log holds exactly one set followed by one get.
    EXPECT_EQ(Eval(c, "acc.isFloating = 11; acc.isFloating * 2")->GetIntValue(), 22);
    EXPECT_EQ(accessor->log, (std::vector<std::string>{"set isFloating", "get isFloating obj"}));
    EXPECT_EQ(Eval(c, "try { acc.broken; 'no' } catch (e) { e.message }")->GetStringValue().ToString(),
              "no reading");
    // Without an accessor the accessor form is refused.
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr)->SetValue("x", V8_PROPERTY_ATTRIBUTE_NONE));
  });
}

// Adds two numbers and records how it was called. The name is logged before the arguments are
// checked, so a rejected call counts as well, and receiver_is_global describes only the latest
// call.
class Adder : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    calls.push_back(name.ToString());
    receiver_is_global = object && CefV8Context::GetCurrentContext() &&
                         object->IsSame(CefV8Context::GetCurrentContext()->GetGlobal());
    // As with the accessor, true plus an exception text means "handled, now throw"; retval stays
    // unset.
    if (args.size() != 2) {
      exception = "Missing arguments. Pass two values.";
      return true;
    }
    retval = CefV8Value::CreateDouble(args[0]->GetDoubleValue() + args[1]->GetDoubleValue());
    return true;
  }
  std::vector<std::string> calls;
  bool receiver_is_global = false;
  IMPLEMENT_REFCOUNTING(Adder);
};

TEST_F(V8Test, NativeFunctionsAndExceptions) {
  InContext([](CefRefPtr<CefV8Context> c) {
    CefRefPtr<Adder> adder = new Adder();
    CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction("add", adder.get());
    ASSERT_TRUE(fn && fn->IsFunction());
    EXPECT_EQ(fn->GetFunctionName().ToString(), "add");
    EXPECT_EQ(fn->GetFunctionHandler().get(), adder.get());
    c->GetGlobal()->SetValue("add", fn, V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_EQ(Eval(c, "add(2, 3.5)")->GetDoubleValue(), 5.5);
    // A plain call from sloppy code has the global object as its receiver. This is read before the
    // next call, which would overwrite the flag.
    EXPECT_TRUE(adder->receiver_is_global);
    // One argument takes the handler's error path. The instanceof test shows that the script
    // catches a real Error object, not a bare string.
    CefRefPtr<CefV8Value> caught = Eval(
        c, "try { add(1); 'no throw' } catch (e) { (e instanceof Error) + ' ' + e.message }");
    EXPECT_EQ(caught->GetStringValue().ToString(), "true Missing arguments. Pass two values.");
    EXPECT_EQ(adder->calls, (std::vector<std::string>{"add", "add"}));

    // ExecuteFunctionWithContext: a null receiver is the context's global.
    CefRefPtr<CefV8Value> who = Eval(c, "(function() { 'use strict'; return this === globalThis; })");
    CefRefPtr<CefV8Value> r = who->ExecuteFunctionWithContext(c, nullptr, {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->GetBoolValue());
    CefRefPtr<CefV8Value> sum = fn->ExecuteFunctionWithContext(
        c, nullptr, {CefV8Value::CreateInt(4), CefV8Value::CreateUInt(5)});
    ASSERT_TRUE(sum);
    // The handler returns a double, yet 9 is integral and so can be read as an int.
    EXPECT_EQ(sum->GetIntValue(), 9);

    // A throw comes back as null with the exception kept.
    CefRefPtr<CefV8Value> thrower = Eval(c, "(function() { throw new TypeError('bad ' + arguments.length); })");
    // The single null argument still counts, hence "bad 1" in the message checked below.
    EXPECT_FALSE(thrower->ExecuteFunction(nullptr, {CefV8Value::CreateNull()}));
    ASSERT_TRUE(thrower->HasException());
    EXPECT_EQ(thrower->GetException()->GetMessage().ToString(), "Uncaught TypeError: bad 1");
    thrower->ClearException();
    EXPECT_FALSE(thrower->HasException());

    // Eval reports a syntax error instead of failing hard.
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    EXPECT_FALSE(c->Eval("function (", "http://x.test/s.js", 10, result, exception));
    ASSERT_TRUE(exception);
    EXPECT_NE(exception->GetMessage().ToString().find("SyntaxError"), std::string::npos);
    // The start line passed to Eval is the number of the first source line, so an error on that
    // line is reported as 10, not 1.
    EXPECT_EQ(exception->GetLineNumber(), 10);
  });
}

TEST_F(V8Test, ContextsAreComparedByIdentity) {
  InContext([](CefRefPtr<CefV8Context> c) {
    EXPECT_TRUE(c->IsSame(CefV8Context::GetCurrentContext()));
    EXPECT_TRUE(c->IsSame(CefV8Context::GetEnteredContext()));
    EXPECT_TRUE(c->IsValid());
  });
  // Outside a context, objects cannot be made.
  EXPECT_FALSE(CefV8Context::InContext());
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
  // Primitive values, unlike objects, can be made without an entered context.
  EXPECT_TRUE(CefV8Value::CreateInt(1)->IsInt());
}

TEST_F(PageTest, ThrowingAndUnparsableScriptsAreReportedAndLaterScriptsRun) {
  LoopbackHttpServer server;
  server.Serve("/bad", {200, "text/html",
                        "<script>\nthrow new Error('boom');\n</script>\n"
                        "<script>\nfunction (\n</script>\n"
                        "<script>setTimeout(function() { null.x; }, 0);</script>\n"
                        "<script>console.log('still running');</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/bad"));
  // All four entries must be there before they are read by index; the ASSERT stops the test if one
  // is missing.
  ASSERT_TRUE(Log().WaitFor("B:Console", 4));
  std::vector<std::string> console = Log().Matching("B:Console");
  EXPECT_EQ(console[0], "B:Console 4 Uncaught Error: boom |" + server.Url("/bad") + ":2");
  EXPECT_NE(console[1].find("SyntaxError"), std::string::npos) << console[1];
  EXPECT_EQ(console[2], "B:Console 2 still running |" + server.Url("/bad") + ":8");
  // The timer callback runs as a task of its own, so its error is expected after the output of the
  // last script, although the timer was set earlier.
  EXPECT_NE(console[3].find("TypeError"), std::string::npos) << console[3];
  CloseAndWait(browser);
}

TEST_F(PageTest, ModernScriptsTimersAndEventsRun) {
  LoopbackHttpServer server;
  server.Serve("/modern", {200, "text/html",
                           "<script>\n"
                           "const wait = ms => new Promise(resolve => setTimeout(resolve, ms));\n"
                           "async function run() { await wait(5); const {a, ...rest} = {a: 1, b: 2};\n"
                           "  console.log(`async ${a} ${JSON.stringify(rest)}`); }\n"
                           "run();\n"
                           "let n = 0; const id = setInterval(() => { if (++n === 3) { clearInterval(id);"
                           " console.log('interval ' + n); } }, 1);\n"
                           "Promise.resolve().then(() => console.log('microtask'));\n"
                           "window.addEventListener('load', () => console.log('load ' + document.readyState));\n"
                           "document.title = 'Set by script';\n"
                           "const input = document.createElement('input'), div = document.createElement('div');\n"
                           "div.tabIndex = -1; document.documentElement.append(input, div);\n"
                           "input.focus(); input.focus(); div.focus(); div.blur();\n"
                           "</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/modern"));
  ASSERT_TRUE(Log().WaitFor("B:Console 2 async"));
  ASSERT_TRUE(Log().WaitFor("B:Console 2 interval"));
  std::vector<std::string> lines;
  // Drops the source part from " |" onwards, leaving only the level and the message to compare.
  for (auto& e : Log().Matching("B:Console")) lines.push_back(e.substr(0, e.find(" |")));
  EXPECT_EQ(lines[0], "B:Console 2 microtask");  // promise jobs run right after the script
  EXPECT_EQ(lines[1], "B:Console 2 load complete");
  // The two timers run independently, at 5 ms and 1 ms steps, so these lines are looked up
  // anywhere in the list and not at a fixed index.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "B:Console 2 async 1 {\"b\":2}"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "B:Console 2 interval 3"), lines.end());
  // Only the latest title counts, because others may have been reported before the script set this
  // one.
  EXPECT_EQ(Log().Matching("B:Title").back(), "B:Title Set by script");
  ASSERT_TRUE(Log().WaitFor("R:Focus", 3));
  // Four calls give three entries: focusing the input a second time changes nothing and is not
  // reported. The div can take focus because of its tabIndex of -1, and its blur leaves no element
  // focused.
  EXPECT_EQ(Log().Matching("R:Focus"),
            (std::vector<std::string>{"R:Focus INPUT editable", "R:Focus DIV", "R:Focus none"}));
  CloseAndWait(browser);
}

TEST_F(PageTest, ProcessMessagesCrossAsCopiesOnTheReceivingThread) {
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, "about:blank");
  // The renderer application answers "echo".
  ASSERT_TRUE(Log().WaitFor("R:ContextCreated"));
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("echo");
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("key", "original");
  message->GetArgumentList()->SetInt(0, 41);
  message->GetArgumentList()->SetString(1, "text");
  message->GetArgumentList()->SetDictionary(2, dict);
  // The send and the later change happen in one task on the UI thread. If the dictionary were
  // shared and not copied, the reply could carry "changed".
  RunOn(TID_UI, [&] {
    browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    // Changed after sending: the receiver has its own copy.
    message->GetArgumentList()->GetDictionary(2)->SetString("key", "changed");
  });
  ASSERT_TRUE(Log().WaitFor("B:Message echo-reply"));
  EXPECT_EQ(Log().Matching("B:Message echo"),
            std::vector<std::string>{"B:Message echo-reply from-renderer on-ui main"});
  // The messages are recorded on the UI thread, so the list is read here under the client's mutex.
  std::lock_guard<std::mutex> lock(client->mutex);
  ASSERT_EQ(client->messages.back()->GetName().ToString(), "echo-reply");
  CefRefPtr<CefListValue> reply = client->messages.back()->GetArgumentList();
  // 41 was sent and 42 comes back, so the reply was built by the renderer's handler and is not the
  // sent message returned as it was.
  EXPECT_EQ(reply->GetInt(0), 42);
  EXPECT_EQ(reply->GetString(1).ToString(), "text");
  EXPECT_EQ(reply->GetDictionary(2)->GetString("key").ToString(), "original");
  EXPECT_TRUE(reply->GetBool(3));  // the received message was read-only
  CloseAndWait(browser);
}

TEST_F(PageTest, WindowOpenAsksBeforeMakingAPopup) {
  LoopbackHttpServer server;
  server.Serve("/opener", {200, "text/html",
                           "<script>window.open('popup.html?x=1', 'named', 'width=300,height=200');</script>", {}});
  server.Serve("/popup.html", {200, "text/html", "<title>Popup</title>", {}});
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "allowed");
    // Entries left from the cancelled round would otherwise satisfy the waits of the allowed one.
    Log().Clear();
    CefRefPtr<TestClient> client = new TestClient();
    // Must be set before the page loads, since its script opens the popup while loading.
    client->cancel_popups = cancel;
    CefRefPtr<CefBrowser> opener = LoadPage(client, server.Url("/opener"));
    ASSERT_TRUE(Log().WaitFor("B:BeforePopup"));
    // The relative address arrives resolved against the opener's URL, together with the window
    // name and the size from the feature string.
    EXPECT_EQ(Log().Matching("B:BeforePopup"),
              std::vector<std::string>{"B:BeforePopup 1 " + server.Url("/popup.html?x=1") +
                                       " named disp=" + std::to_string(CEF_WOD_NEW_POPUP) + " 300x200"});
    if (cancel) {
      CloseAndWait(opener);
      // Counted after the opener has closed: it is the only browser created, so cancelling really
      // prevented the popup.
      EXPECT_EQ(Log().Count("B:AfterCreated"), 1);
      continue;
    }
    // Two finished loads are needed, as the opener and the popup each load a page.
    ASSERT_TRUE(Log().WaitFor("B:LoadingState false", 2));
    // The popup is served by the opener's client, where it is the second browser.
    CefRefPtr<CefBrowser> popup = client->Browser(1);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_EQ(popup->GetHost()->GetOpenerIdentifier(), opener->GetIdentifier());
    EXPECT_EQ(popup->GetMainFrame()->GetURL().ToString(), server.Url("/popup.html?x=1"));
    EXPECT_EQ(Log().Count("R:BrowserCreated " + std::to_string(popup->GetIdentifier()) +
                          " extra=popup-extra popup"), 1);
    CloseAndWait(popup);
    CloseAndWait(opener);
  }
}

TEST_F(PageTest, LocationAssignNavigatesAndReleasesTheOldContext) {
  LoopbackHttpServer server;
  server.Serve("/first", {200, "text/html", "<script>location.assign('/second#top');</script>", {}});
  server.Serve("/second", {200, "text/html", "<script>console.log(location.pathname + location.hash)</script>", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, server.Url("/first"));
  ASSERT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/second#top") + " 200 main"));
  ASSERT_TRUE(Log().WaitFor("B:Console"));
  // The prefix matches both creation and release, so the comparison fixes the full order: the
  // first page's context is released before the second page's is created.
  EXPECT_EQ(Log().Matching("R:Context"),
            (std::vector<std::string>{"R:ContextCreated " + server.Url("/first") + " main",
                                      "R:ContextReleased " + server.Url("/first"),
                                      "R:ContextCreated " + server.Url("/second#top") + " main"}));
  // The console source leaves out the fragment, while location.hash and the frame URL checked
  // below keep it.
  EXPECT_EQ(Log().Matching("B:Console").at(0),
            "B:Console 2 /second#top |" + server.Url("/second") + ":1");
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Url("/second#top"));
  CloseAndWait(browser);
}

}  // namespace
