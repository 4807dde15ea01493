// Adding, editing and deleting cameras through the context menu.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRect>
#include <QTimer>

#include "ui/cam_edit_form.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

class CamEditTest : public MainFormTest {
 protected:
  TMainForm& StartWith(const std::string& list, int current = 0) {
    CopyDeliveredLanguageFile();
    WriteFile(".ini",
              "[Main]\nShowHtml=0\nIntervalInMs=0\nCURRENT_CAM=" + std::to_string(current) + "\n");
    WriteFile(".lst", list);
    return Start();
  }

  // Runs command; while its editor is open, types url and name and, when
  // clickOk, presses OK (then closes the window if it is still open).
  void WithEditor(QAction* command, const QString& url, const QString& name, bool clickOk,
                  QString* shownUrl = nullptr) {
    QTimer::singleShot(0, [=] {
      auto* editor = qobject_cast<TCamEditForm*>(QApplication::activeModalWidget());
      ASSERT_NE(editor, nullptr);
      if (shownUrl)
        *shownUrl = editor->URLEdit->text();
      EXPECT_EQ(editor->OkButton->text(), QString::fromUtf8("Ок"));
      EXPECT_EQ(editor->windowTitle(), "Camera");
      editor->URLEdit->setText(url);
      editor->NameEdit->setText(name);
      if (clickOk)
        editor->OkButton->click();
      if (editor->isVisible())
        editor->close();
    });
    command->trigger();
  }

  std::vector<std::string> Names() const { return form_->GetSession().Cams().CamNames(); }
  QStringList MenuCaptions() const {
    QStringList captions;
    for (QAction* item : Probe(*form_).CamListMenu()->actions()) {
      captions << (item->isChecked() ? "*" : "") + item->text();
    }
    return captions;
  }
};

const char* kThree =
    "[1]\nURL0=http://a/\nTXT0=A\nURL1=http://b/\nTXT1=B\nURL2=http://c/\nTXT2=C\n";

TEST_F(CamEditTest, AddStoresWhatWasTypedAndLeavesTheCurrentCamera) {
  TMainForm& form = StartWith(kThree, 1);
  const std::string before = ReadFile(".lst");
  WithEditor(Probe(form).AddCamAction(), "", "Nothing", true);  // empty URL: nothing happens
  WithEditor(Probe(form).AddCamAction(), " ", " Porch ", true);
  // The close button stores nothing.
  WithEditor(Probe(form).AddCamAction(), "http://d/", "Closed", false);
  EXPECT_EQ(form.GetSession().Cams().CamURLs(),
            (std::vector<std::string>{"http://a/", "http://b/", "http://c/", " "}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C", " Porch "}));
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 1);
  EXPECT_EQ(MenuCaptions(), (QStringList{"A", "*B", "C", " Porch "}));
  EXPECT_EQ(ReadFile(".lst"), before);  // written only at close
}

TEST_F(CamEditTest, EditShowsAndReplacesTheCurrentCamera) {
  TMainForm& form = StartWith(kThree, 2);
  QString shown;
  WithEditor(Probe(form).EditCamAction(), "http://new/", "Gate", true, &shown);
  EXPECT_EQ(shown, "http://c/");
  EXPECT_EQ(form.GetSession().Cams().CamURLs()[2], "http://new/");
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 2);
  EXPECT_EQ(MenuCaptions(), (QStringList{"A", "B", "*Gate"}));
}

struct DeleteCase {
  const char* name;
  const char* list;
  int current;
  std::vector<std::string> left;
  int currentAfter;
};

class DeleteTest : public CamEditTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, RemovesTheCurrentCamera) {
  const DeleteCase& c = GetParam();
  TMainForm& form = StartWith(c.list, c.current);
  Probe(form).DelCamAction()->trigger();
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(Names(), c.left);
  EXPECT_EQ(form.GetSession().GetCurrentCam(), c.currentAfter);
}

INSTANTIATE_TEST_SUITE_P(Positions, DeleteTest,
                         ::testing::Values(DeleteCase{"Middle", kThree, 1, {"A", "C"}, 1},
                                           DeleteCase{"Last", kThree, 2, {"A", "B"}, 1},
                                           // The empty list selects the first local device.
                                           DeleteCase{
                                               "Only", "[1]\nURL0=http://a/\nTXT0=A\n", 0, {}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slash in a password reads as the start of the path: the editor says so
// and shows the form to type, and still stores exactly what was typed.
TEST_F(CamEditTest, PasswordThatSeemsToHoldASlashIsPointedOutWithItsEscapedForm) {
  TMainForm& form = StartWith(kThree, 0);
  const QString typed = "http://admin:pa/ss@cam/snap.jpg";
  struct Seen {
    bool hint = false;
    bool form = false;
    QString text;
    QString escaped;
    QRect ok;
  } seen, fixed, plain;
  QTimer::singleShot(0, [&] {
    auto* editor = qobject_cast<TCamEditForm*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    const auto look = [editor] {
      return Seen{editor->SlashHintLabel->isVisible(), editor->SlashFormEdit->isVisible(),
                  editor->SlashHintLabel->text(), editor->SlashFormEdit->text(),
                  editor->OkButton->geometry()};
    };
    plain = look();
    editor->URLEdit->setText(typed);
    seen = look();
    editor->URLEdit->setText("http://admin:pa%2Fss@cam/snap.jpg");
    fixed = look();
    editor->URLEdit->setText(typed);
    editor->NameEdit->setText("Gate");
    editor->OkButton->click();
  });
  Probe(form).AddCamAction()->trigger();
  EXPECT_FALSE(plain.hint || plain.form);
  EXPECT_EQ(plain.ok, QRect(186, 88, 75, 25));
  EXPECT_TRUE(seen.hint && seen.form);
  EXPECT_EQ(seen.text, "A / in a password reads as the start of the path; type it as %2F:");
  EXPECT_EQ(seen.escaped, "http://admin:pa%2Fss@cam/snap.jpg");
  EXPECT_FALSE(seen.ok.intersects(QRect(8, 90, 334, 21)));
  EXPECT_FALSE(fixed.hint || fixed.form);
  EXPECT_EQ(fixed.ok, QRect(186, 88, 75, 25));
  EXPECT_EQ(form.GetSession().Cams().CamURLs().back(), typed.toStdString());
  EXPECT_EQ(Names().back(), "Gate");
}

TEST_F(CamEditTest, EditOrDeleteWithoutACurrentCameraShowsTheIndexError) {
  TMainForm& form = StartWith(kThree, 7);
  Probe(form).EditCamAction()->trigger();
  Probe(form).DelCamAction()->trigger();
  EXPECT_EQ(errors_, (QStringList{"List index out of bounds (7)", "List index out of bounds (7)"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace orvika::test
