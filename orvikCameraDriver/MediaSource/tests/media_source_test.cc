// The media source, its stream and the COM server, in this process.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <future>

#include "../../../platform/mf/testing/mf_testing.h"
#include "com/object.h"
#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"
#include "dx_manager.h"
#include "media_source.h"
#include "media_source_activate.h"
#include "media_stream.h"
#include "module_objects.h"
#include "test_support.h"
#include "../../../testing/eventually.h"

// The COM server's entry points are declared by hand and called directly, so the class factory is
// reached without any registration.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace orvikCamera::implementation {
namespace {

using testing::LogCapture;
using winrt::com_ptr;
using namespace std::chrono_literals;

com_ptr<MediaSource> NewSource() {
  // The pointer takes over the reference the new object starts with. Adding another would keep the
  // source alive for good and upset the module's object count.
  com_ptr<MediaSource> source(new MediaSource(), winrt::take_ownership_from_abi);
  EXPECT_EQ(source->Initialize(), S_OK);
  return source;
}

com_ptr<IMFPresentationDescriptor> Descriptor(MediaSource* source, bool select) {
  com_ptr<IMFPresentationDescriptor> pd;
  EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  // The source starts only streams that are selected in the descriptor, and a fresh descriptor has
  // stream 0 unselected.
  if (select) pd->SelectStream(0);
  return pd;
}

// Source events waiting now, in order.
std::vector<std::pair<MediaEventType, PROPVARIANT>> Drain(IMFMediaEventGenerator* generator) {
  std::vector<std::pair<MediaEventType, PROPVARIANT>> events;
  for (;;) {
    com_ptr<IMFMediaEvent> event;
    // Any failure ends the loop, whether the queue is empty or the source is shut down, so an
    // empty result does not tell the two apart.
    if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()))) return events;
    MediaEventType type;
    event->GetType(&type);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    // The PROPVARIANT is copied bitwise, so the vector now holds the only claim on what it refers
    // to. It is not cleared here; the caller passes the vector to Clear exactly once.
    events.emplace_back(type, value);
  }
}

void Clear(std::vector<std::pair<MediaEventType, PROPVARIANT>>& events) {
  // Releases the values but leaves the entries in place. Take the stream out with StreamOf before
  // this call, as the pointers inside are no longer usable afterwards.
  for (auto& e : events) PropVariantClear(&e.second);
}

// Gives the first stream announced as new or updated, with a reference of its own that outlives
// Clear, or null when no event carries one.
com_ptr<IMFMediaStream2> StreamOf(const std::vector<std::pair<MediaEventType, PROPVARIANT>>& events) {
  for (auto& e : events)
    if ((e.first == MENewStream || e.first == MEUpdatedStream) && e.second.vt == VT_UNKNOWN) {
      com_ptr<IMFMediaStream2> stream;
      e.second.punkVal->QueryInterface(IID_PPV_ARGS(stream.put()));
      return stream;
    }
  return nullptr;
}

TEST(StreamDescription, FourTypesInTableOrderAndTheDeviceAttributes) {
  // Captured before the source is made, because the four lines are written while it initializes.
  LogCapture log;
  auto source = NewSource();
  EXPECT_EQ(log.Count("Supported stream attributes: Width: "), 4);
  // The bitrate is that of uncompressed 12-bit video: 1280 * 720 * 12 * 30 = 331776000.
  EXPECT_EQ(log.Count("Supported stream attributes: Width: 1280; Height: 720; Bitrate: 331776000; Frame rate: 30; Format: NV12"), 1);
  auto pd = Descriptor(source.get(), false);
  DWORD count = 0;
  pd->GetStreamDescriptorCount(&count);
  ASSERT_EQ(count, 1u);
  // Starts as TRUE, and the id below as 9, so a call that leaves its output untouched fails the
  // check.
  BOOL selected = TRUE;
  com_ptr<IMFStreamDescriptor> sd;
  pd->GetStreamDescriptorByIndex(0, &selected, sd.put());
  EXPECT_FALSE(selected);
  DWORD id = 9;
  sd->GetStreamIdentifier(&id);
  EXPECT_EQ(id, 0u);
  com_ptr<IMFMediaTypeHandler> handler;
  sd->GetMediaTypeHandler(handler.put());
  DWORD types = 0;
  handler->GetMediaTypeCount(&types);
  ASSERT_EQ(types, 4u);
  // Order matters: clients pick types by index. The sizes come in ascending order, with NV12
  // before I420 for each.
  const std::pair<UINT32, GUID> expected[] = {{1280, MFVideoFormat_NV12}, {1280, MFVideoFormat_I420},
                                              {1920, MFVideoFormat_NV12}, {1920, MFVideoFormat_I420}};
  for (DWORD i = 0; i < 4; ++i) {
    com_ptr<IMFMediaType> type;
    handler->GetMediaTypeByIndex(i, type.put());
    UINT32 w = 0, h = 0, num = 0, den = 0, interlace = 0;
    GUID subtype{};
    MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
    MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &num, &den);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    type->GetUINT32(MF_MT_INTERLACE_MODE, &interlace);
    EXPECT_EQ(w, expected[i].first);
    EXPECT_EQ(subtype, expected[i].second);
    EXPECT_EQ(num, 30u);
    EXPECT_EQ(den, 1u);
    // 2 is MFVideoInterlace_Progressive.
    EXPECT_EQ(interlace, 2u);
  }
  com_ptr<IMFMediaType> current;
  ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
  com_ptr<IMFMediaType> first;
  handler->GetMediaTypeByIndex(0, first.put());
  // Compares pointers, not contents: the current type is the very object at index 0, so the
  // default is the first table entry.
  EXPECT_EQ(current.get(), first.get());

  com_ptr<IMFAttributes> streamAttributes;
  ASSERT_EQ(source->GetStreamAttributes(0, streamAttributes.put()), S_OK);
  // A stream descriptor is itself an attribute store, so the same values have to be found both
  // there and in the attributes the source returns for stream 0.
  for (IMFAttributes* a : {streamAttributes.get(), static_cast<IMFAttributes*>(sd.get())}) {
    GUID category{};
    UINT32 streamId = 9, shared = 0, kinds = 0;
    EXPECT_EQ(a->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
    a->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &streamId);
    a->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &shared);
    a->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &kinds);
    EXPECT_EQ(streamId, 0u);
    EXPECT_EQ(shared, 1u);
    // 1 is MFFrameSourceTypes_Color.
    EXPECT_EQ(kinds, 1u);
  }
  source->Shutdown();
}

TEST(MediaSource, SourceAttributesHoldTheTwoSensorProfiles) {
  auto source = NewSource();
  DWORD characteristics = 0;
  EXPECT_EQ(source->GetCharacteristics(&characteristics), S_OK);
  // 1 is MFMEDIASOURCE_IS_LIVE alone, so the source claims neither seeking nor pausing.
  EXPECT_EQ(characteristics, 1u);
  com_ptr<IMFAttributes> attributes, again;
  ASSERT_EQ(source->GetSourceAttributes(attributes.put()), S_OK);
  ASSERT_EQ(source->GetSourceAttributes(again.put()), S_OK);
  EXPECT_NE(attributes.get(), again.get()) << "a copy each time";
  UINT32 count = 0;
  attributes->GetCount(&count);
  EXPECT_EQ(count, 1u);
  com_ptr<IMFSensorProfileCollection> collection;
  ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_PPV_ARGS(collection.put())), S_OK);
  ASSERT_EQ(collection->GetProfileCount(), 2u);
  // The two filters meet at 60 frames per second, which satisfies both. A 30 frame type matches
  // only the first.
  const std::pair<GUID, std::wstring> expected[] = {{KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=60,1;SUT==))"},
                                                    {KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))"}};
  for (DWORD i = 0; i < 2; ++i) {
    com_ptr<IMFSensorProfile> profile;
    collection->GetProfile(i, profile.put());
    SENSORPROFILEID id{};
    profile->GetProfileId(&id);
    EXPECT_EQ(id.Type, expected[i].first);
    EXPECT_EQ(id.Index, 0u);
    EXPECT_EQ(orvik::mf::testing::SensorProfileFilter(profile.get(), 0), expected[i].second);
  }
  source->Shutdown();
}

