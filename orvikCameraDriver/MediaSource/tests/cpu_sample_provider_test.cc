/*
 * Checks how the CPU provider turns queued frame records into sample bytes. A test frame is
 * written to a shared section, and its duplicated handle travels in a FrameBuffer record from the
 * fake application to the dispatcher, which queues it. Asking for a sample makes the provider take
 * from that queue, map the section and convert or scale the picture; buffers it no longer needs go
 * back to the application as FrameReleased records. With no frame to show, the landing picture is
 * returned. Records have to be queued before a sample is requested, otherwise the result depends
 * on socket timing.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "communication_dispatcher.h"
#include "cpu_sample_provider.h"
#include "test_support.h"
#include "../../../testing/eventually.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::MakeVideoType;
using testing::NextSampleBytes;
using testing::NoFrameReleased;
using testing::ReleasedIndices;
using testing::SampleBytes;
using testing::WaitForQueued;

// Luma rows come first, then rows of interleaved U and V starting at h * lumaStride. With 64x32
// and strides 96 and 80, chroma starts at byte 3072 and the buffer is 3072 + 16 * 80 = 4352 bytes
// long.
struct Nv12 {
  int w, h, lumaStride, chromaStride;
  std::vector<BYTE> bytes;
  BYTE Y(int x, int y) const { return bytes[static_cast<size_t>(y) * lumaStride + x]; }
};

// An NV12 frame with a gradient luma and per-row chroma, strides padded with 0xEE.
Nv12 Pattern(int w, int h, int lumaStride, int chromaStride, int seed) {
  Nv12 f{w, h, lumaStride, chromaStride, {}};
  // Everything starts as padding; the loops below overwrite just the visible width of each row.
  f.bytes.assign(static_cast<size_t>(h) * lumaStride + static_cast<size_t>(h / 2) * chromaStride, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.bytes[static_cast<size_t>(y) * lumaStride + x] = static_cast<BYTE>((x + y + seed) & 0xFF);
  BYTE* uv = f.bytes.data() + static_cast<size_t>(h) * lumaStride;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; x += 2) {
      // U stays within 64 to 127 and V within 129 to 192, so swapped planes show up, and the
      // change per row reveals a shifted row.
      uv[static_cast<size_t>(y) * chromaStride + x] = static_cast<BYTE>(64 + (y & 63));
      uv[static_cast<size_t>(y) * chromaStride + x + 1] = static_cast<BYTE>(192 - (y & 63));
    }
  return f;
}

// Odd sizes get strides and chroma rows rounded up to whole pairs.
Nv12 Uniform(int w, int h, BYTE y, BYTE u, BYTE v) {
  // For 63x33 the stride is 64 with 17 chroma rows, giving 64 * (33 + 17) = 3200 bytes. The even
  // stride also keeps the U and V pairs below aligned.
  const int stride = (w + 1) / 2 * 2;
  Nv12 f{w, h, stride, stride, {}};
  f.bytes.assign(static_cast<size_t>(stride) * (h + (h + 1) / 2), y);
  for (size_t i = static_cast<size_t>(stride) * h; i < f.bytes.size(); i += 2) {
    f.bytes[i] = u;
    f.bytes[i + 1] = v;
  }
  return f;
}

class CpuProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = CommunicationDispatcher::Create(true, 0);
    // Receiving the announcement proves the connection is up before a test sends anything.
    ASSERT_TRUE(app_.ReceiveType(ProcId));
  }
  // The provider goes while its dispatcher still works. The list holds the original section
  // handles; received duplicates are closed by the dispatcher.
  void TearDown() override {
    provider_.reset();
    dispatcher_->Dispose();
    for (HANDLE h : sections_) CloseHandle(h);
  }
  // May be called again within a test: the provider and landing page are replaced while the
  // dispatcher and its connection stay.
  void MakeProvider(UINT32 w, UINT32 h, const GUID& subtype) {
    provider_ = std::make_shared<CPUSampleProvider>(w, h, MakeVideoType(w, h, subtype).get(), dispatcher_);
    landing_.assign(static_cast<size_t>(w) * h * 3 / 2, 0x55);
    ASSERT_EQ(provider_->UploadLandingPage(landing_.data(), landing_.size()), S_OK);
  }
  // Writes the frame into a new section; returns the handle value for the camera (a duplicate
  // that the dispatcher owns once it receives it).
  std::uint64_t Section(const Nv12& f) {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(f.bytes.size()), nullptr);
    EXPECT_NE(section, nullptr);
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    std::memcpy(view, f.bytes.data(), f.bytes.size());
    // Unmapped at once so that the views counted later are the provider's alone.
    UnmapViewOfFile(view);
    sections_.push_back(section);
    HANDLE camera = nullptr;
    // The test plays both producer and camera, so the duplicate is made from this process into
    // itself.
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &camera, 0, FALSE, DUPLICATE_SAME_ACCESS));
    return reinterpret_cast<std::uintptr_t>(camera);
  }
  CameraMessage FrameMessage(const Nv12& f, std::int32_t index, std::uint64_t handle, bool stridesGiven = true) {
    CameraMessage m = MakeCameraMessage(FrameBuffer);
    m.value1 = f.w;
    m.value2 = f.h;
    // Counts the whole buffer, padding included.
    m.value3 = static_cast<std::int32_t>(f.bytes.size());
    // Zero strides leave the layout to be worked out from the size; the conversion table sends its
    // even-sized frames this way.
    m.value4 = stridesGiven ? f.lumaStride : 0;
    m.value5 = stridesGiven ? f.chromaStride : 0;
    // Marks the frame as NV12; the BGRA case of the refusal test clears it.
    m.flag1 = 1;
    m.handle1 = handle;
    m.bufferIndex = index;
    return m;
  }
  // Use it for records the dispatcher will queue: one that it refuses never raises the size, so
  // the wait could not succeed. No sample may be taken meanwhile, since that shrinks the queue.
  void Deliver(const std::vector<CameraMessage>& messages) {
    const size_t before = dispatcher_->GetReceiveQueue().Size();
    for (const auto& m : messages) app_.Send(m);
    WaitForQueued(*dispatcher_, before + messages.size());
  }
  std::vector<BYTE> Sample() { return NextSampleBytes(*provider_); }
  std::vector<std::int32_t> Released(size_t expected) { return ReleasedIndices(app_, expected); }
  bool NoMoreReleases() { return NoFrameReleased(app_); }

  // Built with the fixture, so the port is bound before SetUp creates the dispatcher.
  FakeApp app_{7588};
  std::shared_ptr<CommunicationDispatcher> dispatcher_;
  std::shared_ptr<CPUSampleProvider> provider_;
  std::vector<BYTE> landing_;
  std::vector<HANDLE> sections_;
};

TEST_F(CpuProvider, LandingCopyUntilTheFirstFrame) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  EXPECT_EQ(Sample(), landing_);
  EXPECT_EQ(Sample(), landing_);
}

TEST_F(CpuProvider, ThirtyFramesPerSecondShowsEveryFrameInOrder) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  // Seeds 0, 50 and 100 also become the first luma byte, so the frames cannot be mistaken for one
  // another.
  std::vector<Nv12> frames = {Pattern(64, 32, 64, 64, 0), Pattern(64, 32, 64, 64, 50), Pattern(64, 32, 64, 64, 100)};
  Deliver({FrameMessage(frames[0], 0, Section(frames[0])), FrameMessage(frames[1], 1, Section(frames[1])),
           FrameMessage(frames[2], 2, Section(frames[2]))});
  // No rate is set here, so the provider's initial one applies, and each sample takes one frame
  // from the queue.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sample(), frames[i].bytes) << i;
  // A buffer is returned when the next frame replaces it, so index 2, still on show, is missing.
  EXPECT_EQ(Released(2), (std::vector<std::int32_t>{0, 1}));
  // Nothing new: the last frame again, its buffer still held.
  EXPECT_EQ(Sample(), frames[2].bytes);
  EXPECT_TRUE(NoMoreReleases());
}

TEST_F(CpuProvider, TwentyFourFramesPerSecondShowsTheNewestAndReleasesTheRest) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  provider_->SetFrameRate(24);
  std::vector<Nv12> frames = {Pattern(64, 32, 64, 64, 0), Pattern(64, 32, 64, 64, 50), Pattern(64, 32, 64, 64, 100)};
  Deliver({FrameMessage(frames[0], 0, Section(frames[0])), FrameMessage(frames[1], 1, Section(frames[1])),
           FrameMessage(frames[2], 2, Section(frames[2]))});
  // A single sample empties the queue: frames 0 and 1 are released without being shown and frame 2
  // stays held.
  EXPECT_EQ(Sample(), frames[2].bytes);
  EXPECT_EQ(Released(2), (std::vector<std::int32_t>{0, 1}));
  EXPECT_TRUE(NoMoreReleases());
}

TEST_F(CpuProvider, ConversionAndScalingTable) {
  struct Case {
    const char* name;
    // Size of the camera's output; the lower-case pair below is the size of the producer's frame.
    UINT32 W, H;
    GUID subtype;
    int w, h;
  } cases[] = {
      {"same-size NV12", 64, 32, MFVideoFormat_NV12, 64, 32},
      {"same-size NV12 to I420", 64, 32, MFVideoFormat_I420, 64, 32},
      {"720p NV12 scaled to 1080p NV12", 1920, 1080, MFVideoFormat_NV12, 1280, 720},
      {"720p NV12 scaled to 1080p I420", 1920, 1080, MFVideoFormat_I420, 1280, 720},
      {"1080p NV12 scaled down to 720p NV12", 1280, 720, MFVideoFormat_NV12, 1920, 1080},
      {"odd 63x33 NV12 scaled to I420", 64, 32, MFVideoFormat_I420, 63, 33},
  };
  std::int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeProvider(c.W, c.H, c.subtype);
    // A uniform picture stays uniform under scaling, so a few samples at the plane edges are
    // enough to check it.
    const Nv12 f = Uniform(c.w, c.h, 81, 90, 240);
    // Strides are passed just for odd sizes, where the row length of 64 differs from the width of
    // 63.
    Deliver({FrameMessage(f, index++, Section(f), c.w % 2 != 0 || c.h % 2 != 0)});
    const std::vector<BYTE> out = Sample();
    const size_t luma = static_cast<size_t>(c.W) * c.H;
    ASSERT_EQ(out.size(), luma * 3 / 2);
    // Scaling filters round the chroma of a uniform frame by a step or two.
    EXPECT_EQ(out[0], 81);
    EXPECT_EQ(out[luma - 1], 81);
    // At 64x32 luma ends at byte 2048. NV12 then has U at 2048 and V at 2049, while I420 has U in
    // 2048 to 2559 and V in 2560 to 3071.
    if (c.subtype == MFVideoFormat_NV12) {
      EXPECT_NEAR(out[luma], 90, 2);
      EXPECT_NEAR(out[luma + 1], 240, 2);
      EXPECT_NEAR(out[out.size() - 2], 90, 2);
      EXPECT_NEAR(out[out.size() - 1], 240, 2);
    } else {
      EXPECT_NEAR(out[luma], 90, 2);                 // U plane
      EXPECT_NEAR(out[luma + luma / 4 - 1], 90, 2);
      EXPECT_NEAR(out[luma + luma / 4], 240, 2);     // V plane
      EXPECT_NEAR(out[out.size() - 1], 240, 2);
    }
  }
  // Padded strides are honoured; the padding never reaches the picture.
  MakeProvider(64, 32, MFVideoFormat_NV12);
  // Luma here reaches at most 63 + 31 + 7 = 101 and chroma lies in 64 to 79 and 177 to 192, so a
  // 0xEE (238) in the output could come from padding alone.
  const Nv12 padded = Pattern(64, 32, 96, 80, 7);
  Deliver({FrameMessage(padded, index++, Section(padded))});
  const std::vector<BYTE> out = Sample();
  ASSERT_EQ(out.size(), 64u * 32 * 3 / 2);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(out[y * 64 + x], padded.Y(x, y)) << x << "," << y;
  // The output is packed at 64 bytes per row, while the source chroma starts after 32 luma rows of
  // 96 bytes and advances by 80.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(out[64 * 32 + y * 64 + x], padded.bytes[96 * 32 + y * 80 + x]) << x << "," << y;
}

TEST_F(CpuProvider, BadFramesAreRefusedAndTheLastGoodFrameStays) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  LogCapture log;
  const Nv12 good = Pattern(64, 32, 64, 64, 3);
  Deliver({FrameMessage(good, 0, Section(good))});
  EXPECT_EQ(Sample(), good.bytes);

  struct Case {
    const char* name;
    // Alters a record that is otherwise valid, handle included, so the refusal comes from the
    // changed fields. In the huge case the product is 2^60, which would wrap to 0 in 32 bits.
    std::function<void(CameraMessage&)> spoil;
    const char* logged;
  } cases[] = {
      {"BGRA frame", [](CameraMessage& m) { m.flag1 = 0; }, "RGBA frames are not supported in cpu path."},
      {"byte count too small", [](CameraMessage& m) { m.value3 = 64 * 32; }, "Refused frame buffer"},
      {"luma stride below width", [](CameraMessage& m) { m.value4 = 32; }, "Refused frame buffer"},
      {"zero width", [](CameraMessage& m) { m.value1 = 0; }, "Refused frame buffer"},
      {"negative height", [](CameraMessage& m) { m.value2 = -32; }, "Refused frame buffer"},
      {"huge size", [](CameraMessage& m) { m.value1 = 1 << 30; m.value2 = 1 << 30; }, "Refused frame buffer"},
  };
  std::int32_t index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Nv12 bad = Pattern(64, 32, 64, 64, 200);
    CameraMessage m = FrameMessage(bad, index, Section(bad));
    c.spoil(m);
    // Several cases expect the same text, so a line left from the previous case would satisfy the
    // wait below.
    log.Clear();
    // The dispatcher refuses a layout that does not fit its byte count before it is queued; the
    // provider refuses the rest when it takes the record.
    const size_t queued = dispatcher_->GetReceiveQueue().Size();
    app_.Send(m);
    // Refused by the dispatcher (logged) or queued for the provider, which refuses it on taking it.
    ASSERT_TRUE(orvik::testing::Eventually(
        [&] { return log.Count(c.logged) >= 1 || dispatcher_->GetReceiveQueue().Size() > queued; }));
    EXPECT_EQ(Sample(), good.bytes);
    // Just the refused buffer goes back; index 0 is still held because its picture is still shown.
    EXPECT_EQ(Released(1), (std::vector<std::int32_t>{index}));
    EXPECT_GE(log.Count(c.logged), 1);
    ++index;
  }
  // A handle this process never received: refused, the good frame was already released for it,
  // so the landing copy shows.
  CameraMessage unknown = FrameMessage(good, index, 0x7654321);
  log.Clear();
  Deliver({unknown});
  EXPECT_EQ(Sample(), landing_);
  // After six cases the index is 7, so the releases must arrive as 0, then 7.
  EXPECT_EQ(Released(2), (std::vector<std::int32_t>{0, index}));
  EXPECT_GE(log.Count("Failed to map frame buffer"), 1);
  // The good frame is no longer held, so later samples have nothing but the landing copy to
  // return.
  EXPECT_EQ(Sample(), landing_);
}

TEST_F(CpuProvider, ReceivedHandlesAreClosedOnDisconnection) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  const size_t before = winstub::testing::OpenHandleCount();
  const Nv12 f = Pattern(64, 32, 64, 64, 9);
  Deliver({FrameMessage(f, 0, Section(f)), FrameMessage(f, 1, Section(f))});
  EXPECT_EQ(Sample(), f.bytes);
  EXPECT_EQ(winstub::testing::OpenHandleCount(), before + 4);  // two sections, two camera duplicates
  app_.Close();
  // The drop is noticed asynchronously, so this polls for about two seconds at least. The two
  // duplicates must go, while the two originals stay open until TearDown.
  for (int i = 0; i < 2000 && winstub::testing::OpenHandleCount() != before + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(winstub::testing::OpenHandleCount(), before + 2);
  // Closing a section handle does not remove a view mapped from it, so the provider has to let go
  // of its frame separately.
  provider_->ForgetFrames();  // as the stream does on the disconnection
  EXPECT_EQ(winstub::testing::MappedViewCount(), 0u);
  EXPECT_EQ(Sample(), landing_);
}

}  // namespace
}  // namespace orvikCamera::implementation

namespace orvikCamera::implementation {
namespace {

// A peer that names one of the camera process's own handles does not get it closed.
TEST_F(CpuProvider, OnlyHandlesDuplicatedForTheCameraAreClosed) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  const Nv12 f = Pattern(64, 32, 64, 64, 3);
  const std::uint64_t duplicate = Section(f);
  HANDLE own = sections_.back();  // made here, never duplicated
  // Both values are valid handles to the same section, so they differ just in how they were made.
  // Both records are queued, yet one handle is counted as received.
  Deliver({FrameMessage(f, 0, reinterpret_cast<std::uintptr_t>(own)), FrameMessage(f, 1, duplicate)});
  EXPECT_EQ(dispatcher_->ReceivedHandleCount(), 1u);
  app_.Close();
  for (int i = 0; i < 2000 && dispatcher_->ReceivedHandleCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dispatcher_->ReceivedHandleCount(), 0u);
  // The original must still map after the disconnection, while the duplicate checked below must
  // not.
  void* view = MapViewOfFile(own, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  if (view) UnmapViewOfFile(view);
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(duplicate)), FILE_MAP_READ, 0, 0, 0),
            nullptr);
}

}  // namespace
}  // namespace orvikCamera::implementation
