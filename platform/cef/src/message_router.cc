// The message router. Wire layout (the stand-in's own):
//   renderer -> browser  "<query>Msg"       [context id, request id, persistent, request]
//   renderer -> browser  "<cancel>Msg"      [context id, request id (-1: all of the context)]
//   browser -> renderer  "<query>Msg"       [context id, request id, success, response | code, message]
#include "include/wrapper/cef_message_router.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"

namespace {

const int kCanceledErrorCode = -1;
const char kUnhandledMessage[] = "Unhandled request";

// Both sides derive the message names from their configuration, so they must be created with the
// same function names. A query function called "cefQuery" gives "cefQueryMsg", used for the query
// and for its reply.
std::string QueryMessageName(const CefMessageRouterConfig& c) { return c.js_query_function.ToString() + "Msg"; }
std::string CancelMessageName(const CefMessageRouterConfig& c) { return c.js_cancel_function.ToString() + "Msg"; }

// ---------------------------------------------------------------------------------------------
// Browser side

class BrowserSideRouter : public CefMessageRouterBrowserSide {
 public:
  explicit BrowserSideRouter(const CefMessageRouterConfig& config)
      : config_(config), query_name_(QueryMessageName(config)), cancel_name_(CancelMessageName(config)) {}

  // An open query. `id` is this side's own number, as given to handlers; `context_id` and
  // `request_id` are the renderer's numbers, sent back with the reply so that it can find the
  // callbacks.
  struct Query {
    int64_t id;
    CefRefPtr<CefBrowser> browser;
    std::string frame_id;
    int context_id;
    int request_id;
    bool persistent;
    Handler* handler;
  };

  // Knows the query only by its id, so a handler may keep it longer than the query lives: once the
  // query is gone, Answer finds no entry and does nothing. The reference keeps the router alive
  // meanwhile.
  class CallbackImpl : public Callback {
   public:
    CallbackImpl(CefRefPtr<BrowserSideRouter> router, int64_t id) : router_(router), id_(id) {}
    void Success(const CefString& response) override {
      Post([r = router_, id = id_, response] { r->Answer(id, true, response, 0); });
    }
    void Failure(int error_code, const CefString& error_message) override {
      Post([r = router_, id = id_, error_code, error_message] { r->Answer(id, false, error_message, error_code); });
    }

   private:
    void Post(std::function<void()> fn) {
      // On the UI thread the answer is sent before Success or Failure returns, possibly while
      // OnQuery is still running. From other threads it is queued.
      if (CefCurrentlyOn(TID_UI))
        fn();
      else
        CefPostTask(TID_UI, base::OnceClosure(std::move(fn)));
    }
    CefRefPtr<BrowserSideRouter> router_;
    int64_t id_;
    IMPLEMENT_REFCOUNTING(CallbackImpl);
  };

