// The entry phase's world for a test: a procedure rig around a FamilyDevice. On every idle step
// the device's port is there or not as its restarts say: the line hangs up and the port leaves
// the machine's list while it is gone. Stop is pressed after ten virtual minutes, so no test can
// hang.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "procedure/testing/procedure_rig.h"
#include "sim/family_device.h"

namespace isp::sim::testing {

struct SeenOpen {
  uint32_t baud;
  Parity parity = Parity::kNone;
  bool operator==(const SeenOpen&) const = default;
};

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "; ";
  return out;
}

struct EntryRig : ProcedureRig<FamilyDevice> {
  static constexpr uint32_t kGuardMs = 600'000;

  explicit EntryRig(FamilySetup setup) : ProcedureRig(setup.code, setup) {
    if (setup.code < set.LoadedTypes.size()) set.LoadedTypes.set(setup.code);
    state.RelayFF = true;  // as every run starts
    state.ScrambleState = 0x2468ACE1;
    proc.EntryPromptDue = true;
    on_pump = [this] {
      const bool present = device.PortPresent(clock.NowMs());
      if (!present && !pipe.hung_up()) pipe.HangUp();
      if (present && pipe.hung_up()) pipe.Reconnect();
      backend.set_listed_ports(present ? std::vector<std::string>{"COM7"}
                                       : std::vector<std::string>{});
    };
    StopAfter(kGuardMs);
  }
  explicit EntryRig(uint16_t code, bool restarted = false)
      : EntryRig(FamilySetup::ForCode(code, restarted)) {}

  std::vector<SeenOpen> Opens() const {
    std::vector<SeenOpen> out;
    for (const auto& o : backend.opens()) out.push_back({o.baud, o.parity});
    return out;
  }
  int OpensAt(uint32_t baud) const {
    int n = 0;
    for (const auto& o : backend.opens()) n += o.baud == baud ? 1 : 0;
    return n;
  }
  // The status lines as written, without their status marks (a mark fills its line up to the
  // right edge, two spaces at least before it).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 1; i <= status.CurrentLine(); ++i) {
      std::string text = status.line(i).text;
      if (text.size() >= size_t(status.Columns())) {
        text.erase(text.rfind("  ") == std::string::npos ? text.size() : text.rfind("  "));
        while (!text.empty() && text.back() == ' ') text.pop_back();
      }
      out.push_back(text);
    }
    return out;
  }
  // The status mark of the last line that starts with `text` ("" when it has none, "-" when there
  // is no such line).
  std::string MarkOf(const std::string& text) const {
    std::string mark = "-";
    for (int i = 1; i <= status.CurrentLine(); ++i) {
      const std::string& line = status.line(i).text;
      if (line.rfind(text, 0) != 0) continue;
      const size_t gap = line.find("  ", text.size());
      const size_t start = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
      mark = start == std::string::npos ? "" : line.substr(start);
    }
    return mark;
  }
  std::vector<uint8_t> Sent() { return pipe.log().Bytes(Direction::kToolToDevice); }
  // Bytes the tool sent before the device's first byte.
  size_t SentBeforeDevice() {
    size_t n = 0;
    for (const TrafficEntry& e : pipe.log().entries()) {
      if (e.event != TrafficEvent::kData) continue;
      if (e.direction == Direction::kDeviceToTool) break;
      n += e.bytes.size();
    }
    return n;
  }
};

}  // namespace isp::sim::testing
