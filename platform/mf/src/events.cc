// Media events, event queues, asynchronous results.
#include <mfapi.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "attribute_store.h"
#include "winrt/base.h"
#include "work_queue.h"

namespace orvik::mf {
namespace {

// The type, status and value are fixed by the time MFCreateMediaEvent hands the event out, so the
// getters read them without a lock.
class MediaEvent final : public AttributeStore<MediaEvent, IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, REFGUID extended, HRESULT status) : type_(type), extended_(extended), status_(status) {
    PropVariantInit(&value_);
  }
  ~MediaEvent() { PropVariantClear(&value_); }
  HRESULT SetValue(const PROPVARIANT* value) {
    // A null value leaves value_ as the empty variant set up by the constructor and counts as
    // success, so an event without a payload needs no special case.
    if (!value) return S_OK;
    return PropVariantCopy(&value_, value);
  }
  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extended) override {
    if (!extended) return E_POINTER;
    *extended = extended_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // The caller gets its own copy and has to clear it with PropVariantClear; value_ stays with
    // the event.
    return PropVariantCopy(value, &value_);
  }

 private:
  MediaEventType type_;
  GUID extended_;
  HRESULT status_;
  PROPVARIANT value_;
};

// Carries one asynchronous operation: the object it yields, the callback to run and the caller's
// state, each held by a reference for as long as the result lives. For an event queue the object
// is the event itself, which Dispatch puts in and EndGetEvent takes out.
class AsyncResult final : public orvik::com::Implements<AsyncResult, IMFAsyncResult> {
 public:
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state) {
    object_.copy_from(object);
    callback_.copy_from(callback);
    state_.copy_from(state);
  }
  HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override {
    if (!state) return E_POINTER;
    *state = nullptr;
    // A missing state gives the same E_POINTER as a null argument, but *state has been cleared by
    // then.
    if (!state_) return E_POINTER;
    state_.copy_to(state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus() override { return status_; }
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!object_) return E_POINTER;
    object_.copy_to(object);
    return S_OK;
  }
  // The pointer is borrowed: it is valid only while this result lives, and null when no state was
  // given.
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_.get(); }
  IMFAsyncCallback* callback() const { return callback_.get(); }

 private:
  winrt::com_ptr<IUnknown> object_;
  winrt::com_ptr<IMFAsyncCallback> callback_;
  winrt::com_ptr<IUnknown> state_;
  std::atomic<HRESULT> status_{S_OK};
};

