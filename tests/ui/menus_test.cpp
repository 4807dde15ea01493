// The language and refresh menus.

#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "core/profile.h"
#include "ui/interval_timer.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

using MenusTest = MainFormTest;

// The texts come in menu order, so comparing the list checks order and count together.
QStringList Captions(QMenu* menu) {
  QStringList captions;
  for (QAction* item : menu->actions())
    captions << item->text();
  return captions;
}

TEST_F(MenusTest, LanguageMenuListsTheFileAndSwitchingRelocalizesAtOnce) {
  CopyDeliveredLanguageFile();
  // No LANG is set here; the window is expected to come up in ENG, the first language of the file.
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  WriteFile(".lst", "[1]\nURL0=http://a/\nTXT0=Door\n");
  TMainForm& form = Start();
  EXPECT_EQ(Captions(Probe(form).LanguageMenu()), (QStringList{"ENG", "RUS"}));
  EXPECT_EQ(Probe(form).ExitAction()->text(), "Exit");
  // The captions are worked out from the interval: 1000 / 200 ms gives 5 per second, 60000 / 6000
  // ms gives 10 per minute.
  EXPECT_EQ(Probe(form).R200()->text(), "5 per second");
  EXPECT_EQ(Probe(form).R6000()->text(), "10 per minute");

  Probe(form).LanguageMenu()->actions()[1]->trigger();
  EXPECT_EQ(form.Lang().CurrentLang(), "RUS");
  EXPECT_EQ(Probe(form).ExitAction()->text(), QString::fromUtf8("Выход"));
  EXPECT_EQ(Probe(form).R1000()->text(), QString::fromUtf8("1 раз в секунду"));
  EXPECT_EQ(Probe(form).ConnectionErrorText(),
            QString::fromUtf8("Не удаётся получить изображение с камеры"));
  // Camera names and menus are left as they were.
  EXPECT_EQ(Captions(Probe(form).CamListMenu()), QStringList{"Door"});
  // Relocalizing must not lose the mark of the current camera either.
  EXPECT_TRUE(Probe(form).CamListMenu()->actions()[0]->isChecked());

  ASSERT_TRUE(Close());
  // A fresh Profile reads the file after the close, so this checks what was saved and not what the
  // window remembers.
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "LANG", ""), "RUS");
}

// Qt's own texts as a dialog and an edit box made now would show them.
struct QtTexts {
  QString cancel;  // a standard button
  QString paste;   // the edit boxes' context menu
};

// Builds new widgets on every call, because they take their texts from the translation installed
// when they are made. They belong to no window, so they show what holds for the whole application.
QtTexts MadeNow() {
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  QLineEdit edit;
  // Qt leaves the menu it creates here to the caller to delete.
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  // Undo, Redo, -, Cut, Copy, Paste: its text, without the shortcut.
  const QList<QAction*> items = menu->actions();
  // "&Paste\tCtrl+V" becomes "&Paste". A menu with fewer than six items gives an empty text, which
  // fails the comparison instead of reading past the list.
  const QString paste = items.size() > 5 ? items[5]->text().section('\t', 0, 0) : QString();
  return {buttons.button(QDialogButtonBox::Cancel)->text(), paste};
}

TEST_F(MenusTest, QtsOwnTextsFollowTheChosenLanguage) {
  CopyDeliveredLanguageFile();
  WriteFile(".ini", "[Main]\nShowHtml=0\nLANG=RUS\n");
  // Taken before the window exists, so these are Qt's texts without a translation and the
  // yardstick for the later checks.
  const QtTexts english = MadeNow();
  ASSERT_EQ(english.cancel, "Cancel");
  ASSERT_EQ(english.paste, "&Paste");

  TMainForm& form = Start();
  QtTexts texts = MadeNow();
  EXPECT_EQ(texts.cancel, QString::fromUtf8("Отмена"));
  EXPECT_EQ(texts.paste, QString::fromUtf8("В&ставить"));

  // Going back to English has to take the Russian texts away again, not just leave them in place.
  Probe(form).LanguageMenu()->actions()[0]->trigger();  // ENG
  texts = MadeNow();
  EXPECT_EQ(texts.cancel, english.cancel);
  EXPECT_EQ(texts.paste, english.paste);

  Probe(form).LanguageMenu()->actions()[1]->trigger();  // RUS again
  EXPECT_EQ(MadeNow().cancel, QString::fromUtf8("Отмена"));
  // The window's translation goes with it.
  form_.reset();
  // With the window gone, new widgets must read as they did before it was made.
  EXPECT_EQ(MadeNow().cancel, english.cancel);
}

