/*
 * Builds an Application with makeApp, runs it on argument lists and checks which action ran with
 * which words, what was printed and which error came back. The first element of each list is the
 * program name, so dispatch starts at the second. The actions report through a Recorder owned by
 * the test, which they hold by reference. Options that only print, and usage errors, must leave
 * that recorder untouched.
 */
#include "common/app/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace common::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records which action ran and with which words.
struct Recorder {
  // Unset means the default action did not run, while an empty vector means it ran without words.
  // The list {"prog"} must give the second.
  std::optional<std::vector<std::string>> defaultArgs;
  std::optional<std::vector<std::string>> commandArgs;
};

// Both lambdas keep a reference to rec, so rec must outlive the returned Application. The
// expectations on the version line and the help page repeat the texts set here and must change
// with them.
Application makeApp(Recorder& rec) {
  Application app;
  app.Name = "prog";
  app.Usage = "the program";
  app.Version = "1.2.3";
  app.Compiled = "compiled-when";
  app.Copyright = "(c) someone";
  // Initialised by position, so the order of Command's members matters. The help page is expected
  // to show the third value as the heading "Product:" and the fourth beside the command's name.
  app.Commands.push_back(Command{"Version",
                                 {"Version"},
                                 "Product",
                                 "Binary Version Information",
                                 false,
                                 [&rec](const std::vector<std::string>& args) {
                                   rec.commandArgs = args;
                                   return errors::Error{};
                                 }});
  app.Default = [&rec](const std::vector<std::string>& args) {
    rec.defaultArgs = args;
    return errors::Error{};
  };
  return app;
}

using Words = std::vector<std::string>;

TEST(ApplicationRun, DispatchesPositionalWords) {
  struct Case {
    Words args;
    std::optional<Words> defaultArgs;
    std::optional<Words> commandArgs;
  };
  // The default action gets every word after the program name, an empty one included. The command
  // gets only what follows its own name: {"prog", "Version", "x"} gives {"x"}.
  const Case cases[] = {
      {{"prog"}, Words{}, std::nullopt},
      {{"prog", "cfg.json", "log", "", "b", "c"},
       Words{"cfg.json", "log", "", "b", "c"},
       std::nullopt},
      {{"prog", "Version"}, std::nullopt, Words{}},
      {{"prog", "Version", "x"}, std::nullopt, Words{"x"}},
      // A command is only recognised as the first word, and names are case-sensitive.
      {{"prog", "cfg", "Version"}, Words{"cfg", "Version"}, std::nullopt},
      {{"prog", "version"}, Words{"version"}, std::nullopt},
      // "--" ends the options and is dropped; "-" alone is a word.
      {{"prog", "--", "-h"}, Words{"-h"}, std::nullopt},
      {{"prog", "-", "x"}, Words{"-", "x"}, std::nullopt},
      // Options are read only up to the first word.
      {{"prog", "cfg", "-h"}, Words{"cfg", "-h"}, std::nullopt},
      {{"prog", "--help=false", "cfg"}, Words{"cfg"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, since words left by an earlier one would break the checks for
    // nullopt.
    Recorder rec;
    std::ostringstream out;
    EXPECT_EQ(makeApp(rec).Run(c.args, out), nullptr) << ::testing::PrintToString(c.args);
    EXPECT_EQ(rec.defaultArgs, c.defaultArgs) << ::testing::PrintToString(c.args);
    EXPECT_EQ(rec.commandArgs, c.commandArgs) << ::testing::PrintToString(c.args);
  }
}

// The option wins over a word after it: with "-v" and "cfg" the line is printed and the default
// action stays idle.
TEST(ApplicationRun, VersionOptionPrintsOneLine) {
  for (const Words& args :
       {Words{"prog", "-v"}, Words{"prog", "--version"}, Words{"prog", "-v", "cfg"}}) {
    Recorder rec;
    std::ostringstream out;
    EXPECT_EQ(makeApp(rec).Run(args, out), nullptr);
    EXPECT_EQ(out.str(), "prog version 1.2.3\n");
    EXPECT_FALSE(rec.defaultArgs);
  }
}

// Options and plain words lead to the same page. When "-h" and "-v" come together the page is
// shown, not the version line.
TEST(ApplicationRun, HelpShowsThePage) {
  for (const Words& args : {Words{"prog", "-h"}, Words{"prog", "--help"}, Words{"prog", "help"},
                            Words{"prog", "h"}, Words{"prog", "-h", "-v"}}) {
    Recorder rec;
    std::ostringstream out;
    EXPECT_EQ(makeApp(rec).Run(args, out), nullptr);
    const std::string page = out.str();
    for (const char* part : {"prog", "the program", "1.2.3", "compiled-when", "(c) someone",
                             "Product:", "Version  Binary Version Information", "help, h"}) {
      EXPECT_THAT(page, HasSubstr(part)) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(rec.defaultArgs);
    EXPECT_FALSE(rec.commandArgs);
  }
}

// Both ways of asking for a command's help must print identical text. Each run needs its own
// stream because a stream keeps what was written before.
TEST(ApplicationRun, CommandHelp) {
  Recorder rec;
  std::ostringstream out;
  EXPECT_EQ(makeApp(rec).Run({"prog", "help", "Version"}, out), nullptr);
  EXPECT_THAT(out.str(), HasSubstr("prog Version - Binary Version Information"));
  std::ostringstream out2;
  EXPECT_EQ(makeApp(rec).Run({"prog", "Version", "--help"}, out2), nullptr);
  EXPECT_EQ(out2.str(), out.str());
  // One recorder serves both runs above, so this shows that neither of them ran the command.
  EXPECT_FALSE(rec.commandArgs);

  std::ostringstream out3;
  EXPECT_NE(makeApp(rec).Run({"prog", "help", "nothing"}, out3), nullptr);
  EXPECT_THAT(out3.str(), HasSubstr("nothing"));
}

TEST(ApplicationRun, UsageErrorsPrintErrorAndHelp) {
  struct Case {
    Words args;
    std::string errorPart;
  };
  // The part "-config" matches whether the message writes one dash or two. "-h=maybe" fails
  // because its value is no boolean, whereas "--help=false" is accepted in the dispatch test.
  const Case cases[] = {
      {{"prog", "-x"}, "-x"},
      {{"prog", "--config=a"}, "-config"},
      {{"prog", "---h"}, "---h"},
      {{"prog", "-h=maybe"}, "maybe"},
      {{"prog", "Version", "-v"}, "-v"},  // the command knows only its help option
  };
  for (const auto& c : cases) {
    Recorder rec;
    std::ostringstream out;
    auto err = makeApp(rec).Run(c.args, out);
    // Asserted rather than expected, because err is dereferenced below.
    ASSERT_NE(err, nullptr) << ::testing::PrintToString(c.args);
    EXPECT_THAT(err->Error(), HasSubstr(c.errorPart));
    EXPECT_THAT(out.str(), StartsWith("Incorrect usage: " + err->Error() + "\n"));
    EXPECT_THAT(out.str(), HasSubstr("NAME:"));
    EXPECT_FALSE(rec.defaultArgs);
    EXPECT_FALSE(rec.commandArgs);
  }
}

TEST(ApplicationRun, ReturnsTheActionsError) {
  Recorder rec;
  Application app = makeApp(rec);
  // Replaces the recording action. An action's own failure comes back with its text and prints
  // nothing, unlike a usage error, which also prints the help.
  app.Default = [](const std::vector<std::string>&) { return errors::New("run failed"); };
  std::ostringstream out;
  auto err = app.Run({"prog", "cfg"}, out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "run failed");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace common::app