  bool AddHandler(Handler* handler, bool first) override {
    // A handler can be registered only once; a second attempt is refused and leaves its position
    // unchanged.
    if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
    if (first)
      handlers_.push_front(handler);
    else
      handlers_.push_back(handler);
    return true;
  }
  bool RemoveHandler(Handler* handler) override {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end()) return false;
    // Cancels first, so that no open query keeps a pointer to a handler that the caller may now
    // destroy. The page gets a failure for each of them.
    CancelWhere([&](const Query& q) { return q.handler == handler; }, true);
    handlers_.erase(it);
    return true;
  }
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    // A null browser or handler matches everything, so two nulls cancel all open queries.
    CancelWhere([&](const Query& q) {
      return (!browser || q.browser->GetIdentifier() == browser->GetIdentifier()) &&
             (!handler || q.handler == handler);
    }, true);
  }
  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    int n = 0;
    for (auto& [id, q] : pending_) {
      if ((!browser || q.browser->GetIdentifier() == browser->GetIdentifier()) && (!handler || q.handler == handler)) ++n;
    }
    return n;
  }
  // The page is going away, so the handlers are told but no failure is sent to it. The next two
  // methods do the same.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { CancelOfBrowser(browser, nullptr, false); }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { CancelOfBrowser(browser, nullptr, false); }
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    // Navigation of the main frame ends the queries of the whole browser, subframes included; a
    // subframe ends only its own.
    if (frame && frame->IsMain())
      CancelOfBrowser(browser, nullptr, false);
    else
      CancelOfBrowser(browser, frame, false);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!message || !browser || !frame) return false;
    std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == query_name_) {
      int context_id = args->GetInt(0), request_id = args->GetInt(1);
      bool persistent = args->GetBool(2);
      CefString request = args->GetString(3);
      int64_t id = ++next_id_;
      Query q{id, browser, frame->GetIdentifier().ToString(), context_id, request_id, persistent, nullptr};
      // Entered before the handlers are asked, because a handler may answer inside OnQuery and
      // Answer needs the entry.
      pending_[id] = q;
      CefRefPtr<CallbackImpl> callback = new CallbackImpl(this, id);
      // Iterates over a copy, since a handler may add or remove handlers during the call.
      for (Handler* h : std::vector<Handler*>(handlers_.begin(), handlers_.end())) {
        // Recorded before the call, so that a cancellation during OnQuery reaches the handler
        // being asked.
        pending_[id].handler = h;
        if (h->OnQuery(browser, frame, id, request, persistent, callback.get())) return true;
      }
      pending_[id].handler = nullptr;
      // No handler took the query. The failure reply also removes it, and the message still counts
      // as handled.
      Answer(id, false, kUnhandledMessage, kCanceledErrorCode);
      return true;
    }
    if (name == cancel_name_) {
      int context_id = args->GetInt(0), request_id = args->GetInt(1);
      std::string frame_id = frame->GetIdentifier().ToString();
      CancelWhere([&](const Query& q) {
        // Browser and frame are compared too, because context ids are counted separately by each
        // renderer-side router and can repeat. A request id of -1 takes all queries of the
        // context.
        return q.browser->GetIdentifier() == browser->GetIdentifier() && q.frame_id == frame_id &&
               q.context_id == context_id && (request_id == -1 || q.request_id == request_id);
      }, false);
      return true;
    }
    return false;
  }

  // Sends a reply to the page; a failure or a non-persistent success ends the query.
  void Answer(int64_t id, bool success, const CefString& text, int code) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // cancelled meanwhile
    // Copied because the erase below destroys the entry, while the reply still needs its fields.
    Query q = it->second;
    // A persistent query stays open after a success and can be answered again; its first failure
    // ends it. Removal comes before the frame check, so a query whose frame has gone is also
    // closed.
    if (!success || !q.persistent) pending_.erase(it);
    CefRefPtr<CefFrame> frame = q.browser->GetFrameByIdentifier(q.frame_id);
    if (!frame || !frame->IsValid()) return;
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(query_name_);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetInt(0, q.context_id);
    args->SetInt(1, q.request_id);
    args->SetBool(2, success);
    if (success) {
      args->SetString(3, text);
    } else {
      args->SetInt(3, code);
      args->SetString(4, text);
    }
    frame->SendProcessMessage(PID_RENDERER, reply);
  }

 private:
  void CancelOfBrowser(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool notify_page) {
    if (!browser) return;
    std::string frame_id = frame ? frame->GetIdentifier().ToString() : "";
    CancelWhere([&](const Query& q) {
      return q.browser->GetIdentifier() == browser->GetIdentifier() && (frame_id.empty() || q.frame_id == frame_id);
    }, notify_page);
  }
  // Removes matching queries and tells their handlers; optionally the page gets a failure.
  template <class Pred>
  void CancelWhere(Pred pred, bool notify_page) {
    // Matches are moved out before any handler is called, because OnQueryCanceled may call back
    // into the router and change the map. An answer given from inside that call finds no entry and
    // is dropped.
    std::vector<Query> gone;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (pred(it->second)) {
        gone.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (Query& q : gone) {
      CefRefPtr<CefFrame> frame = q.browser->GetFrameByIdentifier(q.frame_id);
      if (q.handler) q.handler->OnQueryCanceled(q.browser, frame, q.id);
      if (notify_page && frame && frame->IsValid()) {
        // Put back for a moment because Answer looks the query up by id. Being a failure, the
        // answer removes it again.
        pending_[q.id] = q;
        Answer(q.id, false, "The query has been canceled", kCanceledErrorCode);
      }
    }
  }

  CefMessageRouterConfig config_;
  std::string query_name_, cancel_name_;
  // Plain pointers that are not owned: a handler must be removed here before it is destroyed.
  std::list<Handler*> handlers_;
  std::map<int64_t, Query> pending_;
  // Incremented before use, so the first query gets id 1.
  int64_t next_id_ = 0;
  IMPLEMENT_REFCOUNTING(BrowserSideRouter);
};