TEST(MediaSource, StartStopEventsAndArgumentChecks) {
  auto source = NewSource();
  PROPVARIANT start;
  PropVariantInit(&start);
  auto pd = Descriptor(source.get(), true);
  // Any GUID other than GUID_NULL will do here; it stands in the place of the time format.
  const GUID other = MFVideoFormat_NV12;
  EXPECT_EQ(source->Start(nullptr, nullptr, &start), E_INVALIDARG);
  EXPECT_EQ(source->Start(pd.get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(source->Start(pd.get(), &other, &start), MF_E_UNSUPPORTED_TIME_FORMAT);
  // The three refused starts above must not have changed the state, so Stop and Pause still find a
  // source that was never started.
  EXPECT_EQ(source->Stop(), MF_E_INVALID_STATE_TRANSITION);
  EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

  // GUID_NULL and a null pointer, used further down, both mean the default time format and are
  // both accepted.
  ASSERT_EQ(source->Start(pd.get(), &GUID_NULL, &start), S_OK);
  auto events = Drain(source.get());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, static_cast<MediaEventType>(MENewStream));
  EXPECT_EQ(events[1].first, static_cast<MediaEventType>(MESourceStarted));
  // The start position passed in was VT_EMPTY, but the event carries a 64-bit time.
  EXPECT_EQ(events[1].second.vt, VT_I8);
  auto stream = StreamOf(events);
  ASSERT_TRUE(stream);
  Clear(events);
  // A second start without a stop finds the stream already selected, so it is announced as updated
  // and not as new.
  ASSERT_EQ(source->Start(pd.get(), nullptr, &start), S_OK);
  events = Drain(source.get());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, static_cast<MediaEventType>(MEUpdatedStream));
  Clear(events);
  ASSERT_EQ(source->Stop(), S_OK);
  events = Drain(source.get());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, static_cast<MediaEventType>(MESourceStopped));
  Clear(events);
  ASSERT_EQ(source->Start(pd.get(), nullptr, &start), S_OK);
  events = Drain(source.get());
  EXPECT_EQ(events[0].first, static_cast<MediaEventType>(MENewStream)) << "Stop deselected the stream";
  Clear(events);

  auto unselected = Descriptor(source.get(), false);
  unselected->DeselectStream(0);
  // The arguments are valid here; it is the lack of a selected stream that is refused.
  EXPECT_EQ(source->Start(unselected.get(), nullptr, &start), E_INVALIDARG);
  EXPECT_EQ(source->Stop(), S_OK) << "the failed start left the source started";
  source->Shutdown();
}

// The frame server's device manager: the adapter id is taken, and a stream whose start fails on
// that path fails the source's start.
TEST(MediaSource, DeviceManagerGivesTheGpuPathAndItsFailures) {
  // Id 0x2520 is 9504 in decimal, the number expected in the log line further down.
  orvik::dx::testing::ScopedAdapters adapters({orvik::dx::testing::AdapterSpec{L"Camera GPU", 0x10de, 0x2520}});
  DirectX::DXManager dx;
  ASSERT_EQ(dx.Initialize(), S_OK);
  UINT token = 0;
  com_ptr<IMFDXGIDeviceManager> manager;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.put()), S_OK);
  auto source = NewSource();
  LogCapture log;
  EXPECT_EQ(source->SetD3DManager(manager.get()), E_FAIL);  // no device yet
  EXPECT_EQ(log.Count("Failed to get shared handle from dxgi device manager"), 1);
  // Gives the manager the device it lacked. The same source then accepts the same manager, so the
  // earlier refusal left nothing behind that blocks a retry.
  ASSERT_EQ(manager->ResetDevice(dx.device.get(), token), S_OK);
  ASSERT_EQ(source->SetD3DManager(manager.get()), S_OK);
  EXPECT_EQ(log.Count("GPU in use: Camera GPU with Id 9504"), 1);

  PROPVARIANT start;
  PropVariantInit(&start);
  auto pd = Descriptor(source.get(), true);
  // Set after SetD3DManager has succeeded, so the failure falls on the textures made during Start
  // and has to come back as its result.
  orvik::dx::testing::SetCreateTextureResult(E_OUTOFMEMORY);
  EXPECT_EQ(source->Start(pd.get(), nullptr, &start), E_OUTOFMEMORY);
  EXPECT_EQ(log.Count("Function 'm_spGPUClientProvider->Initialize' failed with HRESULT: -2147024882"), 1);
  orvik::dx::testing::ResetD3D11();
  // Whatever the failed start queued is thrown away, otherwise StreamOf could pick a stream from
  // that attempt after the next start.
  auto failed = Drain(source.get());
  Clear(failed);
  ASSERT_EQ(source->Start(pd.get(), nullptr, &start), S_OK);
  auto events = Drain(source.get());
  auto stream = StreamOf(events);
  Clear(events);
  ASSERT_TRUE(stream);
  source->Stop();
  source->Shutdown();
}

