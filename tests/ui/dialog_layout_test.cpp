// The dialogs' labels in both delivered languages: each as wide as its text,
// none overlapping another control, the form's places kept where the text
// fits; and a text too long for its place is elided with the whole of it at
// hand, never cut silently.

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "ui/about_box.h"
#include "ui/cam_edit_form.h"
#include "ui/config_form.h"
#include "ui/link_label.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

QString ShownText(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return label->text();
  if (const auto* box = qobject_cast<const QAbstractButton*>(widget))
    return box->text();
  return {};
}

std::string Describe(const QWidget* widget) {
  const QRect g = widget->geometry();
  return widget->metaObject()->className() + std::string(" \"") + ShownText(widget).toStdString() +
         "\" at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
         std::to_string(g.width()) + "x" + std::to_string(g.height());
}

// The controls shown directly in container.
std::vector<QWidget*> Controls(QWidget* container) {
  std::vector<QWidget*> shown;
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isHidden())
      shown.push_back(child);
  }
  return shown;
}

// No label or check box in containers is narrower than its text or shows it
// elided, and no two controls of one container overlap.
void ExpectLaidOut(const std::vector<QWidget*>& containers) {
  for (QWidget* container : containers) {
    const std::vector<QWidget*> controls = Controls(container);
    for (size_t i = 0; i < controls.size(); ++i) {
      const QWidget* a = controls[i];
      const bool label = qobject_cast<const QLabel*>(a) || qobject_cast<const QCheckBox*>(a);
      if (label && !ShownText(a).isEmpty()) {
        EXPECT_GE(a->width(), a->sizeHint().width()) << Describe(a);
        EXPECT_GE(a->height(), a->sizeHint().height()) << Describe(a);
        EXPECT_TRUE(a->toolTip().isEmpty()) << "elided: " << Describe(a);
      }
      for (size_t j = i + 1; j < controls.size(); ++j) {
        EXPECT_FALSE(a->geometry().intersects(controls[j]->geometry()))
            << Describe(a) << " overlaps " << Describe(controls[j]);
      }
    }
  }
}

int RightOf(const QWidget* widget) {
  return widget->geometry().right() + 1;
}

// A label and the control to its right, with the control's left edge in the
// form: the control stays there when the label's text ends before it, else
// it starts a few pixels after the label; an edit box keeps its right edge.
struct Pair {
  const QWidget* label;
  const QWidget* control;
  int form_left;
  int form_right;  // 0: the control moves whole
};

void ExpectPlaced(const std::vector<Pair>& pairs) {
  for (const Pair& pair : pairs) {
    const int gap = pair.control->x() - RightOf(pair.label);
    if (RightOf(pair.label) <= pair.form_left) {
      EXPECT_EQ(pair.control->x(), pair.form_left) << Describe(pair.control);
    } else {
      EXPECT_GE(gap, 2) << Describe(pair.label) << " then " << Describe(pair.control);
      EXPECT_LE(gap, 10) << Describe(pair.label) << " then " << Describe(pair.control);
    }
    if (pair.form_right) {
      EXPECT_EQ(RightOf(pair.control), pair.form_right) << Describe(pair.control);
    }
  }
}

class DialogLayoutTest : public MainFormTest {
 protected:
  void StartIn(const std::string& lang, const std::string& settings = "") {
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=0\nLANG=" + lang + "\n" + settings);
    Start();
  }

  // The options dialog with its second page shown, as the user opens it.
  std::unique_ptr<TConfigForm> OpenOptions() {
    autostart_ = std::make_unique<Autostart>(dir_ / "config");
    auto dialog = std::make_unique<TConfigForm>(*form_, *autostart_);
    dialog->show();
    dialog->PageControl->setCurrentWidget(dialog->BroadcastingTabSheet);
    return dialog;
  }

  // The camera editor, the options dialog and the about box, in the
  // language of the window.
  void ExpectDialogsLaidOut();

  std::unique_ptr<Autostart> autostart_;
};

TEST_F(DialogLayoutTest, LabelsAreAsWideAsTheirTextsInBothLanguages) {
  CopyDeliveredLanguageFile();
  for (const std::string lang : {"ENG", "RUS"}) {
    SCOPED_TRACE(lang);
    StartIn(lang);
    ExpectDialogsLaidOut();
    form_.reset();
  }
}

void DialogLayoutTest::ExpectDialogsLaidOut() {
  {
    TCamEditForm editor(form_.get(), form_->Lang());
    EXPECT_EQ(editor.URLLabel->text(), QString::fromStdString(form_->Lang().LangStr("CamURL")));
    EXPECT_EQ(editor.URLLabel->pos(), QPoint(16, 26));
    EXPECT_EQ(editor.NameLabel->pos(), QPoint(8, 48));
    ExpectPlaced(
        {{editor.URLLabel, editor.URLEdit, 96, 425}, {editor.NameLabel, editor.NameEdit, 96, 425}});
    ExpectLaidOut({&editor});
    // With the slash hint and its form shown too.
    editor.URLEdit->setText("http://admin:pa/ss@cam/snap.jpg");
    ASSERT_FALSE(editor.SlashHintLabel->isHidden());
    ExpectLaidOut({&editor});
  }
  {
    std::unique_ptr<TConfigForm> options = OpenOptions();
    ASSERT_FALSE(options->URLEdit->text().isEmpty());
    for (const QLabel* label :
         {options->PortLabel, options->ImageNameLabel, options->Label1, options->StreamLabel}) {
      EXPECT_EQ(RightOf(label), 129) << Describe(label);  // right-aligned, as in the form
    }
    ExpectPlaced({{options->PortLabel, options->PortEdit, 136, 193},
                  {options->ImageNameLabel, options->ImageNameEdit, 136, 257},
                  {options->Label1, options->URLEdit, 136, 585},
                  {options->StreamLabel, options->StreamURLLabel, 136, 0}});
    ExpectLaidOut({options->MainTabSheet, options->BroadcastingTabSheet, options.get()});
  }
  {
    TAboutBox about(form_.get());
    const auto at = [&](const char* text) -> const QLabel* {
      for (const QLabel* label : about.Panel1->findChildren<QLabel*>()) {
        if (label->text() == text)
          return label;
      }
      ADD_FAILURE() << "no label " << text;
      return about.Label1;
    };
    EXPECT_EQ(at("Product Name:")->pos(), QPoint(88, 16));
    EXPECT_EQ(at("Version:")->pos(), QPoint(88, 48));
    EXPECT_EQ(at("Web site:")->pos(), QPoint(32, 128));
    EXPECT_EQ(about.Label3->pos(), QPoint(120, 104));
    ExpectPlaced({{at("Product Name:"), about.Label1, 168, 0},
                  {at("Version:"), about.Label2, 136, 0},
                  {at("Web site:"), about.Label4, 88, 0}});
    ExpectLaidOut({about.Panel1, &about});
  }
}

TEST_F(DialogLayoutTest, TextsTooLongForTheirPlaceAreElidedWithTheWholeTextAtHand) {
  const std::string longText(300, 'W');
  WriteFile(".lng", "[MAIN]\nLANG=ENG\n[ENG]\nCamURL=" + longText + "\nConfigHttpImageName=" +
                        longText + "\nConfigBroadcastingEnable=" + longText + "\n");
  const std::string longName = std::string(200, 'n') + ".jpg";
  StartIn("ENG", "HttpPort=4000\nHttpImageName=" + longName + "\n");

  TCamEditForm editor(form_.get(), form_->Lang());
  std::unique_ptr<TConfigForm> options = OpenOptions();
  const QString whole = QString::fromStdString(longText);
  const QString streamUrl = options->URLEdit->text().chopped(4) + ".mjpg";
  ASSERT_TRUE(options->URLEdit->text().endsWith(QString::fromStdString(longName)));
  struct Case {
    QWidget* shown;
    QString text;
    int right;  // the label ends there or before
  };
  for (const Case& c : {Case{editor.URLLabel, whole, editor.URLEdit->x()},
                        Case{options->ImageNameLabel, whole, options->ImageNameEdit->x()},
                        Case{options->BrcCheckBox, whole, 585},
                        Case{options->URLLabel, options->URLEdit->text(), 585},
                        Case{options->StreamURLLabel, streamUrl, 585}}) {
    SCOPED_TRACE(Describe(c.shown));
    EXPECT_TRUE(ShownText(c.shown).endsWith(QChar(0x2026)));  // the ellipsis
    EXPECT_LT(ShownText(c.shown).size(), c.text.size());
    EXPECT_EQ(c.shown->toolTip(), c.text);
    EXPECT_LE(RightOf(c.shown), c.right);
  }
  // The edit boxes keep room to type in.
  EXPECT_GE(editor.URLEdit->width(), 60);
  EXPECT_EQ(RightOf(editor.URLEdit), 425);
  EXPECT_GE(options->ImageNameEdit->width(), 60);
  // The stream's link opens the whole address, not the text it shows.
  QDesktopServices::setUrlHandler("http", &urls_, "open");
  QTest::mouseClick(options->StreamURLLabel, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0].path(), "/" + QString::fromStdString(longName).chopped(4) + ".mjpg");
}

}  // namespace
}  // namespace orvika::test