// ---------------------------------------------------------------------------------------------
// Renderer side

class RendererSideRouter : public CefMessageRouterRendererSide {
 public:
  explicit RendererSideRouter(const CefMessageRouterConfig& config)
      : config_(config), query_name_(QueryMessageName(config)), cancel_name_(CancelMessageName(config)) {}

  // What is needed to deliver a reply. Either callback may be null, in which case that outcome is
  // dropped silently.
  struct Request {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefV8Value> on_success;
    CefRefPtr<CefV8Value> on_failure;
    bool persistent = false;
  };

  // One object serves both functions of a context and tells them apart by name. It carries the
  // context id, so a page cannot name another context's requests.
  class FunctionHandler : public CefV8Handler {
   public:
    FunctionHandler(RendererSideRouter* router, int context_id) : router_(router), context_id_(context_id) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
      if (name == router_->config_.js_query_function) {
        if (args.size() != 1 || !args[0]->IsObject()) {
          // Setting the exception and returning true marks the call as handled and raises the
          // error in the page. False is returned only for a name that is neither function.
          exception = "Invalid arguments; expecting a single object";
          return true;
        }
        CefRefPtr<CefV8Value> arg = args[0];
        CefRefPtr<CefV8Value> request = arg->GetValue("request");
        if (!request || !request->IsString()) {
          exception = "Invalid arguments; object member 'request' is required and must have type string";
          return true;
        }
        // The callbacks are optional, but a member that is present must be a function, so an
        // explicit undefined is refused. For 'persistent', undefined passes.
        CefRefPtr<CefV8Value> on_success = arg->HasValue("onSuccess") ? arg->GetValue("onSuccess") : nullptr;
        if (on_success && !on_success->IsFunction()) {
          exception = "Invalid arguments; object member 'onSuccess' must have type function";
          return true;
        }
        CefRefPtr<CefV8Value> on_failure = arg->HasValue("onFailure") ? arg->GetValue("onFailure") : nullptr;
        if (on_failure && !on_failure->IsFunction()) {
          exception = "Invalid arguments; object member 'onFailure' must have type function";
          return true;
        }
        CefRefPtr<CefV8Value> persistent = arg->HasValue("persistent") ? arg->GetValue("persistent") : nullptr;
        if (persistent && !persistent->IsBool() && !persistent->IsUndefined()) {
          exception = "Invalid arguments; object member 'persistent' must have type boolean";
          return true;
        }
        int id = router_->SendQuery(context_id_, request->GetStringValue(), persistent && persistent->GetBoolValue(),
                                    on_success, on_failure);
        retval = CefV8Value::CreateInt(id);
        return true;
      }
      if (name == router_->config_.js_cancel_function) {
        if (args.size() != 1 || !args[0]->IsInt()) {
          exception = "Invalid arguments; expecting a single integer";
          return true;
        }
        retval = CefV8Value::CreateBool(router_->CancelQuery(context_id_, args[0]->GetIntValue()));
        return true;
      }
      return false;
    }

   private:
    CefRefPtr<RendererSideRouter> router_;
    int context_id_;
    IMPLEMENT_REFCOUNTING(FunctionHandler);
  };

  int GetPendingCount(CefRefPtr<CefBrowser>, CefRefPtr<CefV8Context> context) override {
    int n = 0;
    for (auto& [key, r] : requests_)
      if (!context || r.context->IsSame(context)) ++n;
    return n;
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    int context_id = ++next_context_id_;
    // Registered before the functions are installed, since SendQuery looks the context up here.
    contexts_.push_back({context, frame, context_id});
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    if (!global) return;
    // Values and functions have to be created inside an entered context. Exit is called only if
    // Enter succeeded, to keep the two balanced.
    bool entered = context->Enter();
    CefRefPtr<FunctionHandler> handler = new FunctionHandler(this, context_id);
    // Scripts can neither overwrite nor delete the functions, and they do not show up when the
    // global object is enumerated.
    auto attributes = static_cast<CefV8Value::PropertyAttribute>(
        V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM | V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    global->SetValue(config_.js_query_function,
                     CefV8Value::CreateFunction(config_.js_query_function, handler.get()), attributes);
    global->SetValue(config_.js_cancel_function,
                     CefV8Value::CreateFunction(config_.js_cancel_function, handler.get()), attributes);
    if (entered) context->Exit();
  }

  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    int context_id = IdOf(context);
    // Ids start at 1, so 0 means that this context was not registered here.
    if (!context_id) return;
    bool had = false;
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->first.first == context_id) {
        had = true;
        // The callbacks are let go without being called, as their context is ending.
        it = requests_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
      if (it->id == context_id) {
        // One message with -1 cancels everything the context had open on the browser side. It is
        // skipped when nothing was open.
        if (had && it->frame && it->frame->IsValid()) SendCancel(it->frame, context_id, -1);
        contexts_.erase(it);
        break;
      }
    }
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!message || message->GetName().ToString() != query_name_) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    auto key = std::make_pair(args->GetInt(0), args->GetInt(1));
    auto it = requests_.find(key);
    if (it == requests_.end()) return true;  // cancelled meanwhile
    // Copied, and below erased where finished, before any callback runs: the page's function may
    // send or cancel queries and so change the map.
    Request r = it->second;
    bool success = args->GetBool(2);
    if (!success || !r.persistent) requests_.erase(it);
    // Still true, because the message was meant for this router even if nobody can receive the
    // result.
    if (!r.context->IsValid()) return true;
    if (success && r.on_success) {
      r.on_success->ExecuteFunctionWithContext(r.context, nullptr, {CefV8Value::CreateString(args->GetString(3))});
    } else if (!success && r.on_failure) {
      r.on_failure->ExecuteFunctionWithContext(
          r.context, nullptr, {CefV8Value::CreateInt(args->GetInt(3)), CefV8Value::CreateString(args->GetString(4))});
    }
    return true;
  }

 private:
  struct ContextEntry {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefFrame> frame;
    int id;
  };
  int IdOf(CefRefPtr<CefV8Context> context) {
    for (auto& c : contexts_)
      if (c.context->IsSame(context)) return c.id;
    return 0;
  }
  // The pointer goes into a vector, so it holds only until a context is added or removed.
  ContextEntry* EntryOf(int id) {
    for (auto& c : contexts_)
      if (c.id == id) return &c;
    return nullptr;
  }
  int SendQuery(int context_id, const CefString& request, bool persistent, CefRefPtr<CefV8Value> on_success,
                CefRefPtr<CefV8Value> on_failure) {
    ContextEntry* entry = EntryOf(context_id);
    // 0 tells the page that nothing was sent; real request ids start at 1.
    if (!entry || !entry->frame) return 0;
    int request_id = ++next_request_id_;
    // Stored before sending, so that the reply finds its callbacks.
    requests_[{context_id, request_id}] = Request{entry->context, entry->frame, on_success, on_failure, persistent};
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(query_name_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, context_id);
    args->SetInt(1, request_id);
    args->SetBool(2, persistent);
    args->SetString(3, request);
    entry->frame->SendProcessMessage(PID_BROWSER, message);
    return request_id;
  }
  bool CancelQuery(int context_id, int request_id) {
    auto it = requests_.find({context_id, request_id});
    // Unknown, finished or already cancelled requests give false. A page passing -1 ends here too,
    // so it cannot trigger the cancel-all message.
    if (it == requests_.end()) return false;
    // Taken out first, because the erase drops the entry that holds it. After the erase a reply
    // already on its way is ignored, and neither callback runs for a cancelled request.
    CefRefPtr<CefFrame> frame = it->second.frame;
    requests_.erase(it);
    SendCancel(frame, context_id, request_id);
    return true;
  }
  void SendCancel(CefRefPtr<CefFrame> frame, int context_id, int request_id) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancel_name_);
    message->GetArgumentList()->SetInt(0, context_id);
    message->GetArgumentList()->SetInt(1, request_id);
    frame->SendProcessMessage(PID_BROWSER, message);
  }

  CefMessageRouterConfig config_;
  std::string query_name_, cancel_name_;
  std::vector<ContextEntry> contexts_;
  // Keyed by context id and request id, the pair that each reply carries.
  std::map<std::pair<int, int>, Request> requests_;
  int next_context_id_ = 0;
  int next_request_id_ = 0;
  IMPLEMENT_REFCOUNTING(RendererSideRouter);
};

}  // namespace

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config) {
  return new BrowserSideRouter(config);
}

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  return new RendererSideRouter(config);
}
