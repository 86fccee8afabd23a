// A renderer application for the web process in tests: a native function and the message
// router's page side in every page, its events told to the browser side as process messages,
// and answers to the browser side's messages, through the embedded browser's classes.
#include <unistd.h>

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// One object is both the process's render handler and the function object behind nativeAdd.
// Reference counting keeps it alive while a page's function still refers to it.
class Handler : public CefRenderProcessHandler, public CefV8Handler {
 public:
  // Created before any page has a script context, so the context callbacks find it ready. The
  // browser side's router must use an equal configuration for the two to understand each other.
  void OnWebKitInitialized() override { router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig()); }
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra) override {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("browser-created");
    m->GetArgumentList()->SetInt(0, browser->GetIdentifier());
    // "k" is the key that TestClient::OnBeforePopup fills in for popups.
    m->GetArgumentList()->SetString(1, extra ? extra->GetString("k") : CefString());
    m->GetArgumentList()->SetBool(2, extra != nullptr);
    m->GetArgumentList()->SetBool(3, browser->IsPopup());
    // A message travels through a frame, so without a main frame the event isn't reported.
    if (CefRefPtr<CefFrame> main = browser->GetMainFrame()) main->SendProcessMessage(PID_BROWSER, m);
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // The router and nativeAdd are installed as soon as the context exists, before the page's own
    // scripts run, so even the first inline script can use them.
    if (router_) router_->OnContextCreated(browser, frame, context);
    context->GetGlobal()->SetValue("nativeAdd", CefV8Value::CreateFunction("nativeAdd", this),
                                   V8_PROPERTY_ATTRIBUTE_READONLY);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("context-created");
    m->GetArgumentList()->SetString(0, frame->GetURL());
    m->GetArgumentList()->SetInt(1, browser->GetIdentifier());
    // The process id lets a test tell whether two pages share a web process.
    m->GetArgumentList()->SetInt(2, getpid());
    m->GetArgumentList()->SetString(3, frame->GetIdentifier());
    m->GetArgumentList()->SetString(4, frame->GetName());
    // Empty for a main frame; TestClient derives its " main" or " child" ending from this.
    m->GetArgumentList()->SetString(5, frame->GetParent() ? frame->GetParent()->GetIdentifier() : CefString());
    // True when the context that the frame reports as its own is the one passed to this callback.
    m->GetArgumentList()->SetBool(6, frame->GetV8Context() && frame->GetV8Context()->IsSame(context));
    frame->SendProcessMessage(PID_BROWSER, m);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    // The router hears of it first, so it can drop the queries still pending in this context.
    if (router_) router_->OnContextReleased(browser, frame, context);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("context-released");
    m->GetArgumentList()->SetString(0, frame->GetURL());
    m->GetArgumentList()->SetString(1, frame->GetIdentifier());
    // The frame may already be detached when its context goes. Then nothing is sent, and a test
    // gets no R:ContextReleased line for it.
    if (frame->IsValid()) frame->SendProcessMessage(PID_BROWSER, m);
  }
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    // Exactly two integers are accepted: nativeAdd(2, 3) gives 5, while nativeAdd(2, "3") or a
    // third argument throws in the page.
    if (args.size() != 2 || !args[0]->IsInt() || !args[1]->IsInt()) {
      exception = "nativeAdd takes two integers";
      // True even for the error, because it means the call was handled; the text in `exception` is
      // what makes it throw.
      return true;
    }
    retval = CefV8Value::CreateInt(args[0]->GetIntValue() + args[1]->GetIntValue());
    return true;
  }
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) override {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("focused");
    // The node is null when focus leaves the page's elements. "none" stands for that, and
    // TestClient logs it without an editable mark.
    m->GetArgumentList()->SetString(0, node ? node->GetElementTagName() : CefString("none"));
    m->GetArgumentList()->SetBool(1, node && node->IsEditable());
    m->GetArgumentList()->SetInt(2, getpid());
    frame->SendProcessMessage(PID_BROWSER, m);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The router takes its own messages and returns true for them. The rest are told apart by
    // name, and an unknown name ends in false, meaning not handled.
    if (router_ && router_->OnProcessMessageReceived(browser, frame, source, message)) return true;
    if (message->GetName() == "echo") {
      // Answered with the number plus one and copies of the text and the dictionary; whether
      // the received message could be changed is told too.
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("echo-reply");
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      reply->GetArgumentList()->SetInt(0, args->GetInt(0) + 1);
      reply->GetArgumentList()->SetString(1, args->GetString(1));
      // The dictionary belongs to the received message, so the reply gets a copy, with empty
      // children kept.
      reply->GetArgumentList()->SetDictionary(2, args->GetDictionary(2)->Copy(false));
      reply->GetArgumentList()->SetBool(3, message->IsReadOnly());
      frame->SendProcessMessage(PID_BROWSER, reply);
      return true;
    }
    if (message->GetName() == "select-all") {
      frame->SelectAll();
      return true;
    }
    if (message->GetName() != "ping") return false;
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("pong");
    reply->GetArgumentList()->SetString(0, message->GetArgumentList()->GetString(0));
    // The identifier shows the sender which frame answered, not just that one did.
    reply->GetArgumentList()->SetString(1, frame->GetIdentifier());
    frame->SendProcessMessage(PID_BROWSER, reply);
    return true;
  }

 private:
  CefRefPtr<CefMessageRouterRendererSide> router_;
  IMPLEMENT_REFCOUNTING(Handler);
};

class App : public CefApp {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return handler_; }

 private:
  // Made once with the App, so each GetRenderProcessHandler call returns the same handler and with
  // it the same router.
  CefRefPtr<Handler> handler_ = new Handler();
  IMPLEMENT_REFCOUNTING(App);
};

}  // namespace

// C linkage and default visibility keep the name plain and exported, so it can be looked up in the
// built module. The object is returned before anything holds a reference; the caller has to take
// one.
extern "C" __attribute__((visibility("default"))) CefApp* OrvikRendererApp() { return new App(); }
