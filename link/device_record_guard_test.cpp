// The device facts are resolved in one place: firmware/device_sets.h lists the codes, and
// link/device_record.cpp builds each type's record from those lists. Outside them (and the
// firmware folder's own tables, the simulated devices, the tools and the tests) no source asks a
// list whether it holds a code, and none compares a device-type code with a number: a phase reads
// the record's fields. The seams below the firmware (base/, transport/) know no device types.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace isp {
namespace {

namespace fs = std::filesystem;

// The folders whose sources may know device types and must go through the record.
const char* const kGuardedFolders[] = {"link", "expanders", "procedure", "ui", "window", "app"};
// The one file of them that reads the lists.
const char* const kRecordBuilder = "link/device_record.cpp";

bool IsTestCode(const std::string& path) {
  return path.ends_with("_test.cpp") || path.find("/testing/") != std::string::npos;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with its comments and string and character literals blanked out, line breaks kept.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') state = kLine;
        if (c == '/' && next == '*') state = kBlock;
        if (c == '"') state = kString;
        if (c == '\'' && !(i > 0 && std::isxdigit(uint8_t(text[i - 1])))) state = kChar;
        if (state != kCode) out[i] = ' ';
        break;
      case kLine:
        if (c == '\n')
          state = kCode;
        else
          out[i] = ' ';
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size() && next != '\n') out[++i] = ' ';
          break;
        }
        if ((state == kString && c == '"') || (state == kChar && c == '\'')) state = kCode;
        if (c != '\n') out[i] = ' ';
        break;
    }
  }
  return out;
}

// The names of the code lists of the sets file.
std::set<std::string> SetNames(const fs::path& root) {
  const std::string text = ReadAll(root / "firmware/device_sets.h");
  const std::regex declaration(R"re(constexpr\s+(?:const\s+)?CodeSet\s*&?\s+(\w+))re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

struct Finding {
  std::string where;
  std::string what;
};

// What a source does that only the record builder may: `.has(` on a list of the sets file (or on
// the `codes` of a table row that holds one), and a device-type code compared with a number.
std::vector<Finding> Violations(const std::string& path, const std::string& source,
                                const std::set<std::string>& set_names) {
  const std::regex has_call(R"re(\b(\w+)\s*(?:\.|->)\s*has\s*\()re");
  // The names a device-type code goes by: the link state's and the firmware set's field, the
  // jobs' field, the type the bootloader reported, a slot's or a module's type, and the local
  // `code` of the procedure.
  const std::string names =
      R"re((?:DeviceTypeCode|HardwareType|device_type|device_type_code|reported|(?:\.|->)type|(?:^|[^.\w>])code))re";
  const std::string number = R"re((?:0[xX][0-9A-Fa-f]+|\d+)[uU]?\b)re";
  const std::regex compared(names + R"re(\s*(?:==|!=|<=|>=|<|>)\s*)re" + number + "|\\b" + number +
                            R"re(\s*(?:==|!=|<=|>=|<|>)\s*)re" + names + "\\b");
  std::vector<Finding> found;
  std::istringstream lines(CodeOnly(source));
  std::string line;
  for (int number_of_line = 1; std::getline(lines, line); ++number_of_line) {
    const std::string where = path + ":" + std::to_string(number_of_line);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), has_call);
         it != std::sregex_iterator(); ++it) {
      const std::string receiver = (*it)[1];
      if (set_names.contains(receiver) || receiver == "codes") {
        found.push_back({where, "asks " + receiver + " for a code"});
      }
    }
    std::smatch m;
    if (std::regex_search(line, m, compared)) {
      found.push_back({where, "compares a device-type code with a number: " + m.str()});
    }
  }
  return found;
}

TEST(DeviceRecordGuard, OnlyTheRecordBuilderAsksTheCodeLists) {
  const fs::path root = ISP_SOURCE_DIR;
  const std::set<std::string> set_names = SetNames(root);
  ASSERT_GT(set_names.size(), 100u) << "the lists of firmware/device_sets.h were not found";
  size_t files = 0;
  for (const char* folder : kGuardedFolders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = fs::relative(entry.path(), root).generic_string();
      if (!path.ends_with(".h") && !path.ends_with(".cpp")) continue;
      if (IsTestCode(path) || path == kRecordBuilder) continue;
      ++files;
      for (const Finding& f : Violations(path, ReadAll(entry.path()), set_names)) {
        ADD_FAILURE() << f.where << " " << f.what;
      }
    }
  }
  EXPECT_GT(files, 50u) << "the sources were not found under " << root;
}

// The guard sees through what it must and past what it must not.
TEST(DeviceRecordGuard, TellsAQueryOrAComparisonFromLookAlikes) {
  const std::set<std::string> sets = {"kHidSet"};
  struct Case {
    const char* source;
    bool violation;
  };
  const Case cases[] = {
      {"if (kHidSet.has(code)) return;", true},
      {"if (row.codes->has(code)) return;", true},
      {"if (code == 6 || code == 57) {", true},
      {"if (reported == 177 && x) {", true},
      {"const bool b = s.DeviceTypeCode != 0;", true},
      {"if (slot.type == 199) {}", true},
      {"if (0x10 == device_type) {}", true},
      {"if (device.entry.random_phrase) {", false},
      {"if (code == kNoDeviceType) {}", false},
      {"if (row.code == 0) continue;", false},
      {"if (error_code == 0) return;", false},
      {"// code == 6 names the random phrase", false},
      {"const char* t = \"kHidSet.has(code)\";", false},
      {"if (options.has(x)) {}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!Violations("x.cpp", c.source, sets).empty(), c.violation) << c.source;
  }
}

}  // namespace
}  // namespace isp
