#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <mfapi.h>
#include <wingdi.h>
#include <ksmedia.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include "../testing/mf_testing.h"
#include "com/object.h"
#include "mf/module_resources.h"
#include "winrt/base.h"

using winrt::com_ptr;

namespace {

TEST(Attributes, TypedValuesMissingKeysAndCopies) {
  com_ptr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.put(), 4), S_OK);
  UINT32 u32 = 0;
  EXPECT_EQ(a->GetUINT32(MF_MT_AVG_BITRATE, &u32), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(a->SetUINT32(MF_MT_AVG_BITRATE, 7), S_OK);
  ASSERT_EQ(a->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
  ASSERT_EQ(a->SetString(MF_MT_MAJOR_TYPE, L"text"), S_OK);
  ASSERT_EQ(MFSetAttributeSize(a.get(), MF_MT_FRAME_SIZE, 1280, 720), S_OK);
  EXPECT_EQ(a->GetUINT32(MF_MT_AVG_BITRATE, &u32), S_OK);
  EXPECT_EQ(u32, 7u);
  UINT64 u64 = 0;
  EXPECT_EQ(a->GetUINT64(MF_MT_AVG_BITRATE, &u64), MF_E_INVALIDTYPE);
  UINT32 w = 0, h = 0;
  EXPECT_EQ(MFGetAttributeSize(a.get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 720u);
  wchar_t text[8];
  UINT32 len = 0;
  EXPECT_EQ(a->GetString(MF_MT_MAJOR_TYPE, text, 8, &len), S_OK);
  EXPECT_EQ(std::wstring(text), L"text");

  com_ptr<IMFAttributes> b;
  ASSERT_EQ(MFCreateAttributes(b.put(), 1), S_OK);
  ASSERT_EQ(a->CopyAllItems(b.get()), S_OK);
  UINT32 count = 0;
  b->GetCount(&count);
  EXPECT_EQ(count, 4u);
  GUID key{};
  ASSERT_EQ(b->GetItemByIndex(1, &key, nullptr), S_OK);
  EXPECT_EQ(key, MF_MT_SUBTYPE);  // insertion order
  BOOL same = FALSE;
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
  EXPECT_TRUE(same);
}

class EventCallback final : public orvik::com::Implements<EventCallback, IMFAsyncCallback> {
 public:
  explicit EventCallback(IMFMediaEventQueue* q) { queue.copy_from(q); }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    com_ptr<IMFMediaEvent> event;
    HRESULT hr = queue->EndGetEvent(result, event.put());
    MediaEventType type = 0;
    if (SUCCEEDED(hr)) event->GetType(&type);
    com_ptr<IUnknown> state;
    result->GetState(state.put());
    thread = std::this_thread::get_id();
    promise.set_value({type, state.get()});
    return S_OK;
  }
  com_ptr<IMFMediaEventQueue> queue;
  std::thread::id thread;  // where Invoke ran
  std::promise<std::pair<MediaEventType, IUnknown*>> promise;
};

TEST(EventQueue, BlocksUntilAnEventOrShutdown) {
  com_ptr<IMFMediaEventQueue> q;
  ASSERT_EQ(MFCreateEventQueue(q.put()), S_OK);
  com_ptr<IMFMediaEvent> event;
  EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_NO_EVENTS_AVAILABLE);

  auto waiter = std::async(std::launch::async, [&] {
    com_ptr<IMFMediaEvent> e;
    HRESULT hr = q->GetEvent(0, e.put());
    MediaEventType type = 0;
    if (SUCCEEDED(hr)) e->GetType(&type);
    return std::make_pair(hr, type);
  });
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_I8;
  value.hVal.QuadPart = 42;
  ASSERT_EQ(q->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &value), S_OK);
  auto [hr, type] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(type, static_cast<MediaEventType>(MESourceStarted));

  auto blocked = std::async(std::launch::async, [&] {
    com_ptr<IMFMediaEvent> e;
    return q->GetEvent(0, e.put());
  });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ASSERT_EQ(q->Shutdown(), S_OK);
  EXPECT_EQ(blocked.get(), MF_E_SHUTDOWN);
  EXPECT_EQ(q->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
}

TEST(EventQueue, BeginGetEventCallsBackOnTheWorkQueue) {
  com_ptr<IMFMediaEventQueue> q;
  ASSERT_EQ(MFCreateEventQueue(q.put()), S_OK);
  auto* cb = orvik::com::MakeObject<EventCallback>(q.get());
  com_ptr<IMFAsyncCallback> callback(cb, winrt::take_ownership_from_abi);
  auto future = cb->promise.get_future();
  com_ptr<IMFAttributes> state;
  MFCreateAttributes(state.put(), 1);
  ASSERT_EQ(q->BeginGetEvent(callback.get(), state.get()), S_OK);
  EXPECT_EQ(q->BeginGetEvent(callback.get(), nullptr), MF_E_MULTIPLE_BEGIN);
  ASSERT_EQ(q->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, state.get()), S_OK);
  auto [type, got_state] = future.get();
  EXPECT_EQ(type, static_cast<MediaEventType>(MENewStream));
  // On a thread of the work queue, not on the thread that queued the event.
  EXPECT_NE(cb->thread, std::thread::id());
  EXPECT_NE(cb->thread, std::this_thread::get_id());
  com_ptr<IUnknown> state_unknown = state.as<IUnknown>();
  EXPECT_EQ(got_state, state_unknown.get());
  q->Shutdown();
}

