/*
 * Builds JPEG test bodies and edits their bytes. The makers draw the shared test pattern or photo
 * as RGB, convert it where needed and compress it, through TurboJPEG for grey and ink and through
 * the libjpeg interface for unusual sampling. The editing helpers work on finished files:
 * FindMarkers locates segments by their two-byte marker, and ScanDataStart and WithClaimedSize
 * build on the offsets it returns.
 */
#include "jpeg_edit.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

#include "test_jpeg.h"

namespace orvika::test {

namespace {

using TjHandle = std::unique_ptr<void, int (*)(tjhandle)>;

// The pitch of 0 means rows are packed without padding, so pixels must hold exactly width times
// the pixel size per row. TurboJPEG allocates the output because out starts null, and tjFree has
// to release it on both the failing and the normal path.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& pixels, int width, int height, int format,
                              int sampling) {
  TjHandle tj(tjInitCompress(), tjDestroy);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.get(), pixels.data(), width, 0, height, format, &out, &size, sampling, 90,
                  TJFLAG_ACCURATEDCT) != 0) {
    tjFree(out);
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

std::vector<uint8_t> PatternRgb(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = PatternColour(x, y, width, height);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The colour is 0xRRGGBB; storing into a byte drops whatever lies above red.
      p[0] = c >> 16;
      p[1] = (c >> 8) & 0xff;
      p[2] = c & 0xff;
    }
  }
  return rgb;
}

}  // namespace

SharedBytes Share(std::vector<uint8_t> bytes) {
  return std::make_shared<const ByteBuffer>(std::move(bytes));
}

// Uses the same weights and rounding as AsGrey in the decode test, so a change to one must be made
// to the other. Pure green gives (587 * 255 + 500) / 1000 = 150.
std::vector<uint8_t> MakeGreyJpeg(int width, int height) {
  const std::vector<uint8_t> rgb = PatternRgb(width, height);
  std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < grey.size(); ++i) {
    grey[i] = static_cast<uint8_t>(
        (299 * rgb[i * 3] + 587 * rgb[i * 3 + 1] + 114 * rgb[i * 3 + 2] + 500) / 1000);
  }
  return Compress(grey, width, height, TJPF_GRAY, TJSAMP_GRAY);
}

std::vector<uint8_t> MakeInkJpeg(int width, int height) {
  // Inverted CMYK: 255 is no ink, so c = r, m = g, y = b and k = 255 for
  // these saturated colours.
  const std::vector<uint8_t> rgb = PatternRgb(width, height);
  std::vector<uint8_t> ink(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    ink[i * 4] = rgb[i * 3];
    ink[i * 4 + 1] = rgb[i * 3 + 1];
    ink[i * 4 + 2] = rgb[i * 3 + 2];
    ink[i * 4 + 3] = 255;
  }
  return Compress(ink, width, height, TJPF_CMYK, TJSAMP_444);
}

namespace {

// Gives luma 1x2, the first chroma component 2x1 and the second 1x1. The largest factors are 2 and
// 2, so no component is stored at full resolution in both directions.
std::vector<uint8_t> OddSampled(const std::vector<uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  // The factors are set after jpeg_set_defaults, which would overwrite them, and before
  // jpeg_start_compress, which lays out the blocks from them.
  info.comp_info[0].h_samp_factor = 1;
  info.comp_info[0].v_samp_factor = 2;
  info.comp_info[1].h_samp_factor = 2;
  info.comp_info[1].v_samp_factor = 1;
  info.comp_info[2].h_samp_factor = 1;
  info.comp_info[2].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Finishing flushes the last data and sets out and size to their final values, so the copy has
  // to come after it. The buffer from jpeg_mem_dest comes from malloc and is released with free.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> jpeg(out, out + size);
  free(out);
  return jpeg;
}

}  // namespace

std::vector<uint8_t> MakeOddSampledJpeg(int width, int height) {
  return OddSampled(PatternRgb(width, height), width, height);
}

std::vector<uint8_t> MakeOddSampledPhotoJpeg(int width, int height) {
  return OddSampled(PhotoRgb(width, height), width, height);
}

std::vector<size_t> FindMarkers(const std::vector<uint8_t>& jpeg, uint8_t code) {
  // Entropy-coded data stuffs every 0xff with a zero, so the pair only ever
  // appears as a marker.
  std::vector<size_t> found;
  // Offsets point at the 0xff and come out in ascending order. Writing i + 1 < size keeps an empty
  // body from wrapping below zero.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == code)
      found.push_back(i);
  }
  return found;
}

size_t ScanDataStart(const std::vector<uint8_t>& jpeg) {
  const std::vector<size_t> sos = FindMarkers(jpeg, 0xda);
  if (sos.empty())
    throw std::runtime_error("no scan in JPEG");
  // The big-endian length counts its own two bytes but not the marker. A length of 00 0c puts the
  // data 2 + 12 = 14 bytes after the marker.
  const size_t length = (jpeg[sos[0] + 2] << 8) | jpeg[sos[0] + 3];
  return sos[0] + 2 + length;
}

std::vector<uint8_t> WithClaimedSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Looks for a baseline frame header first, then a progressive one.
  std::vector<size_t> sof = FindMarkers(jpeg, 0xc0);
  if (sof.empty())
    sof = FindMarkers(jpeg, 0xc2);
  if (sof.empty())
    throw std::runtime_error("no frame header in JPEG");
  // Segment: marker, length (2), precision (1), height (2), width (2).
  uint8_t* p = &jpeg[sof[0] + 5];
  // Height comes before width, each high byte first: 65000 is written as fd e8. The scan data is
  // untouched and still describes the old size.
  p[0] = height >> 8;
  p[1] = height & 0xff;
  p[2] = width >> 8;
  p[3] = width & 0xff;
  return jpeg;
}

}  // namespace orvika::test
