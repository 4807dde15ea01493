// Dragging the bare window with the mouse, and the scale commands.

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTest>
#include <optional>

#include "media/jpeg_image.h"
#include "test_jpeg.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

class WindowTest : public MainFormTest {
 protected:
  // The position reaches the form through the ini file, which therefore has to be written before
  // Start() constructs the form. Other fixture files a test needs must be in place before this
  // call too.
  TMainForm& StartAt(QPoint pos) {
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=0\nWindowPosX=" + std::to_string(pos.x()) +
                          "\nWindowPosY=" + std::to_string(pos.y()) + "\n");
    TMainForm& form = Start();
    form.show();
    return form;
  }

  // Sends a mouse event as the pointer at global position g would produce.
  void Mouse(QEvent::Type type, QPoint g, Qt::MouseButton button, Qt::MouseButtons held) {
    // Recomputed from the window's current position for every event, because a drag moves the
    // window between events. With the window at (100,100), g = (150,160) gives (50,60); once the
    // window has moved to (115,95), g = (165,155) gives (50,60) again.
    const QPointF local = g - form_->pos();
    QMouseEvent event(type, local, local, g, button, held, Qt::NoModifier);
    // Delivered synchronously, so the form's position can be checked right after the call. The
    // real cursor does not move.
    QApplication::sendEvent(form_.get(), &event);
  }

  // Decoded whole, or for a window of shown.
  void UsePicture(int width, int height, std::optional<PictureSize> shown = std::nullopt) {
    JpegDecoder decoder;
    const auto bytes = std::make_shared<const ByteBuffer>(MakeTestJpeg(width, height));
    DecodeResult decoded = shown ? decoder.Decode(bytes, *shown) : decoder.Decode(bytes);
    ASSERT_TRUE(decoded.image) << decoded.error;
    // Image and ready flag change under one lock, so code that takes the same lock never sees one
    // without the other.
    std::lock_guard lock(form_->GetSession().Shown().Picture().FImageLock);
    form_->GetSession().Shown().Picture().FJpeg = decoded.image;
    form_->GetSession().Shown().Picture().FImageReady = true;
  }
};

// move is the pointer's total travel from the grab point; the test sends half of it first, then
// the whole.
struct DragCase {
  const char* name;
  Qt::MouseButton button;
  QPoint move;
};

class DragTest : public WindowTest, public ::testing::WithParamInterface<DragCase> {};

