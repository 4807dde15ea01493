// The main window's menus: languages, refresh rates and the camera list.

#include <QAction>
#include <QMenu>

#include "ui/error_box.h"
#include "ui/interval_timer.h"
#include "ui/main_form.h"
#include "ui/menu_marks.h"

namespace orvika {

// Runs again after each language change, since the items keep the text they were last given.
void TMainForm::Localize() {
  const auto Text = [this](std::string_view key) {
    return QString::fromStdString(Lang().LangStr(key));
  };
  ExitAction->setText(Text("Exit"));
  LanguageMenu->setTitle(Text("Language"));
  ScaleAction->setTitle(Text("Scale"));
  // ShowError copies this text, so an error already on display keeps its old language until it is
  // shown anew.
  FConnectionErrorText = Text("ConnectionError");
  AboutAction->setText(Text("About"));
  CamListMenu->setTitle(Text("CamList"));
  CamListEdit->setTitle(Text("CamListEdit"));
  AddCamAction->setText(Text("AddCam"));
  EditCamAction->setText(Text("EditCam"));
  DelCamAction->setText(Text("DelCam"));
  FindCamsAction->setText(Text("FindCams"));
  RefreshMenu->setTitle(Text("Refresh"));
  MyWebCamMenu->setTitle(Text("MyWebCam"));
  SendToTrayAction->setText(Text("SendToTray"));
  // The file holds only the unit phrase; the count is fixed per item.
  R200->setText("5 " + Text("TimesPerSecond"));
  R1000->setText("1 " + Text("TimesPerSecond"));
  R6000->setText("10 " + Text("TimesPerMinute"));
  R12000->setText("5 " + Text("TimesPerMinute"));
  ConfigAction->setText(Text("Config"));
  qt_translation_.Use(Lang().CurrentLang());
}

void TMainForm::LanguageMenuFill() {
  // Entries are appended without clearing the menu, so a second call would list each language
  // twice.
  for (const std::string& name : Lang().Languages()) {
    QAction* item = LanguageMenu->addAction(QString::fromStdString(name));
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { LanguageMenuClick(item); }); });
  }
}

void TMainForm::LanguageMenuClick(QAction* item) {
  QString name = item->text();
  // A leading "&" only marks the access key; it is not part of the name.
  if (name.startsWith('&'))
    name.remove(0, 1);
  // The language must change before Localize, which reads its texts from the one in force.
  session_->Lang().SetCurrentLang(name.toStdString());
  Localize();
}

void TMainForm::RefreshMenuClick(QAction* item) {
  for (QAction* other : RefreshMenu->actions())
    SetMark(other, false);
  // Clicking an item that is already checkable toggles its mark off before this handler runs, so
  // the mark is set again here.
  SetMark(item, true);
  Timer->SetInterval(item->data().toInt());
}

void TMainForm::CamListMenuFill() {
  // Clearing deletes the old items, which the menu owns, so no pointer to one may be kept across a
  // refill.
  CamListMenu->clear();
  const int32_t current = GetCurrentCam();
  const std::vector<std::string>& names = session_->Cams().CamNames();
  for (size_t i = 0; i < names.size(); ++i) {
    auto* item = new QAction(QString::fromStdString(names[i]), CamListMenu);
    // A separator still uses up its index: with names "A", "-", "B", the item for "B" carries 2,
    // its place in the session's list.
    item->setSeparator(names[i] == "-");
    item->setData(static_cast<int>(i));
    // With a local device showing, current is negative (device 0 gives -1), so no camera is
    // marked.
    SetMark(item, static_cast<int32_t>(i) == current);
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { CamListMenuClick(item); }); });
    CamListMenu->addAction(item);
  }
}

void TMainForm::CamListMenuClick(QAction* item) {
  // The index is never negative, so this selects a remote camera; local devices are passed as ~n.
  SelectCam(item->data().toInt());
}

}  // namespace orvika
