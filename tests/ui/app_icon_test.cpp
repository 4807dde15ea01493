// The program's icon: the desktop theme's copy when installed, else the
// built-in one, which holds every size of the delivered theme icons.

#include "ui/app_icon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace orvika::test {
namespace {

// ORVIKA_DATA_DIR has to be a string literal from the build, as it is joined to the rest at
// compile time.
const QString kIconsDir = QStringLiteral(ORVIKA_DATA_DIR "/icons/hicolor");

// The sizes delivered for the icon theme (data/icons/hicolor/<N>x<N>).
std::vector<int> DeliveredSizes() {
  std::vector<int> sizes;
  // The back reference asks for the same number on both sides: 48x48 matches, 48x32 and scalable
  // do not.
  const QRegularExpression name(QStringLiteral("^(\\d+)x\\1$"));
  for (const QString& dir : QDir(kIconsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const auto match = name.match(dir);
    if (match.hasMatch())
      sizes.push_back(match.captured(1).toInt());
  }
  return sizes;
}

// A file that cannot be read gives a null image of size 0x0. The conversion matches the one in
// Drawn, since QImage's comparison also needs equal formats.
QImage Delivered(int size) {
  return QImage(QStringLiteral("%1/%2x%2/apps/orvika.png").arg(kIconsDir).arg(size))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// QIcon may return a pixmap smaller than asked for; its size then differs and the comparison
// fails.
QImage Drawn(const QIcon& icon, int size) {
  return icon.pixmap(QSize(size, size))
      .toImage()
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(AppIcon, BuiltInCopyHoldsEveryDeliveredSizeAsDrawn) {
  const std::vector<int> sizes = DeliveredSizes();
  // Also guards the loop further down, which would pass without comparing anything if the folder
  // were missing and sizes empty.
  for (int wanted : {16, 22, 24, 32, 48, 64, 128, 256}) {
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), wanted), sizes.end())
        << "no " << wanted << "x" << wanted << " icon delivered";
  }
  EXPECT_TRUE(QFile::exists(kIconsDir + QStringLiteral("/scalable/apps/orvika.svg")));

  const QIcon icon = BuiltInAppIcon();
  for (int size : sizes) {
    const QImage expected = Delivered(size);
    // Stops at a file that did not load or whose size disagrees with its folder's name, before it
    // serves as the reference.
    ASSERT_EQ(expected.size(), QSize(size, size)) << "data file of size " << size;
    // A size missing from the built-in copy would be scaled from another.
    EXPECT_EQ(Drawn(icon, size), expected) << "size " << size;
  }
}

// A private icon theme folder for one test; Qt's theme settings come back
// afterwards.
class AppIconTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // These settings are global to the process, so they are kept before being replaced and put
    // back in TearDown.
    saved_paths_ = QIcon::themeSearchPaths();
    saved_name_ = QIcon::themeName();
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("hicolor/48x48/apps")));
    QFile index(dir_.path() + QStringLiteral("/hicolor/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // Qt looks for icons in the directories this index lists, so the entry has to match the folder
    // made above and ThemeIconPath().
    index.write(
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
        "[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    // Replacing the search paths, rather than adding to them, keeps an icon installed on the
    // machine out of the result.
    QIcon::setThemeSearchPaths({dir_.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
  }
  void TearDown() override {
    QIcon::setThemeSearchPaths(saved_paths_);
    QIcon::setThemeName(saved_name_);
  }

  QString ThemeIconPath() const {
    return dir_.path() + QStringLiteral("/hicolor/48x48/apps/orvika.png");
  }

 private:
  QTemporaryDir dir_;
  QStringList saved_paths_;
  QString saved_name_;
};

TEST_F(AppIconTheme, InstalledThemeIconWins) {
  QImage red(48, 48, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  // The file has to exist before LoadAppIcon looks for it. PNG is lossless, so the opaque red
  // comes back exactly.
  ASSERT_TRUE(red.save(ThemeIconPath()));
  EXPECT_EQ(Drawn(LoadAppIcon(), 48), red);
}

// The fixture's theme is valid but holds no icon file, so the lookup has to fall back. Two sizes
// show that the fallback still picks the matching picture instead of scaling one.
TEST_F(AppIconTheme, BuiltInCopyWhenTheThemeLacksIt) {
  EXPECT_EQ(Drawn(LoadAppIcon(), 48), Delivered(48));
  EXPECT_EQ(Drawn(LoadAppIcon(), 16), Delivered(16));
}

}  // namespace
}  // namespace orvika::test