// For a move of (30,-10) the pointer goes from (150,160) through (165,155) to (180,150), and the
// window must end at (130,90), which keeps the pointer 50,60 inside it.
TEST_P(DragTest, GrabbedPointStaysUnderThePointer) {
  const DragCase& c = GetParam();
  TMainForm& form = StartAt({100, 100});
  const QPoint grab = form.pos() + QPoint(50, 60);
  Mouse(QEvent::MouseButtonPress, grab, c.button, c.button);
  // Two steps, the second possibly far outside the window.
  Mouse(QEvent::MouseMove, grab + c.move / 2, Qt::NoButton, c.button);
  Mouse(QEvent::MouseMove, grab + c.move, Qt::NoButton, c.button);
  // The window shifts by the total travel, not by the sum of both offsets, which would count the
  // first half twice.
  EXPECT_EQ(form.pos(), QPoint(100, 100) + c.move);
  Mouse(QEvent::MouseButtonRelease, grab + c.move, c.button, Qt::NoButton);
  // A right-button release can leave the menu open, so it is closed before the final move is sent.
  if (Probe(form).PopupMenu()->isVisible())
    Probe(form).PopupMenu()->close();
  // After the release the window no longer follows the pointer.
  Mouse(QEvent::MouseMove, grab + c.move + QPoint(40, 40), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(form.pos(), QPoint(100, 100) + c.move);
}

// In the last case the halfway point is already (400,285) relative to the starting corner, beyond
// the 300 by 200 window, so the drag has to go on outside it.
INSTANTIATE_TEST_SUITE_P(Buttons, DragTest,
                         ::testing::Values(DragCase{"Left", Qt::LeftButton, {30, -10}},
                                           DragCase{"Right", Qt::RightButton, {30, -10}},
                                           DragCase{"Middle", Qt::MiddleButton, {30, -10}},
                                           DragCase{
                                               "LeavingTheWindow", Qt::LeftButton, {700, 450}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, RightClickOpensTheMenuOnReleaseAndEndsTheDrag) {
  TMainForm& form = StartAt({100, 100});
  const QPoint at = form.pos() + QPoint(20, 20);
  Mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
  EXPECT_FALSE(Probe(form).PopupMenu()->isVisible());
  Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
  EXPECT_TRUE(Probe(form).PopupMenu()->isVisible());
  Probe(form).PopupMenu()->close();
  // Were the drag still active, this move would carry the window to (125,125).
  Mouse(QEvent::MouseMove, at + QPoint(25, 25), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(form.pos(), QPoint(100, 100));
}

struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  bool opens;
};

class MenuKeyTest : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeyTest, OpensTheMenuAtThePointerOverTheWindowElseAtItsCorner) {
  const KeyCase& c = GetParam();
  TMainForm& form = StartAt({100, 100});
  // The window starts at (100,100) and measures 300 by 200, so (130,140) lies inside it and
  // (20,30) lies above and to its left.
  for (const bool pointerInside : {false, true}) {
    SCOPED_TRACE(pointerInside ? "pointer inside" : "pointer outside");
    const QPoint pointer = pointerInside ? QPoint(130, 140) : QPoint(20, 30);
    QCursor::setPos(pointer);
    // The key press must not be sent until the cursor position has taken effect, since the
    // expected menu position depends on it.
    ASSERT_TRUE(WaitUntil([&] { return QCursor::pos() == pointer; }));
    QTest::keyClick(&form, c.key, c.modifiers);
    EXPECT_EQ(Probe(form).PopupMenu()->isVisible(), c.opens);
    if (c.opens) {
      EXPECT_EQ(Probe(form).PopupMenu()->pos(), pointerInside ? pointer : QPoint(100, 100));
    }
    // Closed on each pass so that the second one starts with a hidden menu and its visibility
    // check means something.
    Probe(form).PopupMenu()->close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyTest,
    ::testing::Values(KeyCase{"MenuKey", Qt::Key_Menu, Qt::NoModifier, true},
                      KeyCase{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier, true},
                      KeyCase{"F10Alone", Qt::Key_F10, Qt::NoModifier, false},
                      KeyCase{"CtrlF10", Qt::Key_F10, Qt::ControlModifier, false},
                      KeyCase{"OtherKey", Qt::Key_M, Qt::NoModifier, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, MenuHoldsTheCommandsInOrderWithTheirShortcuts) {
  // Must precede StartAt(), which creates the form on this folder.
  CopyDeliveredLanguageFile();
  TMainForm& form = StartAt({0, 0});
  QStringList items;
  for (QAction* item : Probe(form).PopupMenu()->actions())
    items << item->text();
  // Compares the whole list, so an added, renamed or reordered entry fails here.
  EXPECT_EQ(items,
            (QStringList{"Local cameras", "Cameras", "Edit camera list", "Language", "Scale",
                         "Refresh", "Options...", "About Orvika...", "Hide in the tray", "Exit"}));
  QStringList scale;
  for (QAction* item : Probe(form).ScaleAction()->actions())
    scale << item->text();
  EXPECT_EQ(scale, (QStringList{"100%", "200%", "50%"}));
  EXPECT_EQ(Probe(form).SendToTrayAction()->shortcut(), QKeySequence("Ctrl+Z"));
  EXPECT_EQ(Probe(form).ExitAction()->shortcut(), QKeySequence("Ctrl+X"));
}

struct ScaleCase {
  const char* name;
  // A pointer to a probe member function, which lets one test body trigger whichever scale action
  // the case names.
  QAction* (TMainFormProbe::*command)() const;
  QSize expected;
};

class ScaleTest : public WindowTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleTest, SizesTheWindowFromThePictureKeepingTheCorner) {
  TMainForm& form = StartAt({70, 80});
  (Probe(form).*GetParam().command)()->trigger();
  // Comparing the full geometry also proves that the corner stayed at (70,80).
  EXPECT_EQ(form.geometry(), QRect(70, 80, 300, 200));  // no picture yet: unchanged
  UsePicture(641, 481);
  (Probe(form).*GetParam().command)()->trigger();
  EXPECT_EQ(form.geometry(), QRect(QPoint(70, 80), GetParam().expected));
}

// The picture's own size counts, not the fewer pixels it was decoded to.
TEST_P(ScaleTest, SizesTheWindowFromAPictureDecodedSmaller) {
  TMainForm& form = StartAt({70, 80});
  UsePicture(641, 481, PictureSize{80, 60});
  // Makes sure the picture really was decoded at an eighth of its size; otherwise this would only
  // repeat the previous test. Sizing from the decoded pixels would make the window about eight
  // times too small.
  ASSERT_EQ(form.GetSession().Shown().Jpeg()->Reduction(), 8);
  (Probe(form).*GetParam().command)()->trigger();
  EXPECT_EQ(form.geometry(), QRect(QPoint(70, 80), GetParam().expected));
}

// The odd picture size pins down the rounding: 641 and 481 halve to 320 and 240, with the fraction
// dropped, while doubling gives exactly 1282 and 962.
INSTANTIATE_TEST_SUITE_P(Commands, ScaleTest,
                         ::testing::Values(ScaleCase{"Half", &TMainFormProbe::Scale1_2, {320, 240}},
                                           ScaleCase{"Same", &TMainFormProbe::Scale1_1, {641, 481}},
                                           ScaleCase{
                                               "Double", &TMainFormProbe::Scale2_1, {1282, 962}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ScaleUsesTheLastGoodPictureAlsoWhenItIsNotShown) {
  TMainForm& form = StartAt({0, 0});
  UsePicture(200, 100);
  {
    std::lock_guard lock(form.GetSession().Shown().Picture().FImageLock);
    // Only the flag is cleared; FJpeg still holds the 200 by 100 picture. The command has to go by
    // that image and not by the flag, which gives 400 by 200.
    form.GetSession().Shown().Picture().FImageReady =
        false;  // as after a body that failed to decode
  }
  Probe(form).Scale2_1()->trigger();
  EXPECT_EQ(form.size(), QSize(400, 200));
}

TEST_F(WindowTest, SendToTrayWithoutANotificationAreaMinimisesInstead) {
  TMainForm& form = StartAt({0, 0});
  // The fallback is reached only without a notification area, so the test stops here if the
  // platform offers one.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
  Probe(form).SendToTrayAction()->trigger();
  EXPECT_FALSE(Probe(form).InTray());
  EXPECT_TRUE(form.isMinimized());
  EXPECT_TRUE(Probe(form).Timer() != nullptr);
}

}  // namespace
}  // namespace orvika::test