TEST(PresentationClock, StatesTimeAndResume) {
  com_ptr<IMFPresentationClock> clock;
  com_ptr<IMFPresentationTimeSource> source;
  ASSERT_EQ(MFCreatePresentationClock(clock.put()), S_OK);
  ASSERT_EQ(MFCreateSystemTimeSource(source.put()), S_OK);
  MFTIME t = 0;
  EXPECT_EQ(clock->GetTime(&t), MF_E_CLOCK_NO_TIME_SOURCE);
  ASSERT_EQ(clock->SetTimeSource(source.get()), S_OK);
  MFCLOCK_STATE state;
  clock->GetState(0, &state);
  EXPECT_EQ(state, MFCLOCK_STATE_INVALID);
  ASSERT_EQ(clock->Start(1'000'000), S_OK);
  clock->GetTime(&t);
  EXPECT_GE(t, 1'000'000);
  ASSERT_EQ(clock->Pause(), S_OK);
  MFTIME paused = 0, later = 0;
  clock->GetTime(&paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  clock->GetTime(&later);
  EXPECT_EQ(paused, later);
  ASSERT_EQ(clock->Start(PRESENTATION_CURRENT_POSITION), S_OK);
  clock->GetTime(&later);
  EXPECT_GE(later, paused);
  EXPECT_LT(later, paused + 10'000'000);
  EXPECT_TRUE(clock.try_as<IMFTimer>());
}

class TimerCallback final : public orvik::com::Implements<TimerCallback, IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    std::lock_guard lock(mutex);
    states.push_back(result->GetStateNoAddRef());
    times.push_back(MFGetSystemTime());
    cv.notify_all();
    return S_OK;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<IUnknown*> states;
  std::vector<MFTIME> times;
};

TEST(Timer, FiresOnceAfterTheDelayAndCancelStopsIt) {
  com_ptr<IMFPresentationClock> clock;
  com_ptr<IMFPresentationTimeSource> source;
  MFCreatePresentationClock(clock.put());
  MFCreateSystemTimeSource(source.put());
  clock->SetTimeSource(source.get());
  clock->Start(0);
  auto timer = clock.as<IMFTimer>();
  auto* cb = orvik::com::MakeObject<TimerCallback>();
  com_ptr<IMFAsyncCallback> callback(cb, winrt::take_ownership_from_abi);
  com_ptr<IMFAttributes> first, second;
  MFCreateAttributes(first.put(), 1);
  MFCreateAttributes(second.put(), 1);

  com_ptr<IUnknown> key1, key2;
  const MFTIME armed = MFGetSystemTime();
  ASSERT_EQ(timer->SetTimer(MFTIMER_RELATIVE, 200'000, callback.get(), first.get(), key1.put()), S_OK);
  ASSERT_EQ(timer->SetTimer(MFTIMER_RELATIVE, 100'000, callback.get(), second.get(), key2.put()), S_OK);
  ASSERT_EQ(timer->CancelTimer(key1.get()), S_OK);
  {
    std::unique_lock lock(cb->mutex);
    ASSERT_TRUE(cb->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !cb->states.empty(); }));
  }
  EXPECT_EQ(timer->CancelTimer(key2.get()), S_OK);  // spent key
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past the cancelled timer's due time
  std::lock_guard lock(cb->mutex);
  ASSERT_EQ(cb->states.size(), 1u);
  EXPECT_EQ(cb->states[0], second.as<IUnknown>().get());
  EXPECT_GE(cb->times[0] - armed, 100'000);
}

TEST(SampleAllocator, RecyclesTenSamplesAndClearsThem) {
  com_ptr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, 64, 32);
  com_ptr<IMFVideoSampleAllocatorEx> allocator;
  ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(allocator.put())), S_OK);
  ASSERT_EQ(allocator->InitializeSampleAllocator(10, type.get()), S_OK);
  std::vector<com_ptr<IMFSample>> samples(10);
  for (auto& s : samples) ASSERT_EQ(allocator->AllocateSample(s.put()), S_OK);
  com_ptr<IMFSample> extra;
  EXPECT_EQ(allocator->AllocateSample(extra.put()), MF_E_SAMPLEALLOCATOR_EMPTY);

  com_ptr<IMFMediaBuffer> buffer;
  ASSERT_EQ(samples[0]->GetBufferByIndex(0, buffer.put()), S_OK);
  auto buffer2d = buffer.as<IMF2DBuffer2>();
  BYTE *line0 = nullptr, *start = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  ASSERT_EQ(buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &line0, &pitch, &start, &length), S_OK);
  EXPECT_EQ(pitch, 64);
  EXPECT_EQ(length, 64u * 32 * 3 / 2);
  buffer2d->Unlock2D();
  IMFSample* first = samples[0].get();
  first->SetUnknown(MFSampleExtension_Token, type.get());
  first->SetSampleTime(5);
  buffer2d = nullptr;
  buffer = nullptr;
  samples[0] = nullptr;

  ASSERT_EQ(allocator->AllocateSample(extra.put()), S_OK);
  EXPECT_EQ(extra.get(), first);
  UINT32 count = 1;
  extra->GetCount(&count);
  EXPECT_EQ(count, 0u);
  LONGLONG time = 0;
  EXPECT_TRUE(FAILED(extra->GetSampleTime(&time)));
  allocator = nullptr;  // samples still out outlive their allocator
  extra = nullptr;
  samples.clear();
}

