// The tokens a start was launched with, as outside input.

#include "core/launch_tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.h"

namespace orvika {
namespace {

// Checks which launch tokens are accepted from the two environment variables. Each case sets or
// unsets both, calls LaunchTokensFromEnvironment and compares both fields, where an empty string
// means no usable token. The variables are judged separately, so a bad one does not spoil the
// other.
struct Case {
  const char* name;
  std::optional<std::string> activation;  // XDG_ACTIVATION_TOKEN; nullopt: unset
  std::optional<std::string> startup_id;  // DESKTOP_STARTUP_ID
  LaunchTokens read;
};

class LaunchTokensTest : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchTokensTest, UsableTokensAreReadFromTheirVariables) {
  const Case& c = GetParam();
  // Both variables are set up in each case, so values inherited from the desktop session cannot
  // leak in. The guards need names to last until the read.
  const test::ScopedEnv activation("XDG_ACTIVATION_TOKEN", c.activation);
  const test::ScopedEnv startup_id("DESKTOP_STARTUP_ID", c.startup_id);
  const LaunchTokens read = LaunchTokensFromEnvironment();
  EXPECT_EQ(read.activation, c.read.activation);
  EXPECT_EQ(read.startup_id, c.read.startup_id);
}

const std::string kLongest(kMaxLaunchToken, 'a');

// An overlong token is dropped whole, not cut. Blanks and quotes pass, but control characters and
// non-ASCII bytes do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTokensTest,
    ::testing::Values(
        Case{"none", std::nullopt, std::nullopt, {}},
        Case{"both", "kwin-42_ab.c", "host-1-2_TIME3", {"kwin-42_ab.c", "host-1-2_TIME3"}},
        Case{"spaces_and_quotes",
             std::nullopt,
             "nemo-1-\"/opt/a b\"_TIME3",
             {"", "nemo-1-\"/opt/a b\"_TIME3"}},
        Case{"the_longest", kLongest, std::nullopt, {kLongest, ""}},
        Case{"too_long", kLongest + "a", "b", {"", "b"}}, Case{"empty", "", "b", {"", "b"}},
        Case{"a_line_end", "a\nshow", "b", {"", "b"}}, Case{"a_tab", "a\tb", std::nullopt, {}},
        Case{"not_ascii", "caf\xc3\xa9", std::nullopt, {}},
        Case{"delete", "a\x7f", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvika
