// Bodies that are cut short, damaged, hostile or not JPEG at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "jpeg_edit.h"
#include "largest_allocation.h"
#include "media/jpeg_image.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

uint32_t PixelAt(const JpegImage& image, int x, int y) {
  uint32_t value;
  std::memcpy(&value, image.Pixels() + static_cast<size_t>(y) * image.Stride() + x * 4, 4);
  return value;
}

bool NearPattern(const JpegImage& image, int x, int y) {
  const uint32_t want = test::PatternColour(x, y, image.Width(), image.Height());
  const uint32_t got = PixelAt(image, x, y);
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 10)
      return false;
  }
  return true;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t length) {
  return {bytes.begin(), bytes.begin() + length};
}

size_t CountPixels(const JpegImage& image, uint32_t colour) {
  size_t count = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x)
      count += PixelAt(image, x, y) == colour;
  }
  return count;
}

class TruncatedTest : public testing::TestWithParam<bool> {};

// A body that ends early still makes a whole picture: what arrived at the
// top, one uniform grey where data was missing.
TEST_P(TruncatedTest, CutBodyDecodesWithGreyForTheMissingPart) {
  const bool progressive = GetParam();
  const int w = 320, h = 240;
  const std::vector<uint8_t> full = test::MakeTestJpeg(w, h, 90, progressive);
  const size_t start = test::ScanDataStart(full);
  const size_t end = full.size() - 2;  // the end-of-image marker
  JpegDecoder decoder;

  // A progressive file sends its first scan (the DC terms of every block)
  // first; cutting inside it leaves the same grey as a baseline cut.
  const size_t first_scan_end = progressive ? test::FindMarkers(full, 0xda).at(1) : end;
  size_t previous_grey = SIZE_MAX;
  for (const double share : {0.2, 0.5, 0.8}) {
    const size_t length = start + static_cast<size_t>(share * (first_scan_end - start));
    SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(full.size()));

    const DecodeResult result = decoder.Decode(test::Share(Cut(full, length)));

    ASSERT_NE(result.image, nullptr) << result.error;
    const JpegImage& image = *result.image;
    ASSERT_EQ(image.Width(), w);
    ASSERT_EQ(image.Height(), h);
    const uint32_t grey = PixelAt(image, w - 1, h - 1);
    EXPECT_EQ(grey >> 24, 0xffu);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int((grey >> shift) & 0xff), 128, 2);
    // Blocks are filled in raster order, so the bottom right corner is the
    // first to go missing.
    for (int y = h - 8; y < h; ++y) {
      for (int x = w - 8; x < w; ++x)
        ASSERT_EQ(PixelAt(image, x, y), grey) << x << "," << y;
    }
    const size_t grey_pixels = CountPixels(image, grey);
    EXPECT_LT(grey_pixels, previous_grey) << "more data must leave less grey";
    previous_grey = grey_pixels;
    // The top rows did arrive.
    EXPECT_TRUE(NearPattern(image, w / 4, 4));
    EXPECT_TRUE(NearPattern(image, 3 * w / 4, 4));
  }
}

