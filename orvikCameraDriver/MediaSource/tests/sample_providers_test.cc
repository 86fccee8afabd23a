/*
 * Checks how sample providers derive frame sizes, bit rates and clock steps, how work time moves
 * the rate between 30 and 24, and what the landing page provider renders with and without its
 * bitmap. TestProvider sits between the pacing code and its recorder, so a test can feed in chosen
 * durations through the usual order of MarkFrameStart, then AdjustPacing. The landing page tests
 * use a two-tone bitmap, which makes the row order visible in the output bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "landing_page_sample_provider.h"
#include "mf/module_resources.h"
#include "sample_provider_base.h"
#include "test_support.h"

namespace orvikCamera::implementation {
namespace {

using testing::LogCapture;
using testing::MakeVideoType;

class TestProvider : public SampleProviderBase {
 public:
  // The base gets the raw sizes so that its own clamping is exercised, while the media type is
  // built with at least 1 by 1.
  TestProvider(UINT32 rate, UINT32 w, UINT32 h, const GUID& subtype)
      : SampleProviderBase(rate, w, h, MakeVideoType(w ? w : 1, h ? h : 1, subtype).get()) {}
  // The next AdjustPacing records this duration instead of the measured one.
  std::int32_t RecordFrameDuration(std::int32_t ms, double slow, double fast) override {
    measured = ms;
    return SampleProviderBase::RecordFrameDuration(forced >= 0 ? forced : ms, slow, fast);
  }
  // Negative means the measured time is recorded. No call resets it, so a forced value lasts until
  // the test changes it.
  std::int32_t forced = -1;
  std::int32_t measured = -1;  // what AdjustPacing measured last
};

TEST(SampleProviderBase, FrameSizeAndBitrateTable) {
  struct Row {
    UINT32 w, h;
    GUID subtype;
    std::int64_t frameSize, bitrate;
  } rows[] = {
      {1280, 720, MFVideoFormat_NV12, 1'382'400, 331'776'000},
      {1920, 1080, MFVideoFormat_I420, 3'110'400, 746'496'000},
      {1920, 1080, MFVideoFormat_NV12, 3'110'400, 746'496'000},
      {1280, 720, MFVideoFormat_RGB32, 3'686'400, 884'736'000},
  };
  // NV12 and I420 take 12 bits a pixel, RGB32 takes 32. 1280 * 720 * 3 / 2 = 1,382,400 bytes, and
  // times 8 bits and 30 frames that is 331,776,000 bits a second.
  for (const Row& r : rows) {
    TestProvider p(30, r.w, r.h, r.subtype);
    EXPECT_EQ(p.GetFrameSize(), r.frameSize) << r.w;
    EXPECT_EQ(p.GetBitrate(), r.bitrate) << r.w;
  }
  // Any other subtype: allocator initialisation fails, sizes are 0.
  TestProvider other(30, 64, 64, MFMediaType_Video);
  EXPECT_EQ(other.GetFrameSize(), 0);
  EXPECT_EQ(other.GetBitrate(), 0);
  winrt::com_ptr<IMFSample> sample;
  EXPECT_EQ(other.GetSample(sample), E_NOTIMPL);
}

TEST(SampleProviderBase, ConstructionClampsSizeAndRate) {
  LogCapture log;
  TestProvider zero(0, 0, 0, MFVideoFormat_NV12);
  EXPECT_EQ(zero.GetWidth(), 1u);
  EXPECT_EQ(zero.GetHeight(), 1u);
  EXPECT_EQ(zero.GetFrameRate(), 1u);
  EXPECT_EQ(log.Count("SampleProviderBase width too small, adjusted."), 1);
  EXPECT_EQ(log.Count("SampleProviderBase height too small, adjusted."), 1);
  TestProvider fast(61, 16, 16, MFVideoFormat_NV12);
  EXPECT_EQ(fast.GetFrameRate(), 60u);
  // Steps count 100 ns units: 10,000,000 / 60 is cut down to 166,666.
  EXPECT_EQ(fast.GetClock()->frameStep, 166'666);
  EXPECT_GE(log.Count("Desired frame rate is out of bounds. Clamping..."), 2);
  // Unlike construction, SetFrameRate keeps a 0; the step is then that of one frame a second, not
  // the result of dividing by zero.
  fast.SetFrameRate(0);
  EXPECT_EQ(fast.GetFrameRate(), 0u);
  EXPECT_EQ(fast.GetClock()->frameStep, 10'000'000);
}

TEST(SampleProviderBase, PacingThresholdsTable) {
  struct Case {
    const char* name;
    UINT32 rate;
    std::vector<std::int32_t> history;  // recorded before the checked frame
    std::int32_t frame;
    double slow, fast;
    UINT32 expected;
  } cases[] = {
      {"mean exactly 5 keeps 30", 30, {}, 5, 5, 3, 30},
      {"mean 5.01 drops to 24", 30, std::vector<std::int32_t>(99, 5), 6, 5, 3, 24},
      {"mean 2.99 at 24 restores 30", 24, std::vector<std::int32_t>(99, 3), 2, 5, 3, 30},
      {"mean 3 at 24 stays", 24, std::vector<std::int32_t>(99, 3), 3, 5, 3, 24},
      {"mean exactly 2 with 2/2 stays", 30, {}, 2, 2, 2, 30},
      {"first slow frame switches at once", 30, {}, 6, 5, 3, 24},
  };
  // The 99 history entries and the checked frame make 100 values: (99 * 5 + 6) / 100 = 5.01 is
  // above 5, and (99 * 3 + 2) / 100 = 2.99 is below 3. Both limits are strict, so a mean equal to
  // one of them leaves the rate alone.
  for (const Case& c : cases) {
    TestProvider p(30, 64, 64, MFVideoFormat_NV12);
    if (c.rate != 30) p.SetFrameRate(c.rate);
    // The qualified call skips TestProvider's override, and the limits 1000 and -1 lie outside the
    // means used here, so filling the history can't switch the rate early.
    for (std::int32_t ms : c.history) p.SampleProviderBase::RecordFrameDuration(ms, 1000, -1);
    p.forced = c.frame;
    p.MarkFrameStart();
    p.AdjustPacing(c.slow, c.fast);
    EXPECT_EQ(p.GetFrameRate(), c.expected) << c.name;
  }
  // The measured work time is truncated to whole milliseconds: at least 2.9 ms counts as 2 ms
  // or more, never more than the whole milliseconds that passed around it (2, unless the
  // machine held the test up past 3 ms).
  TestProvider measured(30, 64, 64, MFVideoFormat_NV12);
  // This interval opens before MarkFrameStart and closes after AdjustPacing, so it encloses the
  // measured one and its whole milliseconds can't be fewer.
  const auto outer_start = std::chrono::steady_clock::now();
  measured.MarkFrameStart();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2900);
  while (std::chrono::steady_clock::now() < until) {
  }
  measured.AdjustPacing(1000, -1);
  const auto outer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - outer_start);
  EXPECT_GE(measured.measured, 2);
  EXPECT_LE(measured.measured, outer.count());
  // A rate-2 provider scales fast and never switches.
  TestProvider landing(2, 64, 64, MFVideoFormat_NV12);
  EXPECT_TRUE(landing.UseFastScaling());
  landing.forced = 50;
  landing.MarkFrameStart();
  landing.AdjustPacing(5, 3);
  EXPECT_EQ(landing.GetFrameRate(), 2u);
}

TEST(SampleProviderBase, TimeToNextFrameFollowsTheStampedTime) {
  TestProvider p(30, 64, 64, MFVideoFormat_NV12);
  MediaClock* clock = p.GetClock();
  ASSERT_NE(clock, nullptr);
  MFTIME now = 0;
  clock->m_spClock->GetTime(&now);
  clock->lastSampleTime = now;
  const LONGLONG wait = p.TimeToNextFrame();
  EXPECT_LE(wait, 333'333);
  // One step at 30 frames a second is 333,333 units; the lower bound allows 20 ms to pass between
  // reading the clock and asking.
  EXPECT_GT(wait, 333'333 - 200'000);
  // The last sample is now 100 ms old against a step of 33.3 ms: 333,333 - 1,000,000 is about
  // -666,667, so the frame is overdue and the wait is negative.
  clock->lastSampleTime = now - 1'000'000;
  EXPECT_LT(p.TimeToNextFrame(), 0);
  // A paused clock resumes from its position.
  clock->m_spClock->Pause();
  MFTIME paused = 0;
  clock->m_spClock->GetTime(&paused);
  ASSERT_EQ(clock->Start(), S_OK);
  EXPECT_GE(clock->lastSampleTime, paused);
}

// Registers a bitmap for the landing page before each test and removes it afterwards, under the
// same address and id. The bytes live in a member, so they outlast the registration.
class LandingProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // Top half white, bottom half black: the first output row must be bright.
    bitmap_ = testing::MakeTwoToneBmp(1920, 1080, 0xFFFFFF, 0x000000);
    ASSERT_TRUE(orvik::resources::RegisterModuleBitmap(reinterpret_cast<const void*>(&LandingPageSampleProvider::LoadBitmap),
                                                       LandingPageSampleProvider::kLandingBitmapId, bitmap_.data(),
                                                       bitmap_.size()));
  }
  void TearDown() override {
    orvik::resources::UnregisterModuleBitmap(reinterpret_cast<const void*>(&LandingPageSampleProvider::LoadBitmap),
                                             LandingPageSampleProvider::kLandingBitmapId);
  }
  std::vector<BYTE> bitmap_;
};

TEST_F(LandingProvider, PreparedFramesAreTopDownInTheStreamFormat) {
  struct Case {
    UINT32 w, h;
    GUID subtype;
    size_t size;
  } cases[] = {{1920, 1080, MFVideoFormat_NV12, 3'110'400},
               {1280, 720, MFVideoFormat_NV12, 1'382'400},
               {1280, 720, MFVideoFormat_I420, 1'382'400}};
  for (const Case& c : cases) {
    LandingPageSampleProvider p(c.w, c.h, MakeVideoType(c.w, c.h, c.subtype).get());
    const auto& f = p.GetPreparedFrame();
    ASSERT_EQ(f.size(), c.size);
    EXPECT_GT(f[0], 200) << "top row is the bitmap's top";
    EXPECT_EQ(f[static_cast<size_t>(c.w) * (c.h - 1)], 16) << "bottom row is black";
    EXPECT_NEAR(f[static_cast<size_t>(c.w) * c.h], 128, 1) << "neutral chroma";
    winrt::com_ptr<IMFSample> sample;
    ASSERT_EQ(p.GetSample(sample), S_OK);
    EXPECT_EQ(testing::SampleBytes(sample.get()), f);
    LONGLONG duration = 0;
    sample->GetSampleDuration(&duration);
    EXPECT_EQ(duration, 5'000'000);
  }
  // I420 planes: U at w*h, V at w*h + (h/2)*(w/2).
  LandingPageSampleProvider i420(1280, 720, MakeVideoType(1280, 720, MFVideoFormat_I420).get());
  const auto& f = i420.GetPreparedFrame();
  // U begins at 1280 * 720 = 921,600 and holds 640 * 360 = 230,400 bytes, so V begins at 1,152,000
  // and the byte before it is the last of U.
  EXPECT_NEAR(f[921'600], 128, 1);
  EXPECT_NEAR(f[1'152'000], 128, 1);
  EXPECT_NEAR(f[1'152'000 - 1], 128, 1);
  // RGB32 keeps the bitmap's bottom-up rows: the first row is the black bottom.
  LandingPageSampleProvider rgb(1280, 720, MakeVideoType(1280, 720, MFVideoFormat_RGB32).get());
  ASSERT_EQ(rgb.GetPreparedFrame().size(), 3'686'400u);
  EXPECT_EQ(rgb.GetPreparedFrame()[0], 0);
  // Four bytes before the end starts the last pixel of the last stored row, which belongs to the
  // white top of the picture.
  EXPECT_GT(rgb.GetPreparedFrame()[3'686'400 - 4], 200);
}

TEST(LandingProviderWithoutBitmap, ShowsBlackAndLogsOnce) {
  LogCapture log;
  LandingPageSampleProvider p(1280, 720, MakeVideoType(1280, 720, MFVideoFormat_NV12).get());
  EXPECT_EQ(log.Count("Failed to load landing page. No output expected."), 1);
  const auto& f = p.GetPreparedFrame();
  ASSERT_EQ(f.size(), 1'382'400u);
  EXPECT_EQ(f[0], 16);
  // Neutral chroma is 128; zeros in this plane would turn the black picture green.
  EXPECT_EQ(f[1280 * 720], 128);
  EXPECT_EQ(p.GetFrameRate(), 2u);
}

}  // namespace
}  // namespace orvikCamera::implementation
