// Reading values, integers and booleans from INI files on disk.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/profile.h"
#include "temp_dir.h"

namespace orvika {
namespace {

using test::TempDir;
using test::WriteFile;

// Pins down how Profile turns the raw bytes of an INI file into strings, integers and booleans.
// The table-driven tests overwrite one temporary file per row, read it through a new Profile and
// compare the result, with SCOPED_TRACE naming the failing row. The string rules come first
// because the numeric tests rest on them: blanks and quotes are gone before a number is parsed,
// and a boolean is judged as an integer. A missing file, section or key is no error but gives the
// caller's default.
struct StringCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  std::string expected;  // "<def>" when the default must come back
};

// Blanks outside the quotes go first, then one matching pair of quotes, so blanks inside the
// quotes survive. Only one pair goes: ""x"" reads as "x" with its quotes. A lookup stops at the
// first section of that name, so b in a repeated [m] stays unseen and gives the default.
TEST(ProfileRead, StringRules) {
  const StringCase cases[] = {
      {"plain", "[Main]\nKey=value\n", "Main", "Key", "value"},
      {"names ignore case", "[mAiN]\nkEy=v\n", "MAIN", "key", "v"},
      {"names trimmed", "  [ Main ]  \n  Key\t =  v\n", "Main", "Key", "v"},
      {"blanks and tabs trimmed", "[M]\nk= \t v w \t \n", "M", "k", "v w"},
      {"double quotes removed", "[M]\nk=  \"  a b  \"  \n", "M", "k", "  a b  "},
      {"single quotes removed", "[M]\nk='x'\n", "M", "k", "x"},
      {"mismatched quotes kept", "[M]\nk=\"x'\n", "M", "k", "\"x'"},
      {"lone quote kept", "[M]\nk=\"\n", "M", "k", "\""},
      {"empty quotes", "[M]\nk=\"\"\n", "M", "k", ""},
      {"one pair only", "[M]\nk=\"\"x\"\"\n", "M", "k", "\"x\""},
      {"inner quotes kept", "[M]\nk=a\"b\"\n", "M", "k", "a\"b\""},
      {"split at first =", "[M]\nk=a=b\n", "M", "k", "a=b"},
      {"present but empty", "[M]\nk=\n", "M", "k", ""},
      {"missing key", "[M]\nother=1\n", "M", "k", "<def>"},
      {"missing section", "[M]\nk=1\n", "N", "k", "<def>"},
      {"key of another section", "[N]\nk=1\n[M]\nj=2\n", "M", "k", "<def>"},
      {"first section wins", "[M]\na=1\n[m]\na=2\n", "M", "a", "1"},
      {"repeated section ignored", "[M]\na=1\n[m]\nb=3\n", "M", "b", "<def>"},
      {"first key wins", "[M]\na=1\nA=2\n", "M", "a", "1"},
      {"comment ignored", "[M]\n;a=1\na=2", "M", "a", "2"},
      {"line without = ignored", "[M]\nnoise\na=1\n", "M", "a", "1"},
      {"key before any section", "a=1\n[M]\nb=2\n", "M", "a", "<def>"},
      {"CRLF", "[M]\r\na=1\r\nb=2\r\n", "M", "a", "1"},
      {"CRLF last line unterminated", "[M]\r\na=1\r\nb=2", "M", "b", "2"},
      {"lone CR at end", "[M]\na=1\r", "M", "a", "1"},
      {"byte order mark", "\xEF\xBB\xBF[M]\na=1\n", "M", "a", "1"},
      {"UTF-8 text", "[M]\nk= \xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0 \n", "M", "k",
       "\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0"},
  };
  TempDir dir;
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t.ini", c.file);
    const Profile ini(dir / "t.ini");  // a fresh object: no cache between cases
    // The marker default tells a missing key from an empty one: "k=" must give an empty string,
    // not <def>.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected);
  }
}

