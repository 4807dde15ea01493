#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "core/lang_locale.h"

namespace orvika {

QtTranslation::QtTranslation() = default;

// The translator leaves the application's list when it is destroyed.
QtTranslation::~QtTranslation() = default;

void QtTranslation::Use(const std::string& lang) {
  QString locale = QString::fromStdString(LocaleForLang(lang));
  if (locale == QLatin1String("en"))
    locale.clear();  // Qt's texts are English already
  if (locale == locale_)
    return;
  translator_.reset();
  locale_.clear();
  if (locale.isEmpty())
    return;
  auto translator = std::make_unique<QTranslator>();
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QLatin1String("qtbase_") + locale, folder)) {
    qWarning("Qt's own texts stay English: no qtbase_%s in %s", qPrintable(locale),
             qPrintable(folder));
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  locale_ = locale;
}

}  // namespace orvika
