/*
 * Checks that FrameServer::Stop waits for the source's stopped event and does not take a
 * successful Stop call as proof. A minimal source backed by a real event queue is passed to
 * ForSource, whose thread reads that queue. The test first lets the wait run out, then queues the
 * event from a second thread and expects success.
 */
#include "frame_server/frame_server.h"

#include <gtest/gtest.h>

#include "com/object.h"

namespace {

// A source whose Stop succeeds without ever reporting that it stopped.
class SilentSource final : public orvik::com::Implements<SilentSource, IMFMediaSourceEx> {
 public:
  SilentSource() { MFCreateEventQueue(queue_.put()); }
  // The server's event thread blocks here, in the queue, until QueueEvent or Shutdown wakes it.
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override { return queue_->GetEvent(flags, event); }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return queue_->BeginGetEvent(callback, state);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return queue_->EndGetEvent(result, event);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID ext, HRESULT status, const PROPVARIANT* value) override {
    return queue_->QueueEventParamVar(type, ext, status, value);
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* c) override {
    *c = 1;
    return S_OK;
  }
  // Stop and Shutdown need no descriptor, so this and the other unused calls can simply refuse.
  HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  // Makes the pending GetEvent fail, without which the server could not join its event thread.
  HRESULT STDMETHODCALLTYPE Shutdown() override { return queue_->Shutdown(); }
  HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown*) override { return E_NOTIMPL; }

 private:
  winrt::com_ptr<IMFMediaEventQueue> queue_;
};

TEST(FrameServer, StopReportsASourceThatNeverStops) {
  winrt::com_ptr<IMFMediaSourceEx> source(orvik::com::MakeObject<SilentSource>(), winrt::take_ownership_from_abi);
  auto server = orvik::frameserver::FrameServer::ForSource(source.get());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->Stop(std::chrono::milliseconds(50)), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
  // A source that does report it is stopped.
  PROPVARIANT empty;
  PropVariantInit(&empty);
  std::thread reporter([&] {
    // Stop counts only events recorded after it begins, so the delay gives the second call time to
    // note its position first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source->QueueEvent(MESourceStopped, GUID_NULL, S_OK, &empty);
  });
  EXPECT_EQ(server->Stop(std::chrono::seconds(10)), S_OK);
  // The thread uses source and empty by reference, so it has to finish before they go out of
  // scope.
  reporter.join();
  server->Shutdown();
}

}  // namespace
