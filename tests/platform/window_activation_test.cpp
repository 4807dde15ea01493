// The Wayland activation token reaches Qt's plugin through the environment:
// there while the window comes forward, never left for programs started
// later.

#include "platform/window_activation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "scoped_env.h"

namespace orvika {
namespace {

constexpr char kVariable[] = "XDG_ACTIVATION_TOKEN";

std::optional<std::string> Variable() {
  const char* value = std::getenv(kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct Case {
  const char* name;
  std::string token;
  bool plugin_takes_it;  // as Qt's Wayland plugin does where it can activate
  std::optional<std::string> seen;
};

class WithActivationTokenTest : public ::testing::TestWithParam<Case> {};

TEST_P(WithActivationTokenTest, TokenIsThereWhileTheWindowComesForwardAndGoneAfter) {
  const Case& c = GetParam();
  const test::ScopedEnv clean(kVariable, std::nullopt);
  std::optional<std::string> seen;
  int runs = 0;
  WithActivationToken(c.token, [&] {
    ++runs;
    seen = Variable();
    if (c.plugin_takes_it)
      ::unsetenv(kVariable);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(Variable(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, WithActivationTokenTest,
                         ::testing::Values(Case{"taken", "kwin-42_ab.c", true, "kwin-42_ab.c"},
                                           Case{"not_taken", "kwin-42_ab.c", false, "kwin-42_ab.c"},
                                           Case{"none", "", false, std::nullopt},
                                           Case{"a_line_end", "a\nb", false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvika
