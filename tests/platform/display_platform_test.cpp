// The choice of Qt platform before the application object exists.

#include "platform/display_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"

namespace orvika {
namespace {

// In env a nullptr stands for an unset variable and "" for one set but empty; the cases keep the
// two apart. args leaves out the program name, which the test adds. name becomes the end of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct Case {
  const char* name;
  DisplayEnvironment env;
  std::vector<const char*> args;
  bool xcb;
};

class PreferXcbTest : public ::testing::TestWithParam<Case> {};

// The cases that expect xcb share four things: DISPLAY is not empty, WAYLAND_DISPLAY is not empty
// or the session type is exactly "wayland", QT_QPA_PLATFORM is unset or empty, and no argument is
// -platform or --platform. The other cases each break at least one of these.
TEST_P(PreferXcbTest, ChoosesXcbOnlyInAWaylandSessionWithAnXServerAndNoChoiceMade) {
  const Case& c = GetParam();
  std::vector<const char*> argv{"orvika"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // Laid out as main receives it, with a null after the last argument that the count leaves out:
  // "-style fusion" makes four elements and a count of 3.
  argv.push_back(nullptr);
  EXPECT_EQ(PreferXcb(c.env, static_cast<int>(argv.size()) - 1, argv.data()), c.xcb);
}

// Fields: QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE.
INSTANTIATE_TEST_SUITE_P(
    Sessions, PreferXcbTest,
    ::testing::Values(
        Case{"WaylandDisplayAndX", {nullptr, ":0", "wayland-0", nullptr}, {}, true},
        Case{"SessionTypeAndX", {nullptr, ":0", nullptr, "wayland"}, {}, true},
        Case{"BothAndX", {nullptr, ":1", "wayland-1", "wayland"}, {}, true},
        Case{"EmptyPlatformIsNoChoice", {"", ":0", "wayland-0", nullptr}, {}, true},
        Case{"UnrelatedArguments",
             {nullptr, ":0", "wayland-0", nullptr},
             {"-style", "fusion"},
             true},
        Case{"PlainX11", {nullptr, ":0", nullptr, "x11"}, {}, false},
        Case{"X11WithoutSessionType", {nullptr, ":0", nullptr, nullptr}, {}, false},
        Case{"WaylandWithoutX", {nullptr, nullptr, "wayland-0", "wayland"}, {}, false},
        Case{"WaylandWithEmptyDisplay", {nullptr, "", "wayland-0", nullptr}, {}, false},
        Case{"EmptyWaylandDisplay", {nullptr, ":0", "", "tty"}, {}, false},
        Case{"SessionTypeIsCaseSensitive", {nullptr, ":0", nullptr, "Wayland-ish"}, {}, false},
        Case{"UserChoseWayland", {"wayland", ":0", "wayland-0", nullptr}, {}, false},
        Case{"UserChoseOffscreen", {"offscreen", ":0", "wayland-0", nullptr}, {}, false},
        Case{"PlatformArgument",
             {nullptr, ":0", "wayland-0", nullptr},
             {"-platform", "wayland"},
             false},
        Case{"DoubleDashPlatformArgument",
             {nullptr, ":0", "wayland-0", nullptr},
             {"--platform", "wayland"},
             false},
        Case{"PlatformArgumentAfterOthers",
             {nullptr, ":0", "wayland-0", nullptr},
             {"-style", "fusion", "-platform", "wayland"},
             false},
        Case{"NothingAtAll", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// In a Wayland session the choice reaches Qt on its command line and nowhere
// else: programs Orvika opens inherit its environment.
TEST(PlatformArguments, HandsTheChoiceToQtAloneAndKeepsTheEnvironment) {
  // All four variables are set or unset here, so the desktop the test runs on doesn't decide the
  // result. With the session type unset, WAYLAND_DISPLAY alone has to bring about the choice.
  const test::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  const test::ScopedEnv display("DISPLAY", ":0");
  const test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  const test::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  // argv holds pointers to writable characters, which string literals don't give; the strings must
  // outlive both PlatformArguments objects.
  std::string program = "orvika", style = "-style", fusion = "fusion";
  char* argv[] = {program.data(), style.data(), fusion.data(), nullptr};
  PlatformArguments arguments(3, argv);
  // Three arguments given and two added make 5, which puts the closing null at index 5.
  ASSERT_EQ(arguments.Argc(), 5);
  const std::vector<std::string> given(arguments.Argv(), arguments.Argv() + arguments.Argc());
  EXPECT_EQ(given, (std::vector<std::string>{"orvika", "-style", "fusion", "-platform", "xcb"}));
  EXPECT_EQ(arguments.Argv()[5], nullptr);
  EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);

  // Now neither variable speaks of Wayland, so nothing is added and the count stays 3.
  const test::ScopedEnv x11("WAYLAND_DISPLAY", std::nullopt);
  PlatformArguments plain(3, argv);
  EXPECT_EQ(plain.Argc(), 3);
  // Compares the pointers, not the text: the argument is handed on as it is, not copied.
  EXPECT_EQ(plain.Argv()[1], argv[1]);
  EXPECT_EQ(plain.Argv()[3], nullptr);
}

}  // namespace
}  // namespace orvika
