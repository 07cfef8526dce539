// The folders are layers: a file includes only headers of its own folder and of the layers below
// it, so that the seams stay at the bottom and the window and the program's entry at the top.
// Tests and their rigs (testing/ folders), like the benchmarks and fuzz targets, which are not
// layers, may reach anything; nothing else includes a test double.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace isp {
namespace {

namespace fs = std::filesystem;

// Folder -> the folders its files may include besides their own.
const std::map<std::string, std::set<std::string>>& Layers() {
  static const std::map<std::string, std::set<std::string>> layers = {
      {"base", {}},
      {"firmware", {"base"}},
      {"transport", {"base"}},
      {"link", {"base", "firmware", "transport"}},
      {"expanders", {"base", "firmware", "transport", "link"}},
      {"procedure", {"base", "firmware", "transport", "link", "expanders"}},
      {"ui", {"base", "firmware", "transport", "link", "expanders", "procedure"}},
      {"window", {"base", "firmware", "transport", "link", "expanders", "procedure", "ui"}},
      {"app",
       {"base", "firmware", "transport", "link", "expanders", "procedure", "ui", "window"}},
      // The simulated devices are a second writing of the device side: they may share the
      // formats and the invented values below the procedure, never the procedure itself.
      {"sim", {"base", "firmware", "transport", "link"}},
      // isp-pack synthesizes images for the simulated devices: their page check and where their
      // memory keeps the firmware's header come from sim/.
      {"tools/isp-pack", {"base", "firmware", "transport", "ui", "sim"}},
      {"tools/isp-sim", {"base", "firmware", "transport", "link", "sim"}},
      {"tools/isp-icons", {}},
  };
  return layers;
}

// The layer a path belongs to: its first folder, or its first two under tools/.
std::string LayerOf(const std::string& path) {
  const size_t first = path.find('/');
  if (first == std::string::npos) return {};
  std::string layer = path.substr(0, first);
  if (layer == "tools") {
    const size_t second = path.find('/', first + 1);
    if (second != std::string::npos) layer = path.substr(0, second);
  }
  return layer;
}

bool IsTestCode(const std::string& path) {
  return path.ends_with("_test.cpp") || path.find("/testing/") != std::string::npos;
}

bool IsTestDouble(const std::string& include) {
  return include.find("/testing/") != std::string::npos || include == "ui/scripted_operator.h";
}

TEST(Layering, IncludesGoOnlyToTheLayersBelow) {
  const fs::path root = ISP_SOURCE_DIR;
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> wrong;
  size_t files = 0;
  std::vector<fs::directory_entry> entries;
  for (const auto& [folder, below] : Layers()) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.is_regular_file()) entries.push_back(entry);
    }
  }
  for (const auto& entry : entries) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    if (!path.ends_with(".h") && !path.ends_with(".cpp")) continue;
    const std::string layer = LayerOf(path);
    const auto allowed = Layers().find(layer);
    ++files;
    const bool test_code = IsTestCode(path);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const std::string include = m[1];
      const std::string target = LayerOf(include);
      if (!Layers().contains(target)) continue;  // a generated or system header
      const std::string where = path + ":" + std::to_string(number) + " includes " + include;
      if (test_code) continue;
      const bool own_header = include.substr(0, include.rfind('.')) == path.substr(0, path.rfind('.'));
      if (IsTestDouble(include) && !own_header) {
        wrong.push_back(where + " (a test double)");
      } else if (target != layer && !allowed->second.contains(target)) {
        wrong.push_back(where + " (" + layer + " may not include " + target + ")");
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found under " << root;
  for (const std::string& w : wrong) ADD_FAILURE() << w;
}

}  // namespace
}  // namespace isp
