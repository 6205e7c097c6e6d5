// TStream's helpers and defaults, and the exception family.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/memory_stream.h"
#include "tests/seek_target.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

// Exercises the stream base class through MemoryStream, whose contents and capacity decide when a
// transfer falls short, and SeekProbe, which logs its seeks so that a test can compare the exact
// calls a default makes. MessageOf runs an action and hands back its exception's message, so one
// check covers both the exact type and the text. Each test builds its own streams, so they share
// no state and may run in any order. The exception hierarchy is checked mostly at compile time,
// where a wrong relation stops the build.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Both limits are held in 64 bits so that kInt32Max + 1 and kInt32Min - 1 can be formed without
// overflow.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// A stream that supplies only Seek, recording what reaches it; its size is 100.
class SeekProbe final : public TStream {
 public:
  // The 64-bit seek, position and size calls are inherited and end here. The call is logged before
  // the target is worked out, so even an unknown origin leaves a record.
  int32_t Seek(int32_t offset, uint16_t origin) override {
    seeks.emplace_back(offset, origin);
    // An unknown origin keeps the old position. The sum is formed in 64 bits and then narrowed,
    // which loses nothing for the limits as long as the probe starts at 0.
    position = static_cast<int32_t>(SeekTarget(offset, origin, position, 100).value_or(position));
    return position;
  }
  std::vector<std::pair<int32_t, uint16_t>> seeks;
  int32_t position = 0;
};

TEST(StreamHelpers, ShortReadsAndWritesRaise) {
  MemoryStream source("abc");
  uint8_t buffer[4] = {};
  EXPECT_EQ(MessageOf<EReadError>([&] { source.ReadBuffer(buffer, 4); }), "Stream read error");
  // Relies on the failed ReadBuffer having used up the three bytes there were, so not even one is
  // left.
  EXPECT_EQ(MessageOf<EReadError>([&] { source.ReadByte(); }), "Stream read error");

  MemoryStream full;
  full.capacity = 3;
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.WriteBuffer("abcd", 4); }), "Stream write error");
  // The short write before this has filled the three bytes of capacity, so a single byte no longer
  // fits.
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.WriteByte('e'); }), "Stream write error");
}

TEST(StreamHelpers, WholeTransfersPass) {
  MemoryStream stream("xyz");
  uint8_t buffer[2] = {};
  stream.ReadBuffer(buffer, 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "xy");
  EXPECT_EQ(stream.ReadByte(), 'z');
  // The reads have left the position at 3, the end of the data, so these writes append instead of
  // overwriting.
  stream.WriteBuffer("12", 2);
  stream.WriteByte('3');
  EXPECT_EQ(stream.data, "xyz123");
  // Nothing asked, nothing to fail.
  stream.ReadBuffer(buffer, 0);
  stream.WriteBuffer(buffer, 0);
}

TEST(StreamHelpers, RefusedOperationsNameTheClass) {
  MemoryStream text("QUJD");
  TBase64EncodingStream encoder(text);
  TBase64DecodingStream decoder(text, DecodingMode::Mime);
  SeekProbe plain;
  uint8_t byte = 0;
  EXPECT_EQ(MessageOf<EStreamError>([&] { encoder.Read(&byte, 1); }),
            "Reading from TBase64EncodingStream is not supported");
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.Write(&byte, 1); }),
            "Writing to TBase64DecodingStream is not supported");
  // SeekProbe supplies no name of its own, so the message carries the base class's.
  EXPECT_EQ(MessageOf<EStreamError>([&] { plain.Read(&byte, 1); }),
            "Reading from TStream is not supported");
  EXPECT_EQ(MessageOf<EStreamError>([&] { plain.Write(&byte, 1); }),
            "Writing to TStream is not supported");
  // The helpers pass the refusal on rather than turning it into a short transfer.
  EXPECT_EQ(MessageOf<EStreamError>([&] { encoder.ReadByte(); }),
            "Reading from TBase64EncodingStream is not supported");
  EXPECT_EQ(MessageOf<EStreamError>([&] { decoder.WriteByte(1); }),
            "Writing to TBase64DecodingStream is not supported");
}