// Reads the delivered file directly, without a window. A key added to the program's texts has to
// be added to this list to be checked.
TEST_F(MenusTest, DeliveredLanguageFileHasEveryKeyInBothLanguages) {
  const char* keys[] = {"Exit",
                        "Language",
                        "Scale",
                        "ConnectionError",
                        "About",
                        "CamList",
                        "CamListEdit",
                        "AddCam",
                        "EditCam",
                        "DelCam",
                        "Refresh",
                        "MyWebCam",
                        "SendToTray",
                        "TimesPerSecond",
                        "TimesPerMinute",
                        "Config",
                        "AutostartWithWindows",
                        "ConfigMainSettings",
                        "ConfigBroadcasting",
                        "ConfigBroadcastingEnable",
                        "ConfigHttpImageName",
                        "ConfigHttpPort",
                        "CamURL",
                        "CamName",
                        "CamEdit",
                        "CertificateChanged",
                        "FindCams",
                        "Finder",
                        "FinderSearchAgain",
                        "FinderSearching",
                        "FinderReading",
                        "FinderCamera",
                        "FinderAddressColumn",
                        "FinderAddress",
                        "FinderLookUp",
                        "FinderUser",
                        "FinderPassword",
                        "FinderConnect",
                        "FinderOffers",
                        "FinderLive",
                        "FinderSnapshot",
                        "FinderAdd",
                        "FinderNothingAnswered",
                        "FinderCredentialsRefused",
                        "FinderClockOff",
                        "FinderNotOnvif",
                        "FinderUnreachable"};
  Profile lng(std::filesystem::path(ORVIKA_DATA_DIR) / "orvika.lng");
  EXPECT_EQ(lng.ReadString("MAIN", "LANG", ""), "ENG,RUS");
  for (const char* lang : {"ENG", "RUS"}) {
    for (const char* key : keys) {
      // The default stands in for an absent key, so getting it back means the language lacks that
      // key.
      EXPECT_NE(lng.ReadString(lang, key, "<missing>"), "<missing>") << lang << " " << key;
    }
  }
}

TEST_F(MenusTest, LeadingAmpersandIsNotPartOfTheLanguageName) {
  // Split at the commas, the list gives three entries: "&RUS" loses its leading ampersand, "E&NG"
  // keeps the inner one and " RUS" keeps its blank.
  WriteFile(".lng", "[MAIN]\nLANG=&RUS,E&NG, RUS\n[RUS]\nExit=Quit\n");
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  TMainForm& form = Start();
  const QList<QAction*> items = Probe(form).LanguageMenu()->actions();
  // Stops the test here if the count is off, since the items are indexed below.
  ASSERT_EQ(items.size(), 3);
  items[0]->trigger();
  EXPECT_EQ(form.Lang().CurrentLang(), "RUS");
  EXPECT_EQ(Probe(form).ExitAction()->text(), "Quit");
  items[1]->trigger();
  EXPECT_EQ(form.Lang().CurrentLang(), "E&NG");
  items[2]->trigger();
  // The blank stays in the name; section names are matched without it.
  EXPECT_EQ(form.Lang().CurrentLang(), " RUS");
  EXPECT_EQ(Probe(form).ExitAction()->text(), "Quit");
}

TEST_F(MenusTest, MissingLanguageFileShowsKeysAndOneEmptyLanguage) {
  // No .lng is written, so each text falls back to its key; the number is still worked out, hence
  // "10 TimesPerMinute".
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  TMainForm& form = Start();
  EXPECT_EQ(Captions(Probe(form).LanguageMenu()), QStringList{""});
  EXPECT_EQ(Probe(form).R6000()->text(), "10 TimesPerMinute");
  EXPECT_EQ(Probe(form).CamListMenu()->title(), "CamList");
  // Choosing the one nameless entry must be harmless: the texts stay the keys.
  Probe(form).LanguageMenu()->actions()[0]->trigger();
  EXPECT_EQ(form.Lang().CurrentLang(), "");
  EXPECT_EQ(Probe(form).ConnectionErrorText(), "ConnectionError");
}

TEST_F(MenusTest, RefreshChoiceMarksOnlyItAndRestartsOnlyOnChange) {
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  TMainForm& form = Start();
  Probe(form).R1000()->trigger();
  EXPECT_TRUE(Probe(form).R1000()->isChecked());
  EXPECT_FALSE(Probe(form).R200()->isChecked());
  EXPECT_EQ(Probe(form).Timer()->Interval(), 1000);
  // Choosing it again leaves it marked.
  Probe(form).R1000()->trigger();
  // A checkable action outside an exclusive group toggles when triggered, so a second choice could
  // clear the mark unless it is set again.
  EXPECT_TRUE(Probe(form).R1000()->isChecked());
  EXPECT_EQ(Probe(form).Timer()->Interval(), 1000);
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "IntervalInMs", ""), "1000");
}

// Styles draw an empty box beside every checkable item; only the item that is
// checked may be checkable.
void ExpectOnlyCheckedItemMarkable(QMenu* menu) {
  // Fails for an item that is checkable but unchecked. A menu with nothing marked would pass, so
  // callers first check that the expected item is checked.
  for (QAction* item : menu->actions())
    EXPECT_EQ(item->isCheckable(), item->isChecked()) << item->text().toStdString();
}

TEST_F(MenusTest, OnlyTheCheckedItemCarriesAMark) {
  // The marks first come from the settings, on neither menu's first item, and below from choosing
  // other items.
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=6000\nCURRENT_CAM=1\n");
  WriteFile(".lst",
            "[1]\nURL0=http://a/\nTXT0=A\nURL1=http://b/\nTXT1=B\nURL2=http://c/\nTXT2=C\n");
  TMainForm& form = Start();
  EXPECT_TRUE(Probe(form).R6000()->isChecked());
  EXPECT_TRUE(Probe(form).CamListMenu()->actions()[1]->isChecked());
  ExpectOnlyCheckedItemMarkable(Probe(form).RefreshMenu());
  ExpectOnlyCheckedItemMarkable(Probe(form).CamListMenu());

  Probe(form).R200()->trigger();
  Probe(form).CamListMenu()->actions()[2]->trigger();
  EXPECT_TRUE(Probe(form).R200()->isChecked());
  EXPECT_TRUE(Probe(form).CamListMenu()->actions()[2]->isChecked());
  // The items marked before, R6000 and camera B, must have stopped being checkable as well as
  // checked.
  ExpectOnlyCheckedItemMarkable(Probe(form).RefreshMenu());
  ExpectOnlyCheckedItemMarkable(Probe(form).CamListMenu());
}

TEST_F(MenusTest, CameraNamedDashIsASeparatorWhereverItStands) {
  WriteFile(".ini", "[Main]\nShowHtml=0\nCURRENT_CAM=1\n");
  // At the top, twice in a row in the middle, and at the end.
  WriteFile(".lst",
            "[1]\nURL0=http://a/\nTXT0=-\nURL1=http://b/\nTXT1=B\nURL2=http://c/\nTXT2=-\n"
            "URL3=http://d/\nTXT3=-\nURL4=http://e/\nTXT4=E\nURL5=http://f/\nTXT5=-\n");
  TMainForm& form = Start();
  QMenu* menu = Probe(form).CamListMenu();
  // Shown for real, because the geometry checked below depends on the menu being laid out.
  menu->popup(QPoint(0, 0));
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  const QList<QAction*> items = menu->actions();
  // Separators keep their place among the actions, so an action's index is still its camera's
  // index.
  ASSERT_EQ(items.size(), 6);
  for (int i : {0, 2, 3, 5}) {
    EXPECT_TRUE(items[i]->isSeparator()) << i;
    // A QMenu by default hides separators at its top and end and folds neighbours into one, and a
    // hidden one has an empty rectangle. Here that would affect 0, one of 2 and 3, and 5.
    EXPECT_FALSE(menu->actionGeometry(items[i]).isEmpty()) << "separator " << i << " is hidden";
  }
  menu->hide();
}

}  // namespace
}  // namespace orvika::test
