/*
 * Pins the byte layout of the 352-byte camera record, the rules for accepting raw bytes and NV12
 * frame buffers, and the order of the message queue. Records are built with the Make functions and
 * then read back mostly as raw bytes at fixed offsets, so a moved or resized field fails here even
 * if builder and reader still agree. The expected byte positions assume a little-endian machine.
 */
#include "camera_message.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_queue.h"

namespace orvikCamera::implementation {
namespace {

const std::uint8_t* Bytes(const CameraMessage& m) { return reinterpret_cast<const std::uint8_t*>(&m); }

// Offsets of the bytes that differ from zero.
std::vector<std::size_t> NonZeroBytes(const CameraMessage& m) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < sizeof(m); ++i)
    if (Bytes(m)[i] != 0) out.push_back(i);
  return out;
}

std::uint32_t U32At(const CameraMessage& m, std::size_t offset) {
  std::uint32_t v;
  // Copying avoids an unaligned or wrongly typed read; the value comes out in the machine's byte
  // order.
  std::memcpy(&v, Bytes(m) + offset, 4);
  return v;
}

const char* kSession = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";

TEST(CameraMessageTest, BuildersSetOnlyTheirFields) {
  struct Case {
    const char* name;
    CameraMessage message;
    std::vector<std::pair<std::size_t, std::uint32_t>> words;  // offset, expected 32-bit value
    std::vector<std::size_t> bytes;                             // expected non-zero bytes, if given
  };
  const Case cases[] = {
      {"FrameReleased", MakeFrameReleasedMessage(5), {{0, 3}, {48, 5}}, {0, 48}},
      {"ProcId cpu adapter 0", MakeProcIdMessage(0, true, 0x12345678u), {{0, 4}, {4, 0}, {32, 0x12345678u}, {36, 0}},
       {0, 28, 32, 33, 34, 35}},
      {"StreamActive", MakeStreamActiveMessage(1280, 720, 30), {{0, 7}, {4, 1280}, {8, 720}, {12, 30}}, {}},
      {"StreamDisposed", MakeStreamDisposedMessage(1234, kSession), {{0, 9}, {4, 1234}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [offset, value] : c.words) EXPECT_EQ(U32At(c.message, offset), value) << "offset " << offset;
    // An empty list means the case checks only its words. Where a list is given, it also proves
    // that every other byte is zero: release of buffer 5 may touch just bytes 0 and 48.
    if (!c.bytes.empty()) {
      EXPECT_EQ(NonZeroBytes(c.message), c.bytes);
    }
  }
  EXPECT_EQ(Bytes(cases[1].message)[28], 1);
  // StreamActive leaves flag1 at 0.
  EXPECT_EQ(Bytes(cases[2].message)[28], 0);
}

TEST(CameraMessageTest, StreamConnectedCarriesTheSessionIdAt52) {
  const CameraMessage m = MakeStreamConnectedMessage(kSession);
  EXPECT_EQ(U32At(m, 0), 8u);
  EXPECT_EQ(U32At(m, 8), 1u);
  // The 38 characters fill bytes 52 to 89, byte 90 ends the string, and the text field starts at
  // 91.
  EXPECT_EQ(std::memcmp(Bytes(m) + 52, kSession, kSessionIdLength), 0);
  EXPECT_EQ(Bytes(m)[90], 0);
  for (std::size_t i = 91; i < sizeof(m); ++i) ASSERT_EQ(Bytes(m)[i], 0) << i;
}

TEST(CameraMessageTest, LogLineIsCutTo255Bytes) {
  const std::string line(300, 'x');
  const CameraMessage m = MakeLogLineMessage(line);
  EXPECT_EQ(MessageField(m.text), std::string(255, 'x'));
  // 91 + 255 = 346 holds the terminator, so the 256-byte text field ends there and bytes 347 to
  // 351 are the unused tail.
  EXPECT_EQ(Bytes(m)[91 + 255], 0);
  for (std::size_t i = 347; i < sizeof(m); ++i) EXPECT_EQ(Bytes(m)[i], 0);
}

TEST(CameraMessageTest, FrameBufferFields) {
  FrameBufferDesc d;
  d.width = 1280;
  d.height = 720;
  d.byteCount = 1382400;
  d.lumaStride = 1280;
  d.chromaStride = 1280;
  d.nv12 = true;
  d.handle = 0x1122334455667788ull;
  d.bufferIndex = 3;
  const CameraMessage m = MakeFrameBufferMessage(d);
  EXPECT_EQ(U32At(m, 0), 2u);
  EXPECT_EQ(U32At(m, 4), 1280u);
  EXPECT_EQ(U32At(m, 8), 720u);
  EXPECT_EQ(U32At(m, 12), 1382400u);
  EXPECT_EQ(U32At(m, 16), 1280u);
  EXPECT_EQ(U32At(m, 20), 1280u);
  EXPECT_EQ(Bytes(m)[28], 1);
  // The 64-bit handle starts at 32, low half first.
  EXPECT_EQ(U32At(m, 32), 0x55667788u);
  EXPECT_EQ(U32At(m, 36), 0x11223344u);
  EXPECT_EQ(U32At(m, 48), 3u);
}

TEST(CameraMessageTest, FromBytesTakesOnlyWholeRecordsAndTerminatesTexts) {
  std::vector<std::uint8_t> raw(352, 'A');
  CameraMessage m;
  EXPECT_FALSE(CameraMessageFromBytes(raw.data(), 351, &m));
  std::vector<std::uint8_t> longer(353, 0);
  EXPECT_FALSE(CameraMessageFromBytes(longer.data(), longer.size(), &m));
  EXPECT_FALSE(CameraMessageFromBytes(nullptr, 352, &m));
  // The input holds no zero byte at all, so lengths of 38 and 255 show that the last byte of each
  // text field is overwritten with a terminator.
  ASSERT_TRUE(CameraMessageFromBytes(raw.data(), raw.size(), &m));
  EXPECT_EQ(MessageField(m.sessionId).size(), 38u);
  EXPECT_EQ(MessageField(m.text).size(), 255u);
}

TEST(CameraMessageTest, FrameBufferLayoutChecks) {
  struct Case {
    const char* name;
    std::int32_t w, h, bytes, luma, chroma;
    bool ok;
    std::uint64_t required;
  };
  // A stride of 0 falls back: luma to the width, chroma to the luma stride. The last chroma row
  // counts only its width, and an odd height rounds the chroma rows up: 4x3 needs 12 + 4 + 4 = 20
  // bytes. In the huge stride case 2 * 0x7fffffff + 2 is exactly 2^32, which 32-bit arithmetic
  // would wrap to 0 and accept.
  const Case cases[] = {
      {"tight 1280x720", 1280, 720, 1382400, 0, 0, true, 1382400},
      {"strides given", 1280, 720, 1280 * 720 + 360 * 1300, 1280, 1300, true, 1280 * 720 + 359 * 1300 + 1280},
      {"luma stride wider", 64, 4, 128 * 4 + 128 * 2, 128, 0, true, 128 * 4 + 128 + 64},
      {"one byte short", 1280, 720, 1382399, 0, 0, false, 0},
      {"odd height reads one more chroma row", 4, 3, 4 * 3 + 4, 0, 0, false, 0},
      {"odd height covered", 4, 3, 4 * 3 + 8, 0, 0, true, 20},
      {"zero width", 0, 720, 1382400, 0, 0, false, 0},
      {"negative height", 1280, -720, 1382400, 0, 0, false, 0},
      {"negative stride", 1280, 720, 1382400, -1, 0, false, 0},
      {"luma stride below width", 1280, 720, 1382400, 1000, 0, false, 0},
      {"chroma stride below width", 1280, 720, 1382400, 0, 640, false, 0},
      {"byte count taken unsigned", 16, 16, -1, 0, 0, true, 384},
      {"huge stride overflows nothing", 2, 2, 1000, 0x7fffffff, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBufferDesc d;
    d.width = c.w;
    d.height = c.h;
    d.byteCount = static_cast<std::uint32_t>(c.bytes);
    d.lumaStride = c.luma;
    d.chromaStride = c.chroma;
    FrameBufferLayout layout;
    std::string reason;
    EXPECT_EQ(CheckFrameBufferLayout(MakeFrameBufferMessage(d), &layout, &reason), c.ok) << reason;
    if (c.ok) {
      EXPECT_EQ(layout.requiredBytes, c.required);
    } else {
      EXPECT_FALSE(reason.empty());
    }
  }
  // A record of another type is refused, and both output pointers may be null then.
  EXPECT_FALSE(CheckFrameBufferLayout(MakeFrameReleasedMessage(1), nullptr, nullptr));
  EXPECT_EQ(Nv12FrameBytes(1920, 1080), 3110400u);
}

TEST(MessageQueueTest, FirstInFirstOutAndClear) {
  MessageQueue queue;
  CameraMessage out;
  EXPECT_FALSE(queue.TryPop(out));
  for (int i = 0; i < 3; ++i) queue.Push(MakeFrameReleasedMessage(i));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(queue.TryPop(out));
    EXPECT_EQ(out.bufferIndex, i);
  }
  // Buffer 2 is still waiting, so with 7 the queue holds two records.
  queue.Push(MakeFrameReleasedMessage(7));
  EXPECT_EQ(queue.Size(), 2u);
  queue.Clear();
  EXPECT_FALSE(queue.TryPop(out));
}

}  // namespace
}  // namespace orvikCamera::implementation
