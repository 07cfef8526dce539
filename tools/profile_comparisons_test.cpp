// Every per-profile decision reads the profile's row (firmware/memory_profile_table): outside the
// table no source compares a memory profile with a number or with a constant that names one
// profile, nor switches on a profile. The simulated devices (sim/) and the tools keep their own
// writing of the profiles on purpose, and tests may name the profiles they exercise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace isp {
namespace {

namespace fs = std::filesystem;

// The folders whose sources decide by profile; sim/ and tools/ are left out on purpose.
constexpr std::string_view kScanned[] = {"base",      "firmware",  "transport", "link",
                                         "expanders", "procedure", "ui",        "window",
                                         "app",       "bench",     "fuzz"};
constexpr std::string_view kProfileTable = "firmware/memory_profile_table.cpp";

// The line without its // comment and without the contents of its string literals.
std::string CodeOf(std::string_view line) {
  std::string code;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        code += c;
      }
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == '"') in_string = true;
    code += c;
  }
  return code;
}

bool NamesAProfile(const std::string& name) {
  return std::regex_search(name, std::regex("profile", std::regex::icase));
}

// True when the line compares a name that holds "profile" with a number literal or a
// k...Profile... constant (either way round), or switches on such a name.
bool ComparesAProfile(std::string_view line) {
  static const std::string op = R"((==|!=|<=|>=|<|>))";
  static const std::string constant = R"((\b[0-9][0-9A-Za-z']*|\bk\w*Profile\w*))";
  // The name on the left: the last name of a member chain, maybe called without arguments.
  static const std::regex name_first(R"(([A-Za-z_]\w*)\s*(\(\s*\))?\s*)" + op + R"(\s*)" +
                                     constant);
  static const std::regex constant_first(constant + R"(\s*)" + op +
                                         R"(\s*((?:[A-Za-z_]\w*(?:\.|->))*[A-Za-z_]\w*))");
  static const std::regex switch_on(
      R"(\bswitch\s*\(\s*((?:[A-Za-z_]\w*(?:\.|->))*[A-Za-z_]\w*)\s*(\(\s*\))?\s*\))");
  const std::string code = CodeOf(line);
  for (auto it = std::sregex_iterator(code.begin(), code.end(), name_first);
       it != std::sregex_iterator(); ++it) {
    if (NamesAProfile((*it)[1])) return true;
  }
  for (auto it = std::sregex_iterator(code.begin(), code.end(), constant_first);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[3];
    if (NamesAProfile(name.substr(name.find_last_of(".>") + 1))) return true;
  }
  std::smatch m;
  if (std::regex_search(code, m, switch_on)) {
    const std::string name = m[1];
    if (NamesAProfile(name.substr(name.find_last_of(".>") + 1))) return true;
  }
  return false;
}

TEST(ProfileComparisons, TheCheckFindsComparisonsOfAProfileAndOnlyThose) {
  struct Case {
    std::string_view line;
    bool compares;
  };
  const Case cases[] = {
      {"if (job.memory_profile == kWholeMemoryProfile) {", true},
      {"  if (ctx.set.memory_profile() == kSplitModuleProfile &&", true},
      {"return profile >= 22 && profile <= 30;", true},
      {"const bool plain = ctx.run.MemoryProfile != 28;", true},
      {"if (10 == in.memory_profile) return;", true},
      {"if (kNoProfile != job->memory_profile) return;", true},
      {"switch (ctx.run.MemoryProfile) {", true},
      {"if (ProfileRow(profile).family_group == kGroupWithErrorText) {", false},
      {"const int times = ProfileRow(job.memory_profile).erase_passes;", false},
      {"std::array<MemoryProfileRow, kMaxProfile + 1> rows;", false},
      {"std::optional<ProfilePages> PagesOfProfile(int profile);", false},
      {"if (row == nullptr || row->without_profile) return std::nullopt;", false},
      {"e.run.MemoryProfile = set.memory_profile();", false},
      {"// profile 10 compares no pages from 1984 on: profile == 10", false},
      {R"(Say("profile == 10");)", false},
      {"switch (ProfileRow(profile).options.kind) {", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ComparesAProfile(c.line), c.compares) << c.line;
}

TEST(ProfileComparisons, NoSourceOutsideTheTableComparesAProfileNumber) {
  const fs::path root = ISP_SOURCE_DIR;
  std::vector<std::string> wrong;
  size_t files = 0;
  for (std::string_view folder : kScanned) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = fs::relative(entry.path(), root).generic_string();
      if (!path.ends_with(".h") && !path.ends_with(".cpp")) continue;
      if (path.ends_with("_test.cpp") || path.find("/testing/") != std::string::npos) continue;
      if (path == kProfileTable) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (ComparesAProfile(line))
          wrong.push_back(path + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found under " << root;
  for (const std::string& w : wrong) {
    ADD_FAILURE() << w << "\n  (read the profile's row: ProfileRow(profile).<fact>)";
  }
}

}  // namespace
}  // namespace isp
