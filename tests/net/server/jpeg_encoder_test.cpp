// The frame encoder: baseline colour JPEG at IJG quality 90, the same bytes a
// classic IJG encoder (libjpeg with its defaults) writes for the same pixels.

#include "media/jpeg_encoder.h"

#include <gtest/gtest.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <stdexcept>

#include "frame_source.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

// What the classic library writes with jpeg_set_defaults() and quality 90.
ByteBuffer ClassicEncode(const Bitmap& bitmap, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The error manager must be in place before the compressor is created, since creation can
  // already report errors. The standard one ends the process on a fatal error, so there is no
  // failure path to handle here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // A null buffer of size 0 makes jpeg_mem_dest allocate one with malloc and grow it as needed.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, because the defaults for the file's colours follow
  // from it. It also sets a default quality, so jpeg_set_quality has to come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows in a Bitmap lie tightly packed, three bytes per pixel. The cast only satisfies the
    // library's non-const row type; the pixels are read, not written.
    JSAMPROW row = const_cast<JSAMPROW>(
        bitmap.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * bitmap.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and stores the final out and size, so the copy has to come later.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  ByteBuffer bytes(out, out + size);
  // Destroying the compressor does not release the output buffer; it belongs to the caller.
  std::free(out);
  return bytes;
}

Bitmap ToBitmap(const VideoFrame& frame) {
  Bitmap bitmap;
  CopyFrame(frame, bitmap);
  return bitmap;
}

// Noise on top of the pattern, so every DCT coefficient matters.
Bitmap NoisyBitmap(int width, int height) {
  Bitmap bitmap = ToBitmap(*test::PatternFrame(width, height));
  uint32_t seed = 12345;
  for (uint8_t& b : bitmap.pixels) {
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The higher
    // bits are used because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(b ^ ((seed >> 16) & 0x3f));
  }
  return bitmap;
}

// The segment after the first marker 0xff code, without its length bytes.
std::string Segment(const ByteBuffer& jpeg, uint8_t code) {
  // Starts behind the two-byte start marker. The stored length counts its own two bytes but not
  // the marker, so the payload ends, and the next marker begins, at i + 2 + length.
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xff)
      return {};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == code)
      return std::string(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length);
    // Compressed data without length fields follows the scan header, so the walk cannot go on past
    // it.
    if (marker == 0xda)
      return {};
    i += 2 + length;
  }
  return {};
}

TEST(JpegEncoderTest, WritesWhatTheClassicEncoderWritesAtQuality90) {
  JpegEncoder encoder;
  // 64x48 divides into whole 16x16 blocks; the other sizes do not, so they also compare how the
  // right and bottom edges are filled up. One encoder serves all sizes in turn.
  for (const auto& [w, h] : {std::pair{64, 48}, {1, 1}, {17, 9}, {333, 101}}) {
    const Bitmap bitmap = NoisyBitmap(w, h);
    const ByteBuffer ours = encoder.Encode(bitmap);
    EXPECT_TRUE(ours == ClassicEncode(bitmap, 90)) << w << "x" << h;
  }
}

TEST(JpegEncoderTest, IsBaselineColour420WithTheQuality90Tables) {
  JpegEncoder encoder;
  const ByteBuffer jpeg = encoder.Encode(NoisyBitmap(40, 30));
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  EXPECT_EQ(Segment(jpeg, 0xc2), "") << "progressive";
  const std::string sof = Segment(jpeg, 0xc0);
  // Six bytes of precision, height, width and component count, then three for each of the three
  // components. The sampling factors are the middle byte of each triple: 7, 10 and 13.
  ASSERT_EQ(sof.size(), 15u) << "no baseline frame header";
  EXPECT_EQ(sof[0], 8);                           // bits per sample
  EXPECT_EQ((sof[1] << 8 | sof[2]), 30);          // height
  EXPECT_EQ((sof[3] << 8 | sof[4]), 40);          // width
  EXPECT_EQ(sof[5], 3);                           // Y, Cb, Cr
  EXPECT_EQ(static_cast<uint8_t>(sof[7]), 0x22);  // Y 2x2
  EXPECT_EQ(static_cast<uint8_t>(sof[10]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(sof[13]), 0x11);

  // The standard tables scaled to 20 % (quality 90), in zigzag order.
  static const int kLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
  static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  const std::string dqt = Segment(jpeg, 0xdb);
  // One byte for precision and table number plus 64 values; more may follow, as a segment can hold
  // several tables.
  ASSERT_GE(dqt.size(), 65u);
  EXPECT_EQ(dqt[0], 0);  // 8-bit table 0
  for (int i = 0; i < 64; ++i) {
    // kLuma is in row order while the file is in zigzag order, hence the double lookup. For i = 2,
    // kZigzag gives 8, kLuma[8] is 12, and (240 + 50) / 100 is 2.
    const int expected = std::max(1, (kLuma[kZigzag[i]] * 20 + 50) / 100);
    EXPECT_EQ(static_cast<uint8_t>(dqt[1 + i]), expected) << i;
  }
}

TEST(JpegEncoderTest, PaddedRowsEncodeLikeTightOnes) {
  JpegEncoder encoder;
  // The stride is 157 bytes for 150 bytes of pixels, so 7 bytes per row must not reach the
  // picture.
  const SharedVideoFrame padded = test::PatternFrame(50, 20, 50 * 3 + 7);
  const SharedVideoFrame tight = test::PatternFrame(50, 20);
  EXPECT_TRUE(encoder.Encode(*padded) == encoder.Encode(*tight));
  EXPECT_TRUE(encoder.Encode(*tight) == encoder.Encode(ToBitmap(*padded)));
}

TEST(JpegEncoderTest, PictureOfNoSizeHasNoBytes) {
  JpegEncoder encoder;
  EXPECT_TRUE(encoder.Encode(Bitmap{}).empty());
  Bitmap wide;
  wide.width = 10;
  EXPECT_TRUE(encoder.Encode(wide).empty());
  // With no width there is nothing to read, so even a null pointer is accepted.
  EXPECT_TRUE(encoder.EncodeRgb(nullptr, 0, 5, 0).empty());
}

TEST(JpegEncoderTest, RejectsPixelsThatDoNotFit) {
  JpegEncoder encoder;
  Bitmap short_of_pixels;
  short_of_pixels.width = 4;
  short_of_pixels.height = 4;
  // 47 bytes where 4 x 4 pixels need 48.
  short_of_pixels.pixels.resize(4 * 4 * 3 - 1);
  EXPECT_THROW(encoder.Encode(short_of_pixels), std::invalid_argument);
  const uint8_t pixel[3] = {1, 2, 3};
  // Two pixels need 6 bytes but the stride is only 3.
  EXPECT_THROW(encoder.EncodeRgb(pixel, 2, 1, 3), std::invalid_argument);
  EXPECT_THROW(encoder.EncodeRgb(pixel, -1, 1, 3), std::invalid_argument);
  // The encoder is still usable afterwards, and grows for a larger picture.
  EXPECT_FALSE(encoder.EncodeRgb(pixel, 1, 1, 3).empty());
  EXPECT_FALSE(encoder.Encode(NoisyBitmap(640, 480)).empty());
}

}  // namespace
}  // namespace orvika
