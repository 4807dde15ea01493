// The sealed files pictures are sent from: their bytes, their seals, and the
// few kept so a picture sent to many clients is put into a file once.

#include "net/server/picture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "net/server/http_reply.h"

namespace orvika::test {
namespace {

SharedBytes Picture(size_t size, uint8_t seed) {
  auto bytes = std::make_shared<ByteBuffer>(size);
  for (size_t i = 0; i < size; ++i)
    (*bytes)[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

std::string Read(const PictureFile& file, PictureFile::Range range) {
  std::string out(range.size, '\0');
  size_t done = 0;
  while (done < range.size) {
    const ssize_t n = ::pread(file.Fd(), out.data() + done, range.size - done,
                              static_cast<off_t>(range.offset + done));
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

TEST(PictureFileTest, HoldsTheStreamPartAroundTheBytesAndIsSealed) {
  const SharedBytes bytes = Picture(70'000, 3);
  const auto file = PictureFile::Make(*bytes);
  ASSERT_TRUE(file);
  const std::string picture(bytes->begin(), bytes->end());
  EXPECT_TRUE(Read(*file, file->Body()) == picture);
  EXPECT_TRUE(Read(*file, file->Part()) ==
              StreamPartHead(bytes->size()) + picture + StreamPartTail());
  // No one can change what sockets still hold pages of, nor cut it short.
  EXPECT_EQ(::pwrite(file->Fd(), "x", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::ftruncate(file->Fd(), 10), -1);
  EXPECT_EQ(::ftruncate(file->Fd(), 1'000'000), -1);
  struct stat status {};
  ASSERT_EQ(::fstat(file->Fd(), &status), 0);
  EXPECT_EQ(static_cast<size_t>(status.st_size), file->Part().size);
}

TEST(PictureFilesTest, OnePictureAskedManyTimesHasOneFile) {
  PictureFiles files;
  const SharedBytes bytes = Picture(50'000, 1);
  const auto first = files.Find(bytes);
  ASSERT_TRUE(first);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(files.Find(bytes), first);
  // Equal bytes in another buffer are another picture.
  const SharedBytes copy = std::make_shared<const ByteBuffer>(*bytes);
  const auto other = files.Find(copy);
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(files.Find(bytes), first);
}

TEST(PictureFilesTest, AFreedPictureLetsItsFileGo) {
  PictureFiles files;
  SharedBytes bytes = Picture(50'000, 1);
  std::weak_ptr<const PictureFile> file = files.Find(bytes);
  ASSERT_FALSE(file.expired());
  bytes.reset();
  // The next ask, for any picture, drops it.
  const SharedBytes next = Picture(50'000, 2);
  files.Find(next);
  EXPECT_TRUE(file.expired());
}

TEST(PictureFilesTest, KeepsOnlyTheLastFewPictures) {
  PictureFiles files;
  std::vector<SharedBytes> pictures;
  std::vector<std::weak_ptr<const PictureFile>> made;
  for (uint8_t i = 0; i < 8; ++i) {
    pictures.push_back(Picture(8'000, i));
    made.push_back(files.Find(pictures.back()));
  }
  size_t kept = 0;
  for (const auto& file : made)
    kept += file.expired() ? 0 : 1;
  EXPECT_EQ(kept, 4u);
  EXPECT_FALSE(made.back().expired());
}

TEST(PictureFilesTest, SmallOrMissingPicturesGoFromMemory) {
  PictureFiles files;
  EXPECT_FALSE(files.Find(nullptr));
  EXPECT_FALSE(files.Find(Picture(PictureFiles::kMinBytes - 1, 1)));
  EXPECT_TRUE(files.Find(Picture(PictureFiles::kMinBytes, 1)));
}

}  // namespace
}  // namespace orvika::test