TEST(MediaSource, AfterShutdownEveryCallFails) {
  LogCapture log;
  auto source = NewSource();
  // Flag 0 makes GetEvent block. The source has not been started, so only Shutdown can end the
  // wait.
  auto blocked = std::async(std::launch::async, [&] {
    com_ptr<IMFMediaEvent> event;
    return source->GetEvent(0, event.put());
  });
  // Gives the other thread time to enter the wait. If it is late, it meets a source already shut
  // down, for which the same result is expected.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(source->Shutdown(), S_OK);
  EXPECT_EQ(blocked.get(), MF_E_SHUTDOWN);
  // Drops the lines written so far, so the counts below cover only the calls that follow.
  log.Clear();
  PROPVARIANT start;
  PropVariantInit(&start);
  com_ptr<IMFMediaEvent> event;
  com_ptr<IMFAttributes> attributes;
  void* service = nullptr;
  EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(source->QueueEvent(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(source->GetStreamAttributes(0, attributes.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(source->GetService(GUID_NULL, IID_IUnknown, &service), MF_E_SHUTDOWN);
  // One line for each of the four calls above; -1072873851 is MF_E_SHUTDOWN.
  EXPECT_EQ(log.Count("Function '_CheckShutdownRequiresLock' failed with HRESULT: -1072873851"), 4);
  // Stop answers by state and not with MF_E_SHUTDOWN, unlike the four calls before it.
  EXPECT_EQ(source->Stop(), MF_E_INVALID_STATE_TRANSITION);
  // A repeated Shutdown succeeds. Its log line is the only one counted, since the first call's
  // line went with the Clear.
  EXPECT_EQ(source->Shutdown(), S_OK);
  EXPECT_EQ(log.Count("Source shutdown with state: 3"), 1);
}

TEST(MediaSource, PlainOperationsTable) {
  LogCapture log;
  auto source = NewSource();
  KSPROPERTY property{};
  // KSPROPERTY is 24 bytes long, so 23 is one too short and is refused for its length. With 24 the
  // call gets as far as the set lookup, which finds nothing.
  EXPECT_EQ(source->KsProperty(&property, 23, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(source->KsProperty(&property, 24, nullptr, 0, nullptr), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
  EXPECT_EQ(source->KsMethod(nullptr, 0, nullptr, 0, nullptr), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
  EXPECT_EQ(source->KsEvent(nullptr, 0, nullptr, 0, nullptr), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
  // Starts as a non-null pointer, to show that a refused call still clears its output.
  void* service = reinterpret_cast<void*>(1);
  EXPECT_EQ(source->GetService(GUID_NULL, IID_IUnknown, &service), MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(service, nullptr);
  DWORD input = 9;
  MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
  EXPECT_EQ(source->GetAllocatorUsage(0, &input, &usage), S_OK);
  EXPECT_EQ(input, 0u);
  EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesCustomAllocator);
  EXPECT_EQ(source->GetAllocatorUsage(5, &input, &usage), MF_E_NOT_FOUND);
  com_ptr<IMFVideoSampleAllocatorEx> allocator;
  MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(allocator.put()));
  com_ptr<IMFAttributes> notAllocator;
  MFCreateAttributes(notAllocator.put(), 1);
  EXPECT_EQ(source->SetDefaultAllocator(0, nullptr), E_POINTER);
  // An attribute store is a valid object but no sample allocator, so the refusal comes from the
  // interface query and not from a null check.
  EXPECT_EQ(source->SetDefaultAllocator(0, notAllocator.get()), E_NOINTERFACE);
  EXPECT_EQ(source->SetDefaultAllocator(0, allocator.get()), S_OK);
  EXPECT_EQ(source->SetDefaultAllocator(5, allocator.get()), MF_E_NOT_FOUND);
  com_ptr<IMFAttributes> attributes;
  EXPECT_EQ(source->GetStreamAttributes(1, attributes.put()), MF_E_NOT_FOUND);
  // Count 1 belongs to the GetStreamAttributes call just above. The two earlier calls with stream
  // 5 also return MF_E_NOT_FOUND but are not expected to write this line.
  EXPECT_EQ(log.Count("Function '_GetMediaStreamById' failed with HRESULT: -1072875819"), 1);
  EXPECT_EQ(source->SetD3DManager(nullptr), E_FAIL);
  EXPECT_EQ(log.Count("Set D3d Manager called with not valid pointer."), 1);
  source->Shutdown();
}

// Has no interface beyond IUnknown: a token matters only by its identity, which the tests compare
// by pointer.
class TokenObject final : public orvik::com::Implements<TokenObject, IUnknown> {};

com_ptr<IUnknown> NewToken() { return com_ptr<IUnknown>(orvik::com::MakeObject<TokenObject>(), winrt::take_ownership_from_abi); }

// Waits for the stream's next sample; returns its token (null when none) or nullopt.
std::optional<com_ptr<IUnknown>> NextSample(IMFMediaStream2* stream, std::chrono::milliseconds timeout, MFTIME* at = nullptr) {
  // The deadline is on the steady clock and is checked between polls of 2 ms, so a change of
  // system time cannot stretch or cut the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    com_ptr<IMFMediaEvent> event;
    if (FAILED(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()))) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    MediaEventType type;
    event->GetType(&type);
    // Other stream events are dropped, so a caller that also wants those has to read them before
    // calling this.
    if (type != MEMediaSample) continue;
    // Taken when the event is seen, not when it was queued, so it can be late by about one polling
    // step.
    if (at) *at = MFGetSystemTime();
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    com_ptr<IMFSample> sample;
    value.punkVal->QueryInterface(IID_PPV_ARGS(sample.put()));
    PropVariantClear(&value);
    com_ptr<IUnknown> token;
    // The result is ignored on purpose. Without the attribute the token stays null, which the
    // caller can tell from nullopt, meaning that no sample came in time.
    sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, token.put_void());
    return token;
  }
  return std::nullopt;
}

TEST(MediaStream, RequestsArePacedAndCarryTheirToken) {
  LogCapture log;
  auto source = NewSource();
  com_ptr<IMFMediaStream> plain;
  {
    auto pd = Descriptor(source.get(), true);
    PROPVARIANT start;
    PropVariantInit(&start);
    // Before the first start there is no provider.
    auto events = Drain(source.get());
    Clear(events);
    ASSERT_EQ(source->Start(pd.get(), nullptr, &start), S_OK);
    events = Drain(source.get());
    auto stream = StreamOf(events);
    Clear(events);
    ASSERT_TRUE(stream);
    // Keeps the stream alive beyond this block, whose descriptor and events are gone by the time
    // samples are requested.
    stream.as(plain.put());
  }
  auto stream = plain.as<IMFMediaStream2>();
  // Two requests in one interval: only the second token gets a sample.
  auto first = NewToken(), second = NewToken();
  // Both requests are made back to back, well within one interval, so the second replaces the
  // first before its sample is due.
  ASSERT_EQ(stream->RequestSample(first.get()), S_OK);
  ASSERT_EQ(stream->RequestSample(second.get()), S_OK);
  MFTIME t1 = 0, t2 = 0;
  auto got = NextSample(stream.get(), 3s, &t1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), second.get());
  // A sample for the first token would show up in this extra wait.
  EXPECT_FALSE(NextSample(stream.get(), 100ms)) << "the first request's timer was cancelled";
  // A null token: a sample without the attribute, one landing step later.
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  got = NextSample(stream.get(), 3s, &t2);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  // MFTIME counts units of 100 ns, so 4'500'000 is 450 ms. The bound is a lower one only, since a
  // loaded machine may deliver later.
  EXPECT_GE(t2 - t1, 4'500'000);

  // Pausing is accepted but has no effect, as the state read back is still running. The value 7
  // below lies outside the enumeration and is refused.
  EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
  MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
  stream->GetStreamState(&state);
  EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
  EXPECT_EQ(stream->SetStreamState(static_cast<MF_STREAM_STATE>(7)), MF_E_INVALID_STATE_TRANSITION);
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
  // State 0 is MF_STREAM_STATE_STOPPED.
  EXPECT_EQ(log.Count("Stream is not in running state, state: 0"), 1);
  // Running again before the source stops, so the next refusal is caused by the source and not by
  // the state set by hand. A stopped stream, a stopped source and a shut down source each give
  // their own error.
  ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  source->Stop();
  EXPECT_EQ(stream->RequestSample(nullptr), MF_E_NOTACCEPTING);
  source->Shutdown();
  EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
  com_ptr<IMFMediaSource> parent;
  EXPECT_EQ(stream->GetMediaSource(parent.put()), MF_E_SHUTDOWN);
}

TEST(MediaStream, StopSendsOneStreamDisposedWithTheStreamsSessionId) {
  // The application has to exist before the source starts, so that it can receive the
  // StreamConnected message.
  testing::FakeApp app(7590);
  auto source = NewSource();
  // Read before Start, so it is earlier than any moment the stream can count its duration from and
  // gives the upper bound.
  const auto started = std::chrono::steady_clock::now();
  auto stream = [&] {
    auto pd = Descriptor(source.get(), true);
    PROPVARIANT start;
    PropVariantInit(&start);
    EXPECT_EQ(source->Start(pd.get(), nullptr, &start), S_OK);
    auto events = Drain(source.get());
    auto s = StreamOf(events);
    Clear(events);
    // The returned pointer has its own reference, so it stays valid after Clear and after the
    // descriptor is gone.
    return s;
  }();
  ASSERT_TRUE(stream);
  auto connected = app.ReceiveType(StreamConnected);
  ASSERT_TRUE(connected);
  const std::string session(MessageField(connected->sessionId));
  // 38 characters is the length of a GUID in text form with its braces: 36 plus 2.
  EXPECT_EQ(session.size(), 38u);
  EXPECT_EQ(connected->value2, 1);
  // The stream has run for at least 30 ms (from its announcement) and for no longer than since
  // before Start when it stops.
  const auto announced = std::chrono::steady_clock::now();
  // The clock starts after the announcement was received, so the stream is at least this old when
  // Stop is called.
  ASSERT_TRUE(orvik::testing::Eventually([&] { return std::chrono::steady_clock::now() - announced >= 30ms; }));
  ASSERT_EQ(source->Stop(), S_OK);  // SetStreamState(stopped), then Stop
  // Measured after Stop has returned, so the reported duration cannot exceed it.
  const auto outer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  auto disposed = app.ReceiveType(StreamDisposed);
  ASSERT_TRUE(disposed);
  EXPECT_EQ(std::string(MessageField(disposed->sessionId)), session);
  EXPECT_GE(disposed->value1, 30) << "the stream's duration in milliseconds";
  EXPECT_LE(disposed->value1, outer.count());
  // The notifier is gone with the run: a further stop sends nothing.
  EXPECT_EQ(stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  // Waits 300 ms for a message that must not come; a shorter wait could miss a late one and pass
  // wrongly.
  EXPECT_FALSE(app.ReceiveType(StreamDisposed, 300ms));
  source->Shutdown();

  // Another stream object has another session id (a fresh socket, as the application side makes
  // after each disconnection).
  app.Close();
  app.Open();
  auto other = NewSource();
  auto pd = Descriptor(other.get(), true);
  PROPVARIANT start;
  PropVariantInit(&start);
  ASSERT_EQ(other->Start(pd.get(), nullptr, &start), S_OK);
  auto events = Drain(other.get());
  Clear(events);
  auto second = app.ReceiveType(StreamConnected);
  ASSERT_TRUE(second);
  EXPECT_NE(std::string(MessageField(second->sessionId)), session);
  other->Shutdown();
}

TEST(ComServer, ClassFactoryActivationAndUnloading) {
  LogCapture log;
  // Other tests in this process may leave objects alive, so the count is later compared with this
  // value and not with zero.
  const std::int32_t before = ModuleObjectCount();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(MFVideoFormat_NV12, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  com_ptr<IErrorInfo> info;
  // S_OK means that the refusal left an error object on this thread; fetching it also removes it.
  EXPECT_EQ(GetErrorInfo(0, info.put()), S_OK);
  // The class is known but its factory has no IMFActivate, so a factory made for this request has
  // to be released again before the call returns.
  EXPECT_EQ(DllGetClassObject(CLSID_orvikMediaSourceActivate, IID_IMFActivate, &out), E_NOINTERFACE);
  EXPECT_EQ(ModuleObjectCount(), before) << "the refused factory is gone";

  com_ptr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_orvikMediaSourceActivate, IID_PPV_ARGS(factory.put())), S_OK);
  EXPECT_TRUE(factory.try_as<IAgileObject>());
  EXPECT_TRUE(factory.try_as<IMarshal>());
  // No LockServer(FALSE) follows, and the object count at the end still has to equal `before`, so
  // the lock is not expected to add to that count.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  com_ptr<IMFActivate> activate;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(activate.put())), S_OK);
  // From here on the activation object alone has to keep the module loaded.
  factory = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  UINT32 value = 0, count = 9;
  // The activation object doubles as an attribute store that starts empty, hence the failed read
  // first and a count of 1 after a single write.
  EXPECT_EQ(activate->GetUINT32(MF_MT_AVG_BITRATE, &value), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(activate->SetUINT32(MF_MT_AVG_BITRATE, 42), S_OK);
  EXPECT_EQ(activate->GetUINT32(MF_MT_AVG_BITRATE, &value), S_OK);
  EXPECT_EQ(value, 42u);
  activate->GetCount(&count);
  EXPECT_EQ(count, 1u);

  com_ptr<IMFMediaSourceEx> a, b;
  ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(a.put())), S_OK);
  ASSERT_EQ(activate->ActivateObject(IID_PPV_ARGS(b.put())), S_OK);
  // Every activation makes a new source; the first one is not handed out again.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(log.Count("Activating orvikMediaSource..."), 2);
  EXPECT_EQ(log.Count("Activator source activated."), 2);
  void* none = nullptr;
  // The source is made first and only then asked for the interface, so the failure is logged as a
  // failed QueryInterface; -2147467262 is E_NOINTERFACE.
  EXPECT_EQ(activate->ActivateObject(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(log.Count("Function 'm_sp_MediaSrc->QueryInterface' failed with HRESULT: -2147467262"), 1);
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
  // Both sources are shut down by hand, so the test does not rely on which one ShutdownObject
  // reached.
  a->Shutdown();
  b->Shutdown();
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the activation object still holds a source";
  // Detaching and then releasing the activation object drops the last references, and only after
  // both can the count return to its starting value.
  EXPECT_EQ(activate->DetachObject(), S_OK);
  activate = nullptr;
  EXPECT_EQ(ModuleObjectCount(), before);
  // Unloading is allowed only at a count of zero, so the expected answer depends on what was alive
  // when the test began.
  EXPECT_EQ(DllCanUnloadNow(), before == 0 ? S_OK : S_FALSE);
}

}  // namespace
}  // namespace orvikCamera::implementation
