// Linked into the test programs whose code reaches for the user's
// configuration folder (the https cameras' known keys): for the whole run,
// $XDG_CONFIG_HOME is a folder of the run's own, removed at the end, so no
// test reads or writes the real one, whatever it forgets to pass.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvika::test {
namespace {

class ScratchConfigHome : public testing::Environment {
 public:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "orvika-config-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
      throw std::runtime_error("mkdtemp failed");
    path_ = templ;
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

[[maybe_unused]] testing::Environment* const kScratchConfigHome =
    testing::AddGlobalTestEnvironment(new ScratchConfigHome);

}  // namespace
}  // namespace orvika::test