TEST(StreamSeek64, ChecksTheRangeBeforePassingThrough) {
  const struct {
    int64_t offset;
    bool passes;
  } cases[] = {
      {0, true},
      {kInt32Max, true},
      {kInt32Min, true},
      {kInt32Max + 1, false},
      {kInt32Min - 1, false},
      {int64_t{1} << 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SeekProbe probe;
    if (c.passes) {
      probe.Seek64(c.offset, TStream::FromCurrent);
      ASSERT_EQ(probe.seeks.size(), 1u);
      EXPECT_EQ(probe.seeks[0].first, c.offset);
      EXPECT_EQ(probe.seeks[0].second, TStream::FromCurrent);
    } else {
      EXPECT_EQ(MessageOf<ERangeError>([&] { probe.Seek64(c.offset, TStream::FromCurrent); }),
                "Range check error");
      EXPECT_EQ(MessageOf<ERangeError>([&] { probe.SetPosition(c.offset); }), "Range check error");
      // Neither refused call may reach Seek: cut to 32 bits, 1 << 40 would become 0 and pass as a
      // harmless seek.
      EXPECT_TRUE(probe.seeks.empty());
    }
  }
}

TEST(StreamSeek64, CodecStreamsCheckTheRangeFirst) {
  MemoryStream text;
  TBase64EncodingStream encoder(text);
  TBase64DecodingStream decoder(text, DecodingMode::Strict);
  EXPECT_EQ(MessageOf<ERangeError>([&] { encoder.Seek64(kInt32Max + 1, 0); }), "Range check error");
  EXPECT_EQ(MessageOf<ERangeError>([&] { decoder.Seek64(kInt32Min - 1, 1); }), "Range check error");
}

TEST(StreamDefaults, PositionAndSizeGoThroughSeek) {
  SeekProbe probe;
  probe.SetPosition(7);
  EXPECT_EQ(probe.GetPosition(), 7);
  EXPECT_EQ(probe.GetSize(), 100);
  EXPECT_EQ(probe.GetPosition(), 7);  // the size leaves the position where it was
  // Origins 0, 1 and 2 are the beginning, the current position and the end: {0, 2} lands on 100 +
  // 0, the size, and {7, 0} restores the position.
  const std::vector<std::pair<int32_t, uint16_t>> expected = {
      {7, 0}, {0, 1},          // SetPosition, GetPosition
      {0, 1}, {0, 2}, {7, 0},  // GetSize: remember, to the end, back
      {0, 1}};
  EXPECT_EQ(probe.seeks, expected);
}

TEST(ExceptionFamily, Hierarchy) {
  static_assert(std::is_base_of_v<std::exception, Exception>);
  static_assert(std::is_base_of_v<Exception, EStreamError>);
  static_assert(std::is_base_of_v<EStreamError, EFilerError>);
  static_assert(std::is_base_of_v<EFilerError, EReadError>);
  static_assert(std::is_base_of_v<EFilerError, EWriteError>);
  static_assert(std::is_base_of_v<EStreamError, EFOpenError>);
  static_assert(std::is_base_of_v<EStreamError, EFCreateError>);
  // Open and create errors sit beside EFilerError, so a handler for read and write failures does
  // not catch them.
  static_assert(!std::is_base_of_v<EFilerError, EFOpenError>);
  static_assert(!std::is_base_of_v<EFilerError, EFCreateError>);
  static_assert(!std::is_base_of_v<EReadError, EWriteError>);
  static_assert(std::is_base_of_v<Exception, EBase64DecodingException>);
  static_assert(std::is_base_of_v<Exception, EConvertError>);
  static_assert(std::is_base_of_v<Exception, ERangeError>);
  static_assert(std::is_base_of_v<Exception, EOutOfMemory>);
  // These four stay outside the stream family, so a handler for EStreamError lets a range error
  // from Seek64 pass.
  static_assert(!std::is_base_of_v<EStreamError, EBase64DecodingException>);
  static_assert(!std::is_base_of_v<EStreamError, EConvertError>);
  static_assert(!std::is_base_of_v<EStreamError, ERangeError>);
  static_assert(!std::is_base_of_v<EStreamError, EOutOfMemory>);

  // A handler for the stream family catches a read error; what() carries the message.
  try {
    throw EReadError("Stream read error");
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

}  // namespace
}  // namespace mime64