TEST(Descriptors, SelectionStartsClearAndClonesKeepIt) {
  com_ptr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  IMFMediaType* types[] = {type.get()};
  com_ptr<IMFStreamDescriptor> sd;
  ASSERT_EQ(MFCreateStreamDescriptor(3, 1, types, sd.put()), S_OK);
  com_ptr<IMFMediaTypeHandler> handler;
  sd->GetMediaTypeHandler(handler.put());
  com_ptr<IMFMediaType> current;
  EXPECT_EQ(handler->GetCurrentMediaType(current.put()), MF_E_NOT_INITIALIZED);
  IMFStreamDescriptor* sds[] = {sd.get()};
  com_ptr<IMFPresentationDescriptor> pd;
  ASSERT_EQ(MFCreatePresentationDescriptor(1, sds, pd.put()), S_OK);
  BOOL selected = TRUE;
  com_ptr<IMFStreamDescriptor> got;
  pd->GetStreamDescriptorByIndex(0, &selected, got.put());
  EXPECT_FALSE(selected);
  pd->SelectStream(0);
  com_ptr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(pd->Clone(clone.put()), S_OK);
  pd->DeselectStream(0);
  clone->GetStreamDescriptorByIndex(0, &selected, got.put());
  EXPECT_TRUE(selected);
  DWORD id = 0;
  got->GetStreamIdentifier(&id);
  EXPECT_EQ(id, 3u);
}

TEST(SensorProfiles, CollectionKeepsProfilesAndFilters) {
  com_ptr<IMFSensorProfileCollection> collection;
  ASSERT_EQ(MFCreateSensorProfileCollection(collection.put()), S_OK);
  com_ptr<IMFSensorProfile> profile;
  ASSERT_EQ(MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, profile.put()), S_OK);
  profile->AddProfileFilter(0, L"((RES==;FRT<=60,1;SUT==))");
  ASSERT_EQ(collection->AddProfile(profile.get()), S_OK);
  EXPECT_EQ(collection->AddProfile(profile.get()), E_INVALIDARG);
  EXPECT_EQ(collection->GetProfileCount(), 1u);
  EXPECT_EQ(orvik::mf::testing::SensorProfileFilter(profile.get(), 0), L"((RES==;FRT<=60,1;SUT==))");
}

std::vector<BYTE> MakeBmp(int w, int h) {
  const int stride = ((w * 24 + 31) / 32) * 4;
  std::vector<BYTE> f(54 + stride * h, 0);
  auto put32 = [&](int off, std::uint32_t v) { for (int i = 0; i < 4; ++i) f[off + i] = static_cast<BYTE>(v >> (8 * i)); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<std::uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  f[26] = 1;
  f[28] = 24;
  // Bottom-up: file row 0 is the picture's last row. Each row's blue value is its top-down index.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[54 + (h - 1 - y) * stride + x * 3] = static_cast<BYTE>(y);
  return f;
}

TEST(GdiBitmap, ModuleResourceReadsBackBottomUp) {
  static const std::vector<BYTE> bmp = MakeBmp(5, 3);
  ASSERT_TRUE(orvik::resources::RegisterModuleBitmap(reinterpret_cast<const void*>(&MakeBmp), 7, bmp.data(), bmp.size()));
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&MakeBmp), &module));
  EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(8)), nullptr);
  HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(7));
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 5);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  BITMAPINFO info{};
  info.bmiHeader = {40, 5, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<BYTE> pixels(5 * 4 * 3);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 3, pixels.data(), &info, DIB_RGB_COLORS), 3);
  DeleteDC(dc);
  DeleteObject(bitmap);
  EXPECT_EQ(pixels[0], 2);        // first DIB row = bottom row of the picture
  EXPECT_EQ(pixels[2 * 20], 0);   // last DIB row = top row
  orvik::resources::UnregisterModuleBitmap(reinterpret_cast<const void*>(&MakeBmp), 7);
}

}  // namespace
