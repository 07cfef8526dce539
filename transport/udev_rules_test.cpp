// The udev rules the program ships and the ones `isp --list-ports` prints: each rule line reads
// as udev reads one, and says what it should.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "link/product_vendor_id.h"
#include "transport/port_info.h"

namespace isp {
namespace {

// One KEY{attr}OP"value" element of a rule as the parser reads it.
struct RuleKey {
  std::string key;    // "ATTRS"
  std::string attr;   // "idVendor"; empty where the key has no braces
  std::string op;     // "==", "!=", "=", "+=", "-=", ":="
  std::string value;  // between the quotes
};

// What udev allows of a key: matching (== !=), assigning (= += -= :=), an {attribute}.
struct KeyKind {
  std::string_view name;
  bool match;
  bool assign;
  bool attr;
};
// The keys the parser knows. Any other key is refused as unknown. MODE only assigns, so
// MODE=="0660" is refused, and ATTRS needs an attribute, so ATTRS=="x" is refused.
constexpr KeyKind kKeys[] = {
    {"ACTION", true, false, false},    {"DEVPATH", true, false, false},
    {"KERNEL", true, false, false},    {"KERNELS", true, false, false},
    {"SUBSYSTEM", true, false, false}, {"SUBSYSTEMS", true, false, false},
    {"DRIVER", true, false, false},    {"DRIVERS", true, false, false},
    {"TAGS", true, false, false},      {"ATTRS", true, false, true},
    {"ATTR", true, true, true},        {"ENV", true, true, true},
    {"TAG", true, true, false},        {"SYMLINK", true, true, false},
    {"NAME", true, true, false},       {"OWNER", false, true, false},
    {"GROUP", false, true, false},     {"MODE", false, true, false},
    {"RUN", false, true, false},       {"OPTIONS", false, true, false},
};

// Every operator other than these two assigns.
bool IsMatchOp(std::string_view op) { return op == "==" || op == "!="; }

// One rule line as udev reads it: KEY[{attr}]OP"value" pairs, separated by a comma and blanks.
// A rule matches something and assigns something. Nothing, with `error` set, where udev would
// refuse the line.
std::optional<std::vector<RuleKey>> ParseRule(std::string_view line, std::string* error) {
  std::vector<RuleKey> keys;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto fail = [&](std::string text) -> std::optional<std::vector<RuleKey>> {
    *error = text + " at column " + std::to_string(i + 1) + ": " + std::string(line);
    return std::nullopt;
  };
  skip_blanks();
  while (true) {
    RuleKey key;
    while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z') key.key += line[i++];
    const KeyKind* kind = nullptr;
    for (const KeyKind& k : kKeys) {
      if (k.name == key.key) kind = &k;
    }
    if (kind == nullptr) return fail("unknown key \"" + key.key + "\"");
    if (i < line.size() && line[i] == '{') {
      const size_t close = line.find('}', i);
      // A missing '}' and an empty "{}" are both refused.
      if (close == std::string_view::npos || close == i + 1) return fail("bad {attribute}");
      key.attr = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
    }
    // An attribute must be present exactly when the key takes one, which refuses both ATTRS=="x"
    // and SUBSYSTEM{x}.
    if (kind->attr != !key.attr.empty()) return fail(key.key + " with a wrong {attribute}");
    // The two-character operators come before "=", so "==" is never read as "=" followed by a
    // stray '='.
    for (std::string_view op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.substr(i, op.size()) == op) {
        key.op = std::string(op);
        break;
      }
    }
    if (key.op.empty()) return fail("no operator");
    // Match operators need a key that matches, and assigning operators need a key that assigns.
    if (IsMatchOp(key.op) ? !kind->match : !kind->assign) {
      return fail(key.key + " takes no " + key.op);
    }
    i += key.op.size();
    if (i >= line.size() || line[i] != '"') return fail("no opening quote");
    // The closing quote is the next '"', with no escapes. A value holding a backslash is refused
    // at once below.
    const size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return fail("no closing quote");
    key.value = std::string(line.substr(i + 1, close - i - 1));
    if (key.value.find('\\') != std::string::npos) return fail("a backslash in a value");
    i = close + 1;
    keys.push_back(std::move(key));
    skip_blanks();
    if (i == line.size()) break;
    // After a value only blanks may come, then a comma or the end of the line. A comma followed by
    // nothing but blanks fails as "a comma at the end".
    if (line[i] != ',') return fail("no comma between keys");
    ++i;
    skip_blanks();
    if (i == line.size()) return fail("a comma at the end");
  }
  bool matches = false, assigns = false;
  // Each key sets one of the two flags by its operator. SUBSYSTEM=="tty" alone, or TAG+="uaccess"
  // alone, leaves one flag false.
  for (const RuleKey& k : keys) (IsMatchOp(k.op) ? matches : assigns) = true;
  if (!matches || !assigns) return fail("a rule that does not both match and assign");
  return keys;
}

// The value of the first key `key`{`attr`} with operator `op` in a rule; nothing when none.
std::optional<std::string> Value(const std::vector<RuleKey>& rule, std::string_view key,
                                 std::string_view op, std::string_view attr = "") {
  // Key, attribute and operator must all match exactly. The default empty attribute selects only
  // keys written without braces.
  for (const RuleKey& k : rule) {
    if (k.key == key && k.attr == attr && k.op == op) return k.value;
  }
  return std::nullopt;
}

// The rule lines of a text: the lines that are neither blank nor comments, and with `examples`
// the commented rules too ("#" right before a key).
std::vector<std::string> RuleLines(const std::string& text, bool examples) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] != '#') {
      lines.push_back(line);
    } else if (examples && line.size() > 1 && line[1] >= 'A' && line[1] <= 'Z') {
      lines.push_back(line.substr(1));
    }
  }
  return lines;
}