// The defaults 7 and true differ from zero and false, so a missing value wrongly read as 0 would
// show.
TEST(ProfileRead, MissingFileGivesDefaults) {
  TempDir dir;
  const Profile ini(dir / "absent.ini");
  EXPECT_EQ(ini.ReadString("Main", "k", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("Main", "k", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Main", "k", true));
  const Profile folder(dir.path());  // a folder, not a file
  EXPECT_EQ(folder.ReadString("Main", "k", "d"), "d");
}

// Results follow the order of the request, not of the file. URL0 is asked for twice and answered
// twice, and URL1 gives the default because it exists only in section 2.
TEST(ProfileRead, ManyKeysComeBackInTheirOrderWithDefaultsForTheMissing) {
  TempDir dir;
  WriteFile(dir / "t.ini", "[1]\nURL0=a\nTXT0=\"x\"\nurl2= c \n[2]\nURL1=other\n");
  const Profile ini(dir / "t.ini");
  EXPECT_EQ(ini.ReadStrings("1", {"URL0", "TXT0", "URL1", "TXT1", "URL2", "URL0"}, "d"),
            (std::vector<std::string>{"a", "x", "d", "d", "c", "a"}));
  EXPECT_TRUE(ini.ReadStrings("1", {}, "d").empty());
  // Even without a file there is one default per key, so callers can match results to keys by
  // position.
  EXPECT_EQ(Profile(dir / "absent.ini").ReadStrings("1", {"URL0", "TXT0"}, "d"),
            (std::vector<std::string>{"d", "d"}));
}

// The limit counts characters, not bytes: 2047 two-byte characters are kept as 4094 bytes.
TEST(ProfileRead, ValuesCutTo2047CharactersWithoutSplittingOne) {
  // One short of the limit, so exactly one more character fits, whatever its byte length. With the
  // 4-byte one the result is 2050 bytes long.
  const std::string a2046(2046, 'a');
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  std::string many_e;
  for (int i = 0; i < 3000; ++i)
    many_e += e_acute;
  std::string expected_e;
  for (int i = 0; i < 2047; ++i)
    expected_e += e_acute;

  struct Case {
    const char* what;
    std::string value;
    std::string expected;
  } cases[] = {
      {"ASCII", std::string(3000, 'x'), std::string(2047, 'x')},
      {"exactly 2047 kept", std::string(2047, 'x'), std::string(2047, 'x')},
      {"two-byte characters", many_e, expected_e},
      {"last kept char is 4 bytes", a2046 + smile + "bc", a2046 + smile},
      {"first cut char is 3 bytes", a2046 + "b" + euro, a2046 + "b"},
      {"quotes removed before the cut", "\"" + a2046 + euro + "zz\"", a2046 + euro},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t.ini", "[M]\nk=" + c.value + "\n");
    EXPECT_EQ(Profile(dir / "t.ini").ReadString("M", "k", ""), c.expected);
  }
}

// Decimals must fit a signed 32-bit integer. Hex is taken as a 32-bit pattern, so 0xFFFFFFFF is
// -1. Leading zeros do not count, but 0x100000000 needs a 33rd bit and gives the default. The
// whole text must be a number: 12abc is not 12.
TEST(ProfileRead, IntegerRules) {
  // No valid row yields this number, so a rejected text cannot pass for a parsed one.
  constexpr int32_t kDef = -77;
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"00012", 12},
      {" 12 ", 12},
      {"\"5\"", 5},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", kDef},
      {"-2147483649", kDef},
      {"99999999999999999999", kDef},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0x7fffffff", INT32_MAX},
      {"0x80000000", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"0x00000000001", 1},
      {"0x100000000", kDef},
      {"0x", kDef},
      {"0xG", kDef},
      {"0x1 ", 1},
      {"-0x1", kDef},
      {"", kDef},
      {"-", kDef},
      {"abc", kDef},
      {"12abc", kDef},
      {"1 2", kDef},
      {"1.5", kDef},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value '") + c.text + "'");
    WriteFile(dir / "t.ini", std::string("[M]\nk=") + c.text + "\n");
    EXPECT_EQ(Profile(dir / "t.ini").ReadInteger("M", "k", kDef), c.expected);
  }
}

// Each text is read with both defaults, since one read cannot tell a parsed 0 from a rejected
// word: "0" gives false twice, "yes" gives back whichever default was passed.
TEST(ProfileRead, BoolIsNonZeroInteger) {
  const struct {
    const char* text;
    bool if_def_false;
    bool if_def_true;
  } cases[] = {
      {"1", true, true},     {"0", false, false},  {"2", true, true},     {"-1", true, true},
      {"0x0", false, false}, {"yes", false, true}, {"true", false, true}, {"", false, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value '") + c.text + "'");
    WriteFile(dir / "t.ini", std::string("[M]\nk=") + c.text + "\n");
    const Profile ini(dir / "t.ini");
    EXPECT_EQ(ini.ReadBool("M", "k", false), c.if_def_false);
    EXPECT_EQ(ini.ReadBool("M", "k", true), c.if_def_true);
  }
}

}  // namespace
}  // namespace orvika