TEST_P(TruncatedTest, MissingEndMarkerOnlyLosesNothing) {
  const std::vector<uint8_t> full = test::MakeTestJpeg(64, 48, 90, GetParam());
  JpegDecoder decoder;
  const DecodeResult whole = decoder.Decode(test::Share(full));
  const DecodeResult cut = decoder.Decode(test::Share(Cut(full, full.size() - 2)));
  ASSERT_NE(whole.image, nullptr) << whole.error;
  ASSERT_NE(cut.image, nullptr) << cut.error;
  EXPECT_EQ(std::memcmp(whole.image->Pixels(), cut.image->Pixels(), 64 * 48 * 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Coding, TruncatedTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Progressive" : "Baseline"; });

struct BadBody {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
};

std::vector<uint8_t> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

const BadBody kBadBodies[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }},
    {"Html", [] { return Text("<html><body><h1>401 Unauthorized</h1></body></html>\r\n"); }},
    {"RandomBytes", [] { return RandomBytes(4096, 1); }},
    {"StartMarkerThenNoise",
     [] {
       std::vector<uint8_t> bytes = RandomBytes(4096, 2);
       bytes[0] = 0xff;
       bytes[1] = 0xd8;
       return bytes;
     }},
    {"StartMarkerOnly",
     [] {
       return std::vector<uint8_t>{0xff, 0xd8};
     }},
    // No scan has begun, so there is no picture to fill in.
    {"CutInsideTheHeaders", [] { return Cut(test::MakeTestJpeg(64, 48), 100); }},
    {"CutJustBeforeTheScan",
     [] {
       const std::vector<uint8_t> full = test::MakeTestJpeg(64, 48);
       return Cut(full, test::FindMarkers(full, 0xda).at(0));
     }},
    {"ZeroWidth", [] { return test::WithClaimedSize(test::MakeTestJpeg(64, 48), 0, 48); }},
    {"ZeroHeight", [] { return test::WithClaimedSize(test::MakeTestJpeg(64, 48), 64, 0); }},
    {"TablesOnly",
     [] {
       // Quantisation and Huffman tables with no frame: an abbreviated file.
       std::vector<uint8_t> full = test::MakeTestJpeg(64, 48);
       std::vector<uint8_t> tables = Cut(full, test::FindMarkers(full, 0xc0).at(0));
       tables.push_back(0xff);
       tables.push_back(0xd9);
       return tables;
     }},
};

void PrintTo(const BadBody& body, std::ostream* out) {
  *out << body.name;
}

class BadBodyTest : public testing::TestWithParam<BadBody> {};

TEST_P(BadBodyTest, FailsWithAReason) {
  JpegDecoder decoder;
  const DecodeResult result = decoder.Decode(test::Share(GetParam().make()));
  EXPECT_EQ(result.image, nullptr);
  EXPECT_FALSE(result.error.empty());
}

// A failed header read leaves the codec mid-stream; the next body must be
// judged on its own.
TEST_P(BadBodyTest, DecoderRecoversForTheNextBody) {
  JpegDecoder decoder;
  const SharedBytes bad = test::Share(GetParam().make());
  const SharedBytes good = test::Share(test::MakeTestJpeg(80, 60));
  const SharedBytes html = test::Share(Text("<html>Not found</html>"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(decoder.Decode(bad).image, nullptr);
    EXPECT_EQ(decoder.Decode(html).image, nullptr);
    const DecodeResult result = decoder.Decode(good);
    ASSERT_NE(result.image, nullptr) << result.error;
    EXPECT_EQ(result.image->Width(), 80);
    EXPECT_TRUE(NearPattern(*result.image, 60, 45));
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, BadBodyTest, testing::ValuesIn(kBadBodies),
                         [](const auto& info) { return info.param.name; });

// The codec keeps the tables of one picture for the next (the way it reads
// abbreviated streams), so a body that lacks its own tables would decode
// with stale ones after a good picture. Found by fuzzing.
TEST(JpegDecoderTest, BodyWithoutTablesFailsEvenAfterAGoodOne) {
  const std::vector<uint8_t> full = test::MakeTestJpeg(64, 48);
  std::vector<uint8_t> no_tables = full;
  const std::vector<size_t> tables = test::FindMarkers(full, 0xdb);
  ASSERT_FALSE(tables.empty());
  for (auto at = tables.rbegin(); at != tables.rend(); ++at) {
    const size_t length = (size_t{full[*at + 2]} << 8) | full[*at + 3];
    no_tables.erase(no_tables.begin() + *at, no_tables.begin() + *at + 2 + length);
  }

  JpegDecoder decoder;
  EXPECT_EQ(decoder.Decode(test::Share(no_tables)).image, nullptr);
  ASSERT_NE(decoder.Decode(test::Share(full)).image, nullptr);
  const DecodeResult result = decoder.Decode(test::Share(no_tables));
  EXPECT_EQ(result.image, nullptr);
  EXPECT_FALSE(result.error.empty());
}

TEST(JpegDecoderTest, NullDataFails) {
  JpegDecoder decoder;
  const DecodeResult result = decoder.Decode(nullptr);
  EXPECT_EQ(result.image, nullptr);
  EXPECT_FALSE(result.error.empty());
}

struct ClaimedSize {
  int width;
  int height;
};

void PrintTo(const ClaimedSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}

class HostileSizeTest : public testing::TestWithParam<ClaimedSize> {};

TEST_P(HostileSizeTest, RefusedBeforeAnyPixelMemory) {
  const auto [width, height] = GetParam();
  const SharedBytes data =
      test::Share(test::WithClaimedSize(test::MakeTestJpeg(64, 48), width, height));
  JpegDecoder decoder;

  test::ResetLargestAllocation();
  const DecodeResult result = decoder.Decode(data);
  const size_t largest = test::LargestAllocation();

  EXPECT_EQ(result.image, nullptr);
  EXPECT_NE(result.error.find("too large"), std::string::npos) << result.error;
  EXPECT_LT(largest, 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostileSizeTest,
                         testing::Values(ClaimedSize{65000, 65000},
                                         ClaimedSize{JpegDecoder::kMaxSide + 1, 16},
                                         ClaimedSize{16, JpegDecoder::kMaxSide + 1},
                                         // Both sides allowed, the area is not.
                                         ClaimedSize{7072, 7072}));

// The codec reports a fatal error that follows a warning as a mere warning,
// with no pixel written. Here damaged data in the first scan warns, and a
// later scan header with impossible parameters is fatal.
TEST(JpegDecoderTest, FatalErrorAfterAWarningFails) {
  std::vector<uint8_t> jpeg = test::MakeTestJpeg(256, 192, 90, true);
  const std::vector<size_t> scans = test::FindMarkers(jpeg, 0xda);
  ASSERT_GE(scans.size(), 3u);
  const size_t data = test::ScanDataStart(jpeg);
  for (size_t i = data + 4; i < data + 24 && i < scans[1]; ++i) {
    if (jpeg[i] != 0xff && jpeg[i - 1] != 0xff)
      jpeg[i] ^= 0x5a;
  }
  const size_t components = jpeg[scans[2] + 4];
  jpeg[scans[2] + 5 + 2 * components] = 70;  // spectral start past the 64 coefficients

  JpegDecoder decoder;
  const DecodeResult result = decoder.Decode(test::Share(jpeg));
  EXPECT_EQ(result.image, nullptr);
  EXPECT_NE(result.error.find("progressive"), std::string::npos) << result.error;
}

TEST(JpegDecoderTest, ExcessiveScanCountFails) {
  // Repeat a progressive file's last refinement scan until there are far
  // more scans than any encoder writes.
  std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48, 90, true);
  const std::vector<size_t> scans = test::FindMarkers(jpeg, 0xda);
  const std::vector<uint8_t> last(jpeg.begin() + scans.back(), jpeg.end() - 2);
  std::vector<uint8_t> many(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 600; ++i)
    many.insert(many.end(), last.begin(), last.end());
  many.push_back(0xff);
  many.push_back(0xd9);

  JpegDecoder decoder;
  const DecodeResult result = decoder.Decode(test::Share(many));
  EXPECT_EQ(result.image, nullptr);
  EXPECT_FALSE(result.error.empty());
}

// Damage anywhere in the file: the decoder either makes a picture of the
// size the header claims or fails with a reason, and never reads outside
// the body (run under the sanitizer build to see that).
TEST(JpegDecoderTest, SurvivesDamageAnywhere) {
  std::mt19937 random(7);
  JpegDecoder decoder;
  for (const bool progressive : {false, true}) {
    const std::vector<uint8_t> original = test::MakeTestJpeg(48, 32, 80, progressive);
    for (size_t length = 1; length <= original.size(); length += 7) {
      const DecodeResult result = decoder.Decode(test::Share(Cut(original, length)));
      if (result.image) {
        EXPECT_EQ(result.image->Width(), 48);
        EXPECT_EQ(result.image->Height(), 32);
      } else {
        EXPECT_FALSE(result.error.empty());
      }
    }
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = original;
      const int flips = 1 + random() % 8;
      for (int i = 0; i < flips; ++i)
        damaged[random() % damaged.size()] = random();
      const DecodeResult result = decoder.Decode(test::Share(damaged));
      if (result.image) {
        EXPECT_GT(result.image->Width(), 0);
        EXPECT_LE(result.image->Width(), JpegDecoder::kMaxSide);
      } else {
        EXPECT_FALSE(result.error.empty());
      }
    }
  }
}

}  // namespace
}  // namespace orvika