std::vector<std::vector<RuleKey>> ParseAll(const std::vector<std::string>& lines) {
  std::vector<std::vector<RuleKey>> rules;
  for (const std::string& line : lines) {
    std::string error;
    std::optional<std::vector<RuleKey>> rule = ParseRule(line, &error);
    // A line that fails records a test failure with the parser's reason and is left out, so
    // callers count only the lines that parse.
    EXPECT_TRUE(rule) << error;
    if (rule) rules.push_back(std::move(*rule));
  }
  return rules;
}

TEST(UdevRuleParser, RefusesWhatUdevRefuses) {
  const char* const bad[] = {
      R"(SUBSYSTEM=="tty")",                                    // assigns nothing
      R"(TAG+="uaccess")",                                      // matches nothing
      R"(SUBSYSTEM=="tty" TAG+="uaccess")",                     // no comma
      R"(SUBSYSTEM=="tty", TAG+="uaccess",)",                   // a comma at the end
      R"(SUBSYSTEM="tty", TAG+="uaccess")",                     // a match key assigned
      R"(ATTRS=="x", TAG+="uaccess")",                          // ATTRS without its attribute
      R"(SUBSYSTEM{x}=="tty", TAG+="uaccess")",                 // an attribute where none goes
      R"(SUBSYSTEM=="tty", TAG+="uaccess)",                     // an open quote
      R"(SUBSYSTEM=="tty", SYMLNK+="COM1")",                    // an unknown key
      R"(SUBSYSTEM=="tty", ATTRS{serial}=="A", MODE=="0660")",  // MODE only assigns
  };
  for (const char* line : bad) {
    std::string error;
    EXPECT_FALSE(ParseRule(line, &error)) << line;
  }
  std::string error;
  const auto good =
      ParseRule(R"( SUBSYSTEM=="tty",ATTRS{idVendor}=="0403" , TAG+="uaccess" )", &error);
  ASSERT_TRUE(good) << error;
  EXPECT_EQ(Value(*good, "ATTRS", "==", "idVendor"), "0403");
}

// ---- The rules file the package installs ----

std::string ShippedRules() {
  // ISP_SOURCE_DIR must be a string literal for this concatenation to compile.
  std::ifstream in(ISP_SOURCE_DIR "/packaging/70-isp.rules");
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the text empty, which this expectation reports.
  EXPECT_FALSE(text.str().empty()) << "packaging/70-isp.rules is missing";
  return text.str();
}

TEST(ShippedUdevRules, TheHidrawNodesOfTheProductLineAreTheSeatUsers) {
  const std::vector<std::vector<RuleKey>> rules = ParseAll(RuleLines(ShippedRules(), false));
  // The serial adapter rules are commented examples, so only one rule is active.
  ASSERT_EQ(rules.size(), 1u) << "one active rule: the product line's hidraw nodes";
  char vendor[5];
  // Four lowercase hex digits with leading zeros, so a vendor ID of 0x403 gives "0403".
  std::snprintf(vendor, sizeof vendor, "%04x", unsigned(kProductVendorId));
  EXPECT_EQ(Value(rules[0], "SUBSYSTEM", "=="), "hidraw");
  EXPECT_EQ(Value(rules[0], "ATTRS", "==", "idVendor"), vendor)
      << "the rules file must name the vendor ID of link/product_vendor_id.h";
  EXPECT_EQ(Value(rules[0], "TAG", "+="), "uaccess");
}

TEST(ShippedUdevRules, TheSerialAdaptersAreExamplesToFillIn) {
  // With examples the commented rules are read too. The active hidraw rule is then skipped by the
  // tty filter below.
  const std::vector<std::vector<RuleKey>> examples = ParseAll(RuleLines(ShippedRules(), true));
  int adapters = 0, links = 0;
  for (const std::vector<RuleKey>& rule : examples) {
    if (Value(rule, "SUBSYSTEM", "==") != "tty") continue;
    ++adapters;
    EXPECT_EQ(Value(rule, "ATTRS", "==", "idVendor"), "VVVV") << "no adapter's ID is ours";
    EXPECT_EQ(Value(rule, "TAG", "+="), "uaccess");
    if (Value(rule, "SYMLINK", "+=")) {
      ++links;
      EXPECT_EQ(Value(rule, "SYMLINK", "+="), "COM7");
      EXPECT_TRUE(Value(rule, "ATTRS", "==", "serial")) << "a link follows the serial number";
    }
  }
  EXPECT_EQ(adapters, 2);
  EXPECT_EQ(links, 1);
}

