// Loading and saving the camera list file: slot gaps, odd keys, and the
// limits of 1001 slots read and 101 slots written.

#include "core/cam_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "core/profile.h"
#include "temp_dir.h"

namespace orvika {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Cameras = std::vector<std::pair<std::string, std::string>>;  // URL, name

class CamListTest : public ::testing::Test {
 protected:
  void SetUp() override { SetList({}); }
  void TearDown() override { SetList({}); }

  void SetList(const Cameras& cams) {
    list_ = CamList();
    for (const auto& [url, name] : cams)
      list_.Add(url, name);
  }
  void LoadCamList(const std::filesystem::path& file) { list_.Load(file); }
  void SaveCamList(const std::filesystem::path& file) const { list_.Save(file); }

  Cameras List() const {
    const std::vector<std::string>& urls = list_.CamURLs();
    const std::vector<std::string>& names = list_.CamNames();
    EXPECT_EQ(urls.size(), names.size());
    Cameras cams;
    for (size_t i = 0; i < urls.size() && i < names.size(); ++i) {
      cams.emplace_back(urls[i], names[i]);
    }
    return cams;
  }

  TempDir dir_;
  const std::filesystem::path file_ = dir_ / "orvika.lst";
  CamList list_;
};

TEST_F(CamListTest, NoFileGivesAnEmptyListAndAnEmptySaveWritesNothing) {
  SetList({{"http://stale", "Stale"}});
  LoadCamList(file_);
  EXPECT_TRUE(List().empty());
  SaveCamList(file_);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(CamListTest, GapsCloseUpAndSaveRenumbers) {
  WriteFile(file_,
            "[1]\nURL0=http://door\nTXT0=Door\nURL2=http://yard\nTXT2=Yard\n"
            "URL5=http://gate\nTXT5=Gate\n");
  LoadCamList(file_);
  const Cameras expected = {
      {"http://door", "Door"}, {"http://yard", "Yard"}, {"http://gate", "Gate"}};
  EXPECT_EQ(List(), expected);

  SaveCamList(file_);
  EXPECT_EQ(ReadFile(file_),
            "[1]\nURL0=http://door\nTXT0=Door\nURL2=http://gate\nTXT2=Gate\n"
            "URL1=http://yard\nTXT1=Yard\n");
  LoadCamList(file_);
  EXPECT_EQ(List(), expected);
}

TEST_F(CamListTest, OddSlotsAndKeys) {
  WriteFile(file_,
            "; cameras\n"
            "[1]\n"
            "TXT3=Lost\n"
            "URL4=http://four\n"
            "url7=http://seven\n"
            "Txt7=Seven\n"
            "URL8=  http://eight  \n"
            "TXT8=  \"Eight\"  \n"
            "URL9=http://four\n"
            "TXT9=Twin\n"
            "URL01=http://leading-zero\n"
            "URL10=   \n"
            "TXT10=Blank\n"
            "URL1001=http://beyond\n"
            "[2]\n"
            "URL11=http://other-section\n");
  LoadCamList(file_);
  const Cameras expected = {{"http://four", ""},
                            {"http://seven", "Seven"},
                            {"http://eight", "Eight"},
                            {"http://four", "Twin"}};
  EXPECT_EQ(List(), expected);

  SaveCamList(file_);
  const Profile lst(file_);
  EXPECT_EQ(lst.ReadString("1", "TXT0", "<none>"), "");  // an empty name is written
  EXPECT_EQ(lst.ReadString("1", "TXT3", ""), "Twin");    // the lost name is overwritten
  for (const char* key : {"URL4", "TXT4", "URL7", "TXT7", "URL10", "TXT10"}) {
    EXPECT_EQ(lst.ReadString("1", key, "<none>"), "<none>") << key;
  }
  EXPECT_EQ(lst.ReadString("1", "URL01", ""), "http://leading-zero");
  EXPECT_EQ(lst.ReadString("1", "URL1001", ""), "http://beyond");
  EXPECT_EQ(lst.ReadString("2", "URL11", ""), "http://other-section");
  EXPECT_EQ(ReadFile(file_).rfind("; cameras\n[1]\n", 0), 0u);
  LoadCamList(file_);
  EXPECT_EQ(List(), expected);
}

TEST_F(CamListTest, BlanksAndQuotesDoNotSurviveASave) {
  SetList({{"   ", "Blank"}, {"http://a", "  Door  "}, {"http://b", "\"Yard\""}});
  SaveCamList(file_);
  EXPECT_NE(ReadFile(file_).find("URL0=   \n"), std::string::npos);
  LoadCamList(file_);
  EXPECT_EQ(List(), (Cameras{{"http://a", "Door"}, {"http://b", "Yard"}}));
}

TEST_F(CamListTest, OnlySlotsUpTo100AreSaved) {
  std::string text = "[1]\n";
  for (int n = 0; n < 150; ++n) {
    text += "URL" + std::to_string(n) + "=http://cam/" + std::to_string(n) + "\n";
    text += "TXT" + std::to_string(n) + "=Cam " + std::to_string(n) + "\n";
  }
  WriteFile(file_, text);
  LoadCamList(file_);
  ASSERT_EQ(list_.CamURLs().size(), 150u);
  list_.Erase(5);
  SaveCamList(file_);

  LoadCamList(file_);
  ASSERT_EQ(list_.CamURLs().size(), 150u);
  Cameras expected;
  for (int n = 0; n <= 101; ++n) {
    if (n != 5)
      expected.emplace_back("http://cam/" + std::to_string(n), "Cam " + std::to_string(n));
  }
  for (int n = 101; n < 150; ++n) {
    expected.emplace_back("http://cam/" + std::to_string(n), "Cam " + std::to_string(n));
  }
  EXPECT_EQ(List(), expected);
  EXPECT_EQ(list_.CamURLs()[100], "http://cam/101");
  EXPECT_EQ(list_.CamURLs()[101], "http://cam/101");
}

// A hand-edited file may repeat a slot's key. Reads see the first line and a
// delete removes only that one, so a save brings the next one to light
// instead of leaving the slot empty. Found by fuzzing.
TEST_F(CamListTest, RepeatedSlotKeyShowsItsNextValueAfterASave) {
  WriteFile(file_, "[1]\nURL0=http://a\nURL3=\nurl3=http://hidden\nTXT3=Hidden\n");
  LoadCamList(file_);
  EXPECT_EQ(List(), (Cameras{{"http://a", ""}}));
  SaveCamList(file_);
  EXPECT_EQ(ReadFile(file_), "[1]\nURL0=http://a\nurl3=http://hidden\nTXT0=\n");
  LoadCamList(file_);
  EXPECT_EQ(List(), (Cameras{{"http://a", ""}, {"http://hidden", ""}}));
}

TEST_F(CamListTest, FailingWriteThrows) {
  const auto bad = dir_ / "missing" / "orvika.lst";
  SaveCamList(bad);  // nothing to write: deletions never fail
  SetList({{"http://a", "A"}});
  try {
    SaveCamList(bad);
    ADD_FAILURE() << "no error";
  } catch (const ProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad.string());
  }
}

mode_t ModeOf(const std::filesystem::path& file) {
  struct stat st;
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// A list holding user information is private to its owner; one without keeps
// the mode it has, and the bytes of the file are what they would be anyway:
// each URL exactly as typed.
TEST_F(CamListTest, ListWithUserInformationIsWrittenPrivateAndAsTyped) {
  const std::string existing = "; my cameras\n[1]\nURL0=http://old\nTXT0=Old\n[other]\nkey=1\n";
  const struct {
    const char* name;
    bool exists;
    mode_t before;
    std::string url;
    mode_t after;
  } cases[] = {
      {"new file, password", false, 0, "http://admin:s3cret@cam/snap.jpg", 0600},
      {"0644 file, password", true, 0644, "http://admin:s3cret@cam/snap.jpg", 0600},
      {"0640 file, user name only", true, 0640, "http://admin@cam/snap.jpg", 0600},
      {"0644 file, empty password", true, 0644, "http://admin:@cam/snap.jpg", 0600},
      {"0644 file, no password", true, 0644, "http://cam/snap.jpg", 0644},
      {"0644 file, @ in the query", true, 0644, "http://cam/cgi?mail=a@b", 0644},
      // Passwords typed unencoded.
      {"0644 file, #", true, 0644, "http://admin:Pa#2024@cam/snap.jpg", 0600},
      {"0644 file, ?", true, 0644, "http://admin:wh?t@cam/snap.jpg", 0600},
      {"0644 file, @", true, 0644, "http://admin:p@ss@cam/snap.jpg", 0600},
      {"0644 file, %", true, 0644, "http://admin:50%;x@cam/snap.jpg", 0600},
      {"0644 file, %40", true, 0644, "http://admin:p%40ss@cam/snap.jpg", 0600},
      {"0644 file, :", true, 0644, "admin:a:b@cam/snap.jpg", 0600},
      {"new file, slash", false, 0, "http://admin:pa/ss@cam/snap.jpg", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / (std::string(c.name) + ".lst");
    const auto twin = dir_ / (std::string(c.name) + ".twin");
    if (c.exists) {
      WriteFile(file, existing);
      WriteFile(twin, existing);
      ::chmod(file.c_str(), c.before);
    }
    Cameras cams{{"http://door", "Door"}, {c.url, "Cam"}};
    SetList(cams);
    SaveCamList(file);
    EXPECT_EQ(ModeOf(file), c.after);
    LoadCamList(file);
    EXPECT_EQ(List(), cams);
    // The same save of a list without the passwords gives the same bytes but
    // for the URLs themselves: nothing else in the file changes.
    cams[1].first = "http://X";
    SetList(cams);
    SaveCamList(twin);
    std::string got = ReadFile(file);
    const std::string typed = "URL1=" + c.url + "\n";
    const size_t at = got.find(typed);
    ASSERT_NE(at, std::string::npos) << got;
    got.replace(at, typed.size(), "URL1=http://X\n");
    EXPECT_EQ(got, ReadFile(twin));
  }
}

// Slots above 100 are never written but stay in the file: their passwords count.
TEST_F(CamListTest, PasswordInAnUnsavedHighSlotMakesTheListPrivate) {
  WriteFile(file_, "[1]\nURL0=http://door\nURL150=http://u:pw@high\n");
  ::chmod(file_.c_str(), 0644);
  LoadCamList(file_);
  SaveCamList(file_);
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_NE(ReadFile(file_).find("URL150=http://u:pw@high"), std::string::npos);
}

TEST_F(CamListTest, ReadOnlyListWithAPasswordStaysAsItIs) {
  const std::string existing = "[1]\nURL0=http://old\n";
  WriteFile(file_, existing);
  ::chmod(file_.c_str(), 0444);
  SetList({{"http://admin:s3cret@cam/snap.jpg", "Cam"}});
  EXPECT_THROW(SaveCamList(file_), ProfileWriteError);
  EXPECT_EQ(ModeOf(file_), 0444u);
  EXPECT_EQ(ReadFile(file_), existing);
}

}  // namespace
}  // namespace orvika
