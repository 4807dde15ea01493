#pragma once
// Qt's own texts (standard buttons, the edit boxes' context menus) in the
// language chosen for the program, from the translations Qt is installed with.

#include <QString>
#include <memory>
#include <string>

class QTranslator;

namespace orvika {

class QtTranslation {
 public:
  QtTranslation();
  ~QtTranslation();
  QtTranslation(const QtTranslation&) = delete;
  QtTranslation& operator=(const QtTranslation&) = delete;

  // Installs Qt's translation for the language of the language file named
  // lang, in place of the one before; Qt's English texts stay for English
  // and for a language Qt has no translation of.
  void Use(const std::string& lang);
  // The locale whose translation is installed; empty for none.
  const QString& Locale() const { return locale_; }

 private:
  std::unique_ptr<QTranslator> translator_;
  QString locale_;
};

}  // namespace orvika