// ---- The rules that --list-ports prints ----

PortInfo Tty(std::string name, std::string path) {
  PortInfo info;
  info.name = std::move(name);
  info.path = std::move(path);
  return info;
}

PortInfo Adapter(std::string name, std::string vendor, std::string product, std::string serial,
                 std::string usb_port, std::string path = "") {
  // With no path given, the adapter sits at /dev/<name>.
  if (path.empty()) path = "/dev/" + name;
  // The positional initialization follows PortInfo's member order. The two empty strings fill the
  // members between serial and usb_port.
  return {std::move(name),
          std::move(path),
          std::move(vendor),
          std::move(product),
          std::move(serial),
          "",
          "",
          std::move(usb_port)};
}

TEST(PortRules, EachUsbAdapterGetsAComLinkMatchedByWhatTellsItApart) {
  PortInfo named = Adapter("ttyUSB2", "10c4", "ea60", "0001", "1-3");
  named.manufacturer = "Maker";
  named.product = "Bridge";
  struct Case {
    const char* what;
    std::vector<PortInfo> ports;
    std::vector<std::string> rules;
  };
  // In the first case the link COM7 leads to /dev/ttyUSB0, so adapter A1 keeps COM7 and the link
  // itself gets no rule. COM1 exists as a port, so B2 takes COM2 and the named adapter COM3. In
  // the second case, with no serial number, a shared one or one containing a quote, the rule
  // matches KERNELS, the USB socket, instead, and the adapters take COM1 to COM4 in order.
  const Case cases[] = {
      {"an adapter that a COM link leads to keeps its number; the others take the lowest free",
       {Tty("COM1", "/dev/ttyS4"), Adapter("COM7", "0403", "6001", "A1", "1-1", "/dev/ttyUSB0"),
        Tty("ttyS0", "/dev/ttyS0"), Adapter("ttyUSB0", "0403", "6001", "A1", "1-1"),
        Adapter("ttyUSB1", "0403", "6001", "B2", "1-2"), named},
       {R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1", SYMLINK+="COM7", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="B2", SYMLINK+="COM2", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", ATTRS{serial}=="0001", SYMLINK+="COM3", TAG+="uaccess")"}},
      {"no serial number, one that two adapters share, one a rule cannot quote: the USB socket",
       {Adapter("ttyUSB0", "1a86", "7523", "", "3-2"),
        Adapter("ttyUSB1", "0403", "6001", "SAME", "1-1.1"),
        Adapter("ttyUSB2", "0403", "6001", "SAME", "1-1.2"),
        Adapter("ttyUSB3", "0403", "6015", "A*\"", "1-4")},
       {R"(SUBSYSTEM=="tty", KERNELS=="3-2", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", SYMLINK+="COM1", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", KERNELS=="1-1.1", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", SYMLINK+="COM2", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", KERNELS=="1-1.2", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", SYMLINK+="COM3", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", KERNELS=="1-4", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6015", SYMLINK+="COM4", TAG+="uaccess")"}},
      {"no USB adapter, no rules", {Tty("ttyS0", "/dev/ttyS0"), Tty("COM3", "/dev/pts/4")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = UdevRuleText(c.ports, "/dev");
    const std::vector<std::string> lines = RuleLines(text, false);
    EXPECT_EQ(lines, c.rules) << text;
    // Each printed rule must also parse as udev reads one.
    ParseAll(lines);
    if (c.rules.empty()) {
      // Without adapters even the comments are left out.
      EXPECT_EQ(text, "");
    }
  }
  const std::string text = UdevRuleText({named}, "/dev");
  // Each rule is preceded by a comment naming the tty, its IDs, its serial number and, in
  // parentheses, its manufacturer and product.
  EXPECT_NE(text.find("\n# ttyUSB2: usb 10c4:ea60 serial 0001 (Maker Bridge)\n"), text.npos)
      << text;
  // With /dev as the device folder nothing mentions ISP_DEVICE_DIR.
  EXPECT_EQ(text.find("ISP_DEVICE_DIR"), text.npos) << text;
}

TEST(PortRules, AnotherDeviceFolderIsPointedOut) {
  const std::string text =
      UdevRuleText({Adapter("ttyUSB0", "0403", "6001", "A1", "1-1")}, "/tmp/ports");
  EXPECT_NE(text.find("looks for COM<n> in /tmp/ports (ISP_DEVICE_DIR)"), text.npos) << text;
  // The note about the folder is a comment line, so there is still exactly one rule line.
  EXPECT_EQ(RuleLines(text, false).size(), 1u) << text;
}

}  // namespace
}  // namespace isp
