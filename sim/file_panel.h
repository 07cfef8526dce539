// A second-generation control panel that fetches expander files ("*.gcd") from the tool's file
// server and checks every answer against the files it knows.
//
// The panel speaks first. Each read request is a 41-byte body in a CRC-32 frame:
//   00 29 | FD o3 o2 o1 o0 c3 c2 c1 c0 name[32] | 00 00 00 00 | C3 C2 C1 C0
// (offset o and count c big-endian, the name NUL-padded, C the CRC-32/MPEG-2 over every byte
// before it). The tool takes the whole remainder of such a frame as the request. Its answer comes
// back in the same frame kind, P' being the answer itself with no lead byte:
//   00 n | FD o3 o2 o1 o0 s3 s2 s1 s0 data… | 00 00 00 00 | C3 C2 C1 C0
// with the requested offset, the file's size (0 when unknown) and the data only when the size is
// not 0, offset < size, 1 <= count <= 224 and offset + count <= size. A panel that asks for a
// 25th different name while the server's 24 cache slots are taken gets FD and eight 00 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_frames.h"
#include "sim/sim_device.h"

namespace isp::sim {

// The files the panel expects the tool to serve, by name.
using PanelFolder = std::map<std::string, std::vector<uint8_t>>;

// The "*.gcd" files of `path` (regular files only; the extension in any case). Empty with `error`
// set when the folder cannot be listed or a file cannot be read.
std::optional<PanelFolder> ReadPanelFolder(const std::string& path, std::string* error);

inline constexpr uint8_t kReadTag = 0xFD;
inline constexpr size_t kReadRequestBytes = 41;
inline constexpr size_t kReadNameBytes = 32;
inline constexpr size_t kReadAnswerHead = 9;          // FD, offset, size
inline constexpr uint32_t kMaxReadCount = 224;        // the largest count that carries data
inline constexpr uint32_t kMaxServedFile = 0x200000;  // a larger file is served as size 0
inline constexpr size_t kServerSlots = 24;            // different names the server keeps

// The 41-byte request body; `name` is cut at 32 bytes and NUL-padded.
std::vector<uint8_t> ReadRequest(uint32_t offset, uint32_t count, std::string_view name);
// The request as the panel sends it: `body` in a CRC-32 frame, its check spoiled when asked.
std::vector<uint8_t> FramePanelRequest(std::span<const uint8_t> body, bool spoil_check = false);

// One request of a check, as it goes on the wire. A body that is not a well-formed request (not
// 41 bytes, not FD first, or a spoiled check) must be met with silence.
struct PanelStep {
  std::vector<uint8_t> body{};
  bool spoil_check = false;
};

// A check: its requests in order; it passes when every answer is the expected one.
struct PanelPlan {
  std::string name;
  std::vector<PanelStep> steps{};
};

struct PanelCheck {
  std::string name;
  bool passed = false;
  std::string text;  // what was seen: the first mismatch, or what passed
};

// What the server must answer to a well-formed request `body`, given the files and the names
// its cache already holds (which the request's name joins when a slot is free).
std::vector<uint8_t> ExpectedAnswer(const PanelFolder& folder, std::span<const uint8_t> body,
                                    std::set<std::string>* cached);
// "" when `answer` is `expected`, else what differs, in words.
std::string CompareAnswer(std::span<const uint8_t> expected, std::span<const uint8_t> answer);

class FilePanel : public SimDevice {
 public:
  static constexpr uint32_t kStartDelayMs = 500;  // after the tool opens the line
  static constexpr uint32_t kAnswerPatienceMs = 3000;
  static constexpr uint32_t kSilenceMs = 3000;  // how long a dropped request must stay unanswered

  // The default plan: check everything (see DefaultPanelPlan).
  explicit FilePanel(PanelFolder folder);
  FilePanel(PanelFolder folder, std::vector<PanelPlan> plan);

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;
  DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) override;
  std::optional<uint32_t> NextActionMs() const override;
  DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) override;

  // Called with each check as it is decided.
  void set_on_check(std::function<void(const PanelCheck&)> on_check) {
    on_check_ = std::move(on_check);
  }
  bool done() const { return next_check_ >= plan_.size() && !running_; }
  const std::vector<PanelCheck>& checks() const { return checks_; }
  int failures() const;
  const std::vector<PanelPlan>& plan() const { return plan_; }

 private:
  // Sends the next request of the plan, or ends the plan.
  DeviceReply SendNext(uint32_t now_ms);
  // The current request got `answer` (nullopt: nothing in time; empty: a broken frame).
  DeviceReply Verdict(std::optional<std::vector<uint8_t>> answer, uint32_t now_ms);
  void Finish(bool passed, std::string text);

  PanelFolder folder_;
  std::vector<PanelPlan> plan_;
  Crc32Decoder decoder_{false};
  std::set<std::string> cached_;  // names the server has taken a slot for, as far as we know
  std::function<void(const PanelCheck&)> on_check_;
  std::vector<PanelCheck> checks_;
  bool started_ = false;  // the tool has opened the line once
  bool running_ = false;  // a check is under way
  size_t next_check_ = 0;
  size_t step_ = 0;                               // within the running check
  std::optional<std::vector<uint8_t>> expected_;  // nullopt: silence is expected
  std::optional<uint32_t> action_at_;             // start, or the end of the wait for an answer
  bool waiting_ = false;
  int answers_ = 0, refusals_ = 0, silences_ = 0;  // of the running check
};

// The checks of everything the server promises, in this order: each file of `folder` fetched
// whole in chunks of 224; count 0, reads past the end and a count of 225 on one file; file A,
// then B, then A again; a missing name; names that leave the folder; a 32-character name; new
// names until the server's cache is full and two more; requests the server must drop; and a
// last read that shows it still serves. Names longer than 32 characters cannot be asked for and
// are left out.
std::vector<PanelPlan> DefaultPanelPlan(const PanelFolder& folder);

}  // namespace isp::sim
