#include "app/program_options.h"

#include <gtest/gtest.h>

namespace isp {
namespace {

TEST(ProgramOptions, OwnOptionsAreTakenOutAndTheRestKeepsItsOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string results;
    std::optional<uint32_t> wait_limit;
    std::string error;
  };
  const Case cases[] = {
      {{"7", "FULLAUTO"}, {"7", "FULLAUTO"}, "", {}, ""},
      {{"--results", "r.jsonl", "7", "AUTO"}, {"7", "AUTO"}, "r.jsonl", {}, ""},
      {{"7", "--results=r.jsonl", "FULLAUTO"}, {"7", "FULLAUTO"}, "r.jsonl", {}, ""},
      {{"--wait-limit", "0", "7"}, {"7"}, "", 0u, ""},
      {{"7", "AUTO", "--wait-limit=45", "SetSN=12"}, {"7", "AUTO", "SetSN=12"}, "", 45u, ""},
      // A single dash is no option of ours: the positional line decides.
      {{"-1"}, {"-1"}, "", {}, ""},
      // After "--" everything is positional.
      {{"--", "--help"}, {"--help"}, "", {}, ""},
      {{"--frobnicate", "7"}, {"7"}, "", {}, "unknown option --frobnicate"},
      {{"7", "--wait-limit"}, {"7"}, "", {}, "--wait-limit needs a value"},
      {{"--wait-limit", "-5"}, {}, "", {}, "--wait-limit takes whole seconds"},
      {{"--wait-limit", "99999999999"}, {}, "", {}, "--wait-limit takes whole seconds"},
      {{"--results="}, {}, "", {}, "--results needs a file name"},
      {{"--help=yes"}, {}, "", {}, "--help takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadProgramOptions(c.args);
    EXPECT_EQ(o.positional, c.positional);
    EXPECT_EQ(o.results_path, c.results);
    EXPECT_EQ(o.wait_limit_s, c.wait_limit);
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
    } else {
      EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
    }
  }
}

TEST(ProgramOptions, UnknownAutomationWordsAreNamed) {
  EXPECT_EQ(UnknownWordWarning({"7", "fullauto"}), "");
  EXPECT_EQ(UnknownWordWarning({"7"}), "");
  EXPECT_EQ(UnknownWordWarning({"7", "FOO"}), "unknown word \"FOO\" taken as AUTO");
}

TEST(ProgramOptions, ExitMeaningsFollowTheLowByte) {
  EXPECT_EQ(ExitMeaning(6), "updated");
  EXPECT_EQ(ExitMeaning('W' * 256 + 5), "the same firmware is already in the device");
  EXPECT_EQ(ExitMeaning(2), "the port could not be opened");
  EXPECT_EQ(ExitMeaning(99), "unknown result");
}

}  // namespace
}  // namespace isp
