// Text lookup in the language file, the string splitter, and the names of
// the files beside the executable.

#include "core/lang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_files.h"
#include "core/lang_locale.h"
#include "temp_dir.h"

namespace orvika {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks the steps from a list of language codes to displayed text: splitting a string into
// pieces, looking up a text in the current language's section, mapping a language code to a locale
// name and deriving a companion file's name from the executable's. The splitter keeps empty pieces
// and blanks, so "A,B,,C," gives five pieces and an empty text gives one. The lookups have soft
// failures: an unknown key comes back as itself and an unknown code as an empty locale.
TEST(SplitString, Pieces) {
  const struct {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  } cases[] = {
      {"A,B,,C,", ",", {"A", "B", "", "C", ""}},
      {",", ",", {"", ""}},
      {"ENG, RUS", ",", {"ENG", " RUS"}},
      {"x::y", "::", {"x", "y"}},
      {"x:::y", "::", {"x", ":y"}},
      {"xy", "::", {"xy"}},
      {"", ",", {""}},
      {"a,b", "", {"a,b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' at '" + c.delimiter + "'");
    // Starts with a stale entry, because SplitString must replace the contents of the list and not
    // append to them.
    std::vector<std::string> list = {"left over"};
    // Matches are taken from the left without overlap, so "x:::y" at "::" gives "x" and ":y". An
    // empty delimiter leaves the text whole.
    SplitString(c.text, c.delimiter, list);
    EXPECT_EQ(list, c.pieces);
  }
}

// Members are destroyed in reverse order, so lang_ goes before the folder that holds its file.
class LangStrTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Language lang_;
};

TEST_F(LangStrTest, TextOrTheKeyItself) {
  lang_.SetCurrentLang("ENG");
  EXPECT_EQ(lang_.LangStr("Exit"), "Exit");  // no language file opened

  lang_.OpenLangFile(dir_ / "absent.lng");
  EXPECT_EQ(lang_.LangStr("Exit"), "Exit");

  WriteFile(dir_ / "orvika.lng",
            "[MAIN]\nLANG=ENG,RUS\n"
            "[eng]\nexit=Exit now\nAbout=\"  About  \"\nEmpty=\n"
            "[RUS]\nExit=\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4\n");
  // Opening another file replaces the absent one. The language chosen before stays independent of
  // the file.
  lang_.OpenLangFile(dir_ / "orvika.lng");
  const struct {
    const char* lang;
    const char* key;
    std::string text;
  } cases[] = {
      {"ENG", "Exit", "Exit now"},    // names ignore case
      {"ENG", "About", "  About  "},  // quotes removed, inner blanks kept
      {"ENG", "Empty", ""},           // present but empty is not missing
      {"ENG", "Scale", "Scale"},      // missing key
      {"RUS", "Exit", "\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4"},
      {"DEU", "Exit", "Exit"},  // listed nowhere: no section
      {"", "Exit", "Exit"},     // empty language after choosing an empty item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + "/" + c.key);
    // Switching the language takes effect on the next lookup, without opening the file again.
    lang_.SetCurrentLang(c.lang);
    EXPECT_EQ(lang_.LangStr(c.key), c.text);
  }
}

// The whole text must be a code: " RUS" and "ENGL" are refused rather than trimmed or cut. Two
// spellings may share a locale, as DEU and GER do, and PTB and CHT carry a region.
TEST(LocaleForLang, ThreeAndTwoLetterCodesInAnyCase) {
  const struct {
    const char* lang;
    const char* locale;
  } cases[] = {
      {"ENG", "en"},
      {"RUS", "ru"},
      {"rus", "ru"},
      {"Rus", "ru"},
      {"DEU", "de"},
      {"GER", "de"},
      {"FRA", "fr"},
      {"FRE", "fr"},
      {"UKR", "uk"},
      {"PTB", "pt_BR"},
      {"CHT", "zh_TW"},
      {"ru", "ru"},
      {"DE", "de"},
      {"Uk", "uk"},
      // Not a code: Qt's texts stay English.
      {"", ""},
      {"XYZ", ""},
      {"ENGL", ""},
      {"E", ""},
      {" RUS", ""},
      {"E&NG", ""},
      {"R1", ""},
      {"\xD0\xA0\xD0\xA3\xD0\xA1", ""},  // "РУС"
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocaleForLang(c.lang), c.locale) << '"' << c.lang << '"';
}

// Only the last suffix of the file name is replaced, so viewer.1.2 becomes viewer.1.lst. A dot in
// a folder name does not count.
TEST(SiblingFile, ReplacesOrAppendsTheSuffix) {
  const struct {
    const char* exe;
    const char* ext;
    const char* file;
  } cases[] = {
      {"orvika", ".ini", "orvika.ini"},
      {"/usr/bin/orvika", ".lng", "/usr/bin/orvika.lng"},
      {"/a/b.c/orvika", ".ini", "/a/b.c/orvika.ini"},
      {"/x/viewer.exe", ".ini", "/x/viewer.ini"},
      {"/x/viewer.1.2", ".lst", "/x/viewer.1.lst"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SiblingFile(c.exe, c.ext), std::filesystem::path(c.file)) << c.exe;
  }
}

}  // namespace
}  // namespace orvika
