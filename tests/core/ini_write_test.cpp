// Writing and deleting keys: the bytes that change, the bytes that must not,
// and what a failing write leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/profile.h"
#include "temp_dir.h"

namespace orvika {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A hand-edited file: byte order mark, CRLF, comments, odd spacing, unknown
// keys, a blank line between sections and a repeated section.
const std::string kFixture =
    "\xEF\xBB\xBF; settings\r\n"
    "[Main]\r\n"
    "  Width = 320 \r\n"
    "Other=keep ; not a comment\r\n"
    "noise line\r\n"
    "\r\n"
    "[Extra]\r\n"
    "unknown=1\r\n"
    "[main]\r\n"
    "Height=99\r\n";

// Changes the first occurrence only, in a copy, so kFixture stays intact. If the text is not
// found, the expectation records it and replace() then throws std::out_of_range, which ends the
// test instead of comparing against a wrong expectation.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Both before and after hold the complete file, with byte order mark and line endings, so a change
// anywhere outside the edited line fails the row.
struct EditCase {
  const char* what;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// A replacement keeps the line up to and including "=" and its line ending: "  Width = 320 "
// becomes "  Width =640". Writing Height to Main adds a line although the later [main] has that
// key, because only the first section of a name counts. The new line goes after the last key line,
// ahead of "noise line", which has no "=".
TEST(ProfileWrite, EditsKeepEveryOtherByte) {
  const EditCase cases[] = {
      {"replace in place keeps the key's spelling and the line ending", kFixture, "MAIN", "width",
       "640", Replaced(kFixture, "  Width = 320 \r\n", "  Width =640\r\n")},
      {"new key goes right after the section's last key line", kFixture, "Main", "Height", "240",
       Replaced(kFixture, "comment\r\n", "comment\r\nHeight=240\r\n")},
      {"everything after = is the value", kFixture, "Main", "Other", "x",
       Replaced(kFixture, "Other=keep ; not a comment", "Other=x")},
      {"new section at the end, CRLF style", kFixture, "New", "k", "v",
       kFixture + "[New]\r\nk=v\r\n"},
      {"value is written raw", kFixture, "Extra", "unknown", "  spaced  ",
       Replaced(kFixture, "unknown=1", "unknown=  spaced  ")},
      {"CR and LF in a value become spaces", "[A]\nx=1\n", "A", "x", "a\r\nb\n[Evil]",
       "[A]\nx=a  b [Evil]\n"},
      {"LF style; key after an unterminated last line", "[A]\nx=1", "A", "y", "2",
       "[A]\nx=1\ny=2\n"},
      {"section after an unterminated last line", "[A]\nx=1", "B", "k", "v",
       "[A]\nx=1\n[B]\nk=v\n"},
      {"replace on an unterminated last line", "[A]\nx=1", "A", "x", "22", "[A]\nx=22"},
      {"lone CR at the end completed to CRLF", "[A]\nx=1\r", "A", "y", "2", "[A]\nx=1\r\ny=2\n"},
      {"section without keys: right after its header", "[A]\n; about A\n\n[B]\nz=1\n", "A", "k",
       "v", "[A]\nk=v\n; about A\n\n[B]\nz=1\n"},
      {"first of two equal keys", "[A]\nx=1\nX=2\n", "A", "x", "9", "[A]\nx=9\nX=2\n"},
      {"empty file", "", "S", "k", "v", "[S]\nk=v\n"},
      {"byte order mark only", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\nk=v\n"},
      {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
  };
  TempDir dir;
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t.ini", c.before);
    Profile ini(dir / "t.ini");
    ini.WriteString(c.section, c.key, c.value);
    // Compares raw bytes rather than reading through Profile, whose trimming would hide changed
    // blanks and line endings.
    EXPECT_EQ(ReadFile(dir / "t.ini"), c.after);
  }
}

// Writing is raw and reading trims, so a round trip is not exact: "  Door  " is stored with its
// blanks but comes back as "Door".
TEST(ProfileWrite, ValuesComeBackByTheReadRules) {
  TempDir dir;
  Profile ini(dir / "new.ini");  // does not exist yet
  ini.WriteString("Main", "Name", "  Door  ");
  ini.WriteInteger("Main", "Left", -5);
  ini.WriteInteger("Main", "Min", INT32_MIN);
  ini.WriteBool("Main", "On", true);
  ini.WriteBool("Main", "Off", false);
  ini.WriteString("Main", "Empty", "");
  // Each line break turns into a blank, so the text stays on one line and cannot open a section of
  // its own.
  ini.WriteString("Main", "Injected", "1\n[Evil]\nk=2");
  EXPECT_EQ(ReadFile(dir / "new.ini"),
            "[Main]\nName=  Door  \nLeft=-5\nMin=-2147483648\nOn=1\nOff=0\nEmpty=\n"
            "Injected=1 [Evil] k=2\n");
  EXPECT_EQ(ini.ReadString("main", "name", ""), "Door");
  EXPECT_EQ(ini.ReadInteger("Main", "Left", 0), -5);
  EXPECT_EQ(ini.ReadInteger("Main", "Min", 0), INT32_MIN);
  EXPECT_TRUE(ini.ReadBool("Main", "On", false));
  EXPECT_FALSE(ini.ReadBool("Main", "Off", true));
  EXPECT_EQ(ini.ReadString("Main", "Empty", "def"), "");
  // Getting the default back shows that the bracketed text in Injected was not read as a section
  // header.
  EXPECT_EQ(ini.ReadString("Evil", "k", "none"), "none");
}

// An edit puts a new file in the old one's place, so the mode has to be carried over and a link
// has to be followed to its target explicitly.
TEST(ProfileWrite, KeepsPermissionBitsAndSymlinks) {
  TempDir dir;
  WriteFile(dir / "t.ini", "[A]\nx=1\n");
  ASSERT_EQ(::chmod((dir / "t.ini").c_str(), 0640), 0);
  Profile(dir / "t.ini").WriteString("A", "x", "2");
  struct stat st;
  ASSERT_EQ(::stat((dir / "t.ini").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and keeps the permission, set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file gets what open() would give it.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  Profile(dir / "fresh.ini").WriteString("A", "x", "1");
  ASSERT_EQ(::stat((dir / "fresh.ini").c_str(), &st), 0);
  // With a umask of 022 this expects 0644. The umask can only be read by setting it, hence the
  // pair of calls above.
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // Writing through a link changes its target and keeps the link.
  fs::create_directory(dir / "real");
  WriteFile(dir / "real" / "t.ini", "[A]\nx=1\n");
  fs::create_symlink(dir / "real" / "t.ini", dir / "link.ini");
  // A rename onto the link's own path would replace the link with a plain file and leave the
  // target at x=1.
  Profile(dir / "link.ini").WriteString("A", "x", "3");
  EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
  EXPECT_EQ(ReadFile(dir / "real" / "t.ini"), "[A]\nx=3\n");
}

// The line goes together with its line ending, while the line before keeps its own. Only the first
// match is removed, so after deleting x from "x=1, x=2" a read finds 2 instead of the default.
TEST(ProfileDelete, RemovesTheWholeLineOnly) {
  const struct {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  } cases[] = {
      {"key in the middle", kFixture, "main", "OTHER",
       Replaced(kFixture, "Other=keep ; not a comment\r\n", "")},
      {"unterminated last line", "[A]\nx=1\ny=2", "A", "y", "[A]\nx=1\n"},
      {"first of two equal keys", "[A]\nx=1\nx=2\n", "A", "X", "[A]\nx=2\n"},
      {"only the first section is searched", "[A]\nx=1\n[B]\n[a]\ny=2\n", "A", "y",
       "[A]\nx=1\n[B]\n[a]\ny=2\n"},
      {"first line after a byte order mark", "\xEF\xBB\xBFx=0\n[A]\nx=1\n", "A", "x",
       "\xEF\xBB\xBFx=0\n[A]\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t.ini", c.before);
    Profile(dir / "t.ini").DeleteKey(c.section, c.key);
    EXPECT_EQ(ReadFile(dir / "t.ini"), c.after);
  }
}

// Comparing contents alone would miss a rewrite with identical bytes, so the inode number is
// compared as well.
TEST(ProfileDelete, MissingKeyOrFileWritesNothing) {
  TempDir dir;
  WriteFile(dir / "t.ini", kFixture);
  struct stat before;
  ASSERT_EQ(::stat((dir / "t.ini").c_str(), &before), 0);
  Profile ini(dir / "t.ini");
  ini.DeleteKey("Main", "Absent");
  ini.DeleteKey("Absent", "Width");
  ini.DeleteKey("Extra", "Height");  // only the repeated [main] has it
  struct stat after;
  ASSERT_EQ(::stat((dir / "t.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a write would have renamed a new file in
  EXPECT_EQ(ReadFile(dir / "t.ini"), kFixture);

  // Deleting must not create the file as a side effect, as WriteString does for a new name.
  Profile(dir / "absent.ini").DeleteKey("Main", "Width");
  EXPECT_FALSE(fs::exists(dir / "absent.ini"));
  // A path that cannot be written is no error either.
  Profile(dir.path()).DeleteKey("Main", "Width");
  // These calls pass by not throwing. DeleteKey swallows the failure that WriteString reports as
  // ProfileWriteError.
  Profile(dir / "no" / "such.ini").DeleteKey("Main", "Width");
}

// Collects the full path of each entry below the folder. The set makes two listings comparable, as
// directory iteration has no fixed order.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().string());
  }
  return names;
}

// Tries paths that fail for different reasons and expects the same exception type and message form
// from each. The folder tree and the file contents are then checked for traces of the attempts.
TEST(ProfileWrite, FailureNamesTheFullPathAndChangesNothing) {
  TempDir dir;
  fs::create_directory(dir / "folder.ini");
  WriteFile(dir / "folder.ini" / "inside", "x");
  WriteFile(dir / "plain", "not a folder");
  WriteFile(dir / "t.ini", kFixture);

  struct Case {
    const char* what;
    fs::path path;
  };
  std::vector<Case> cases = {
      {"folder does not exist", dir / "missing" / "t.ini"},
      {"path is a folder", dir / "folder.ini"},
      {"parent is a file", dir / "plain" / "t.ini"},
  };
  // A read-only file stays as it is, for root too.
  WriteFile(dir / "locked.ini", kFixture);
  // By default this call replaces the whole mode, leaving 0440. Renaming over a file needs write
  // permission on its folder, not on the file, so the writer has to look at the file's own bits to
  // refuse.
  fs::permissions(dir / "locked.ini", fs::perms::owner_read | fs::perms::group_read);
  cases.push_back({"read-only file", dir / "locked.ini"});
  if (::geteuid() != 0) {  // root ignores permission bits
    fs::create_directory(dir / "ro");
    WriteFile(dir / "ro" / "t.ini", kFixture);
    // Read and execute still let Listing walk the folder, but without the write bit no file can be
    // created or renamed in it.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"read-only folder", dir / "ro" / "t.ini"});
  }

  // Taken after all the setup and before the first write, so any difference later comes from the
  // failed writes.
  const std::set<std::string> before = Listing(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile ini(c.path);
    try {
      ini.WriteString("Main", "Width", "1");
      // Reached only if nothing was thrown. It does not end the test, so the remaining paths are
      // still tried.
      ADD_FAILURE() << "no error";
    } catch (const ProfileWriteError& e) {
      EXPECT_STREQ(e.what(), ("Unable to write to " + c.path.string()).c_str());
    }
    // The typed writers must fail with the same exception, so that a caller needs only one
    // handler.
    EXPECT_THROW(ini.WriteInteger("Main", "Width", 1), ProfileWriteError);
    EXPECT_THROW(ini.WriteBool("Main", "Width", true), ProfileWriteError);
  }
  EXPECT_EQ(Listing(dir.path()), before);  // no temporary file left anywhere
  EXPECT_EQ(ReadFile(dir / "folder.ini" / "inside"), "x");
  EXPECT_EQ(ReadFile(dir / "plain"), "not a folder");
  EXPECT_EQ(ReadFile(dir / "locked.ini"), kFixture);
  // Deleting a key is no error, and leaves the locked file alone too.
  Profile(dir / "locked.ini").DeleteKey("Main", "Width");
  EXPECT_EQ(ReadFile(dir / "locked.ini"), kFixture);
}

// The path is made absolute when the object is built, so a later change of the working directory
// cannot redirect the write.
TEST(ProfileWrite, ErrorNamesTheAbsolutePathOfARelativeName) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  Profile ini("sub/../missing/t.ini");
  // The working directory belongs to the whole process, so it is also put back for the tests that
  // follow.
  fs::current_path(old_cwd);  // the object keeps the folder it was made in
  try {
    ini.WriteString("Main", "k", "v");
    ADD_FAILURE() << "no error";
  } catch (const ProfileWriteError& e) {
    // The folder "sub" does not exist, so "sub/.." has to be folded as text. The message shows the
    // folded path, while FileName() below still returns the name as it was given.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + (dir / "missing" / "t.ini").string());
  }
  EXPECT_EQ(ini.FileName(), fs::path("sub/../missing/t.ini"));
}

}  // namespace
}  // namespace orvika