// Hands events out in two ways: to threads blocked in GetEvent, or to the one callback registered
// by BeginGetEvent. mutex_ guards the queue, the pending request and shutdown_, which is never
// reset once set.
class EventQueue final : public orvik::com::Implements<EventQueue, IMFMediaEventQueue> {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
    if (!event) return E_POINTER;
    *event = nullptr;
    std::unique_lock lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    // Blocking reads are refused while a callback request is outstanding, so the two ways of
    // delivery do not compete for the next event.
    if (pending_callback_) return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty() && (flags & MF_EVENT_FLAG_NO_WAIT)) return MF_E_NO_EVENTS_AVAILABLE;
    ++waiters_;
    changed_.wait(lock, [&] { return shutdown_ || !events_.empty(); });
    --waiters_;
    // Shutdown also ends the wait and leaves events_ empty, so this test has to come before
    // front() is used.
    if (shutdown_) return MF_E_SHUTDOWN;
    *event = events_.front().detach();
    // detach has passed the queue's reference to the caller, so the entry removed here is already
    // null and nothing is released.
    events_.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    if (!callback) return E_POINTER;
    winrt::com_ptr<IMFMediaEvent> ready;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return MF_E_SHUTDOWN;
      if (pending_callback_) return MF_E_MULTIPLE_BEGIN;
      // The request is stored even if an event is already queued, because Dispatch takes the
      // callback and state from these fields and empties them again.
      pending_callback_.copy_from(callback);
      pending_state_.copy_from(state);
      if (!events_.empty()) {
        ready = std::move(events_.front());
        events_.pop_front();
      }
    }
    // Runs after the block has released mutex_, since Dispatch locks it again and std::mutex is
    // not recursive.
    if (ready) Dispatch(std::move(ready));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    if (!result || !event) return E_POINTER;
    *event = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return MF_E_SHUTDOWN;
    }
    winrt::com_ptr<IUnknown> object;
    // Dispatch stored the event as the result's object, so nothing is taken from events_ here.
    // QueryInterface then gives the caller a reference of its own.
    HRESULT hr = result->GetObject(object.put());
    if (FAILED(hr)) return hr;
    return object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(event));
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override {
    if (!event) return E_POINTER;
    winrt::com_ptr<IMFMediaEvent> ptr;
    ptr.copy_from(event);
    return Enqueue(std::move(ptr));
  }
  HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extended, HRESULT status,
                                               const PROPVARIANT* value) override {
    winrt::com_ptr<IMFMediaEvent> event;
    HRESULT hr = MFCreateMediaEvent(type, extended, status, value, event.put());
    if (FAILED(hr)) return hr;
    return Enqueue(std::move(event));
  }
  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extended, HRESULT status,
                                               IUnknown* unk) override {
    // value only borrows unk and must not be cleared here: the event takes its own reference when
    // it copies the variant, and PropVariantClear would release one that this method never took.
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = unk;
    return QueueEventParamVar(type, extended, status, &value);
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    // These locals outlive the lock block, so the dropped references are released after mutex_ is
    // free. A last release can run foreign code that calls back into this queue.
    std::deque<winrt::com_ptr<IMFMediaEvent>> dropped;
    winrt::com_ptr<IMFAsyncCallback> callback;
    winrt::com_ptr<IUnknown> state;
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return S_OK;
      shutdown_ = true;
      dropped.swap(events_);
      callback = std::move(pending_callback_);
      state = std::move(pending_state_);
    }
    // Every thread blocked in GetEvent has to wake and return MF_E_SHUTDOWN, so notify_one would
    // not be enough. A pending callback is released without being invoked.
    changed_.notify_all();
    return S_OK;
  }

 private:
  HRESULT Enqueue(winrt::com_ptr<IMFMediaEvent> event) {
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return MF_E_SHUTDOWN;
      if (!pending_callback_) {
        events_.push_back(std::move(event));
        changed_.notify_one();
        return S_OK;
      }
    }
    Dispatch(std::move(event));
    return S_OK;
  }
  // Hands an event to the waiting BeginGetEvent caller on the work queue.
  void Dispatch(winrt::com_ptr<IMFMediaEvent> event) {
    winrt::com_ptr<IMFAsyncCallback> callback;
    winrt::com_ptr<IUnknown> state;
    {
      std::lock_guard lock(mutex_);
      // Moving the fields out makes each request one-shot. The consumer calls BeginGetEvent again
      // for the next event, and can do so from inside its callback because the fields are already
      // empty.
      callback = std::move(pending_callback_);
      state = std::move(pending_state_);
    }
    if (!callback) return;
    winrt::com_ptr<IMFAsyncResult> result;
    if (SUCCEEDED(MFCreateAsyncResult(event.get(), callback.get(), state.get(), result.put())))
      MFInvokeCallback(result.get());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<winrt::com_ptr<IMFMediaEvent>> events_;
  winrt::com_ptr<IMFAsyncCallback> pending_callback_;
  winrt::com_ptr<IUnknown> pending_state_;
  int waiters_ = 0;
  bool shutdown_ = false;
};

}  // namespace
}  // namespace orvik::mf

using namespace orvik::mf;

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* event = orvik::com::MakeObject<MediaEvent>(type, extended, status);
  if (!event) return E_OUTOFMEMORY;
  const HRESULT hr = event->SetValue(value);
  if (FAILED(hr)) {
    // The new object starts with one reference, which goes to the caller on success and is given
    // back here on failure.
    event->Release();
    return hr;
  }
  *out = event;
  return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<EventQueue>();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<AsyncResult>(object, callback, state);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult* result) {
  if (!result) return E_POINTER;
  // The cast is unchecked, so result must be an object made by MFCreateAsyncResult and not another
  // implementation of the interface.
  auto* impl = static_cast<AsyncResult*>(result);
  if (!impl->callback()) return E_POINTER;
  winrt::com_ptr<IMFAsyncResult> keep;
  keep.copy_from(result);
  // The lambda holds its own copy of keep, so the result, and through it the callback, stays alive
  // until Invoke has returned, even if the caller releases its pointer at once.
  WorkQueue::Instance().Post([keep] {
    static_cast<AsyncResult*>(keep.get())->callback()->Invoke(keep.get());
  });
  return S_OK;
}
