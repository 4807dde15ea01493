// The autostart entry in a temporary configuration folder.

#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "core/app_files.h"
#include "scoped_env.h"

namespace orvika::test {
namespace {

// Gives each test a randomly named folder under the temporary directory to serve as the
// configuration home, so entries are written and removed there and not in the user's own.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    home_ = std::filesystem::temp_directory_path() / ("orvika-xdg-" + std::to_string(random()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    // Restores the owner's rights first, as remove_all can't empty a folder it may not write to.
    // Errors go to ec and are ignored: a test that made no autostart folder still ends cleanly.
    std::error_code ec;
    std::filesystem::permissions(home_ / "autostart", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(home_, ec);
  }
  // A missing entry reads as an empty string, not as an error.
  std::string Entry() const {
    std::ifstream in(home_ / "autostart" / "orvika.desktop");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path home_;
};

TEST_F(AutostartTest, WriteRemoveAndPresence) {
  Autostart autostart(home_);
  EXPECT_EQ(autostart.EntryPath(), home_ / "autostart" / "orvika.desktop");
  EXPECT_FALSE(autostart.Enabled());
  // The folder is there before any Write, but holds no entry yet.
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "autostart"));  // made, like the Run key
  EXPECT_TRUE(std::filesystem::is_empty(home_ / "autostart"));

  autostart.Write("/opt/orvika/orvika");
  EXPECT_TRUE(autostart.Enabled());
  const std::string entry = Entry();
  // rfind with position 0 matches only at the very start, so the group header must come first. The
  // searches below include the line breaks on both sides, which pins whole lines.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nExec=\"/opt/orvika/orvika\"\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);

  autostart.Write("/usr/bin/orvika");  // replaces the earlier data
  EXPECT_NE(Entry().find("\nExec=\"/usr/bin/orvika\"\n"), std::string::npos);

  autostart.Remove();
  EXPECT_FALSE(autostart.Enabled());
  // Removing a missing entry must not throw.
  autostart.Remove();  // already gone: nothing
  EXPECT_FALSE(autostart.Enabled());
}

// Desktops' settings panels switch an entry off by editing it, not removing
// it; such an entry is off, and turning autostart on writes ours enabled.
TEST_F(AutostartTest, AnEntryADesktopDisabledIsOffUntilTurnedOnAgain) {
  Autostart autostart(home_);
  const std::filesystem::path entry = home_ / "autostart" / "orvika.desktop";
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=orvika\n", true},
      {"[Desktop Entry]\nExec=orvika\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=orvika\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nhidden=true\n", true},  // keys are case-sensitive
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=orvika\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=orvika\n", true},
      {"", true},  // present: the session would try it
  };
  // One Autostart object serves all the cases while the file changes beneath it, so Enabled has to
  // read the file afresh on each call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // On the first pass nothing has made the folder yet, and ofstream doesn't create folders.
    std::filesystem::create_directories(entry.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so Enabled sees the
    // whole text.
    std::ofstream(entry) << c.text;
    EXPECT_EQ(autostart.Enabled(), c.enabled);
  }
  std::ofstream(entry) << "[Desktop Entry]\nExec=orvika\nHidden=true\n";
  // Write must replace the entry, not add to it: a Hidden=true left behind would keep it off.
  autostart.Write("/usr/bin/orvika");
  EXPECT_TRUE(autostart.Enabled());
  EXPECT_NE(Entry().find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  EXPECT_EQ(Entry().find("Hidden"), std::string::npos);
  autostart.Remove();
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutostartTest, EmptyConfigHomeFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards old only tells
  // whether the variable was set at all, which decides between restoring and unsetting it.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  EXPECT_EQ(Autostart().EntryPath(), home_ / "autostart" / "orvika.desktop");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  // Only the tail of the path is checked, because what comes before it depends on the home folder
  // of whoever runs the test.
  EXPECT_NE(Autostart().EntryPath().string().find("/.config/autostart/"), std::string::npos);
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(AutostartHome, WithoutHomeTheEntryIsInTheFolderTheSettingsUse) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  const ScopedEnv home("HOME", std::nullopt);
  // Asked while both variables are unset, so the two paths come from the same fallback. The entry
  // goes beside the settings folder, not inside it: settings in /x/orvika mean
  // /x/autostart/orvika.desktop.
  const std::filesystem::path settings = UserConfigDir();  // the password database's home
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(Autostart().EntryPath(), settings.parent_path() / "autostart" / "orvika.desktop");
}

TEST_F(AutostartTest, UnwritableFolderGivesTheError) {
  Autostart autostart(home_);
  // A plain file where the autostart folder should be: no entry can be made,
  // whoever runs the test.
  std::ofstream(home_ / "autostart") << "not a folder";
  // Caught by hand because the message is checked as well as the type; an exception of another
  // type leaves the test and fails it.
  try {
    autostart.Write("/usr/bin/orvika");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Orvika'");
  }
  // A plain file in the folder's place counts as no entry, and asking doesn't throw.
  EXPECT_FALSE(autostart.Enabled());
}

struct QuoteCase {
  const char* program;
  const char* exec;
};

// Two layers of escaping add up. Quoting puts a backslash before a double quote, backtick, dollar
// sign or backslash, then the rule for string values doubles every backslash: a quote ends up
// behind two, and a single backslash becomes four. A percent sign is doubled because it starts a
// field code. An apostrophe passes unchanged, and the value is quoted even when nothing in it
// needs it.
TEST(DesktopExecValue, QuotesAndEscapesByTheDesktopEntryRules) {
  const QuoteCase cases[] = {
      {"/usr/bin/orvika", R"("/usr/bin/orvika")"},
      {"/home/a b/My Apps/orvika", R"("/home/a b/My Apps/orvika")"},
      {R"(/x/say "hi"/orvika)", R"("/x/say \\"hi\\"/orvika")"},
      {"/x/$HOME/`id`/orvika", R"("/x/\\$HOME/\\`id\\`/orvika")"},
      {R"(/x/back\slash/orvika)", R"("/x/back\\\\slash/orvika")"},
      {"/x/100%/orvika", R"("/x/100%%/orvika")"},
      {"/x/it's/orvika", R"("/x/it's/orvika")"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(DesktopExecValue(c.program), c.exec) << c.program;
  }
}

}  // namespace
}  // namespace orvika::test
