/*
 * Plays a control panel that, starting after the tool opens the line, sends a plan of framed read
 * requests and judges each answer, or each silence, against what the known files and a mirrored
 * cache of server slots require. SendNext sends one request and starts a timer; the reply comes
 * through the decoder into Verdict, or OnAction calls Verdict with nothing when the timer ends.
 * Verdict then records the check's outcome through Finish and sends the next request.
 * DefaultPanelPlan builds the checks and tracks which names will have taken slots, so its
 * cache-filling check asks for exactly enough new names.
 */
#include "sim/file_panel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sim/device_checks.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A missing file read at offset 0 would answer FD and eight 00 bytes, the same as a refusal. At
// 0x100 its answer carries offset bytes 00 00 01 00, so the two stay apart.
constexpr uint32_t kNameProbeOffset = 0x100;  // a missing name's answer then differs from a refusal
constexpr uint32_t kNameProbeCount = 16;

// Big-endian: 0x12345678 goes out as 12 34 56 78. Big32 reads it back the same way.
void PutBig32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

uint32_t Big32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

// A request must be 41 bytes, start with FD and have an unspoiled check, or the server must drop
// it.
bool WellFormed(const PanelStep& step) {
  return !step.spoil_check && step.body.size() == kReadRequestBytes && step.body[0] == kReadTag;
}

// The name of a well-formed request: up to its first NUL, or all 32 bytes.
std::string RequestName(std::span<const uint8_t> body) {
  // The name follows the tag (1 byte), the offset (4) and the count (4), so it starts at byte 9.
  const auto name = body.subspan(9, kReadNameBytes);
  return {name.begin(), std::find(name.begin(), name.end(), uint8_t{0})};
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Describe(const PanelStep& step) {
  if (!WellFormed(step)) {
    std::string text = "request of " + std::to_string(step.body.size()) + " bytes";
    if (!step.body.empty()) text += " starting " + Hex(step.body[0]);
    return step.spoil_check ? text + " with a wrong CRC" : text;
  }
  return "read \"" + RequestName(step.body) + "\" at " + std::to_string(Big32(step.body, 1)) +
         " count " + std::to_string(Big32(step.body, 5));
}

// A refusal is exactly nine bytes: FD, then eight zeros.
bool IsRefusal(std::span<const uint8_t> answer) {
  return answer.size() == kReadAnswerHead && answer[0] == kReadTag &&
         std::all_of(answer.begin() + 1, answer.end(), [](uint8_t b) { return b == 0; });
}

// A name that neither the folder nor `taken` holds, built on `base` and ending ".gcd".
std::string FreshName(const PanelFolder& folder, const std::set<std::string>& taken,
                      const std::string& base) {
  // With base "missing" it tries "missing.gcd", then "missing-1.gcd", "missing-2.gcd" and so on,
  // until neither set holds the name.
  for (int n = 0;; ++n) {
    std::string name = base + (n == 0 ? "" : "-" + std::to_string(n)) + ".gcd";
    if (!folder.contains(name) && !taken.contains(name)) return name;
  }
}

// Empty files and files over 0x200000 bytes are answered as size 0, the same as missing ones.
bool Servable(const std::vector<uint8_t>& data) {
  return !data.empty() && data.size() <= kMaxServedFile;
}

}  // namespace

// Uses the error_code overloads, so listing problems come back as nullopt with `error` written
// rather than as exceptions. The extension is lowercased, so ".GCD" counts too. Files are keyed by
// name only, and the map keeps them in name order.
std::optional<PanelFolder> ReadPanelFolder(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    *error = "cannot list " + path + ": " + ec.message();
    return std::nullopt;
  }
  PanelFolder folder;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension != ".gcd" || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), {});
    // Reading to the end sets eof (and failbit), which is normal. Any other failure means the file
    // could not be read.
    if (!in.good() && !in.eof()) {
      *error = "cannot read " + it->path().string();
      return std::nullopt;
    }
    folder[it->path().filename().string()] = std::move(data);
  }
  if (ec) {
    *error = "cannot list " + path + ": " + ec.message();
    return std::nullopt;
  }
  return folder;
}

// Example: name "a.gcd" fills 5 of the 32 name bytes. resize pads the body to 41 bytes with NULs.
std::vector<uint8_t> ReadRequest(uint32_t offset, uint32_t count, std::string_view name) {
  Bytes body = {kReadTag};
  PutBig32(body, offset);
  PutBig32(body, count);
  const size_t kept = std::min(name.size(), kReadNameBytes);
  body.insert(body.end(), name.begin(), name.begin() + kept);
  body.resize(kReadRequestBytes, 0);
  return body;
}

std::vector<uint8_t> FramePanelRequest(std::span<const uint8_t> body, bool spoil_check) {
  // The tool de-frames the panel's frames like any reply of the kind: with no relay lead and the
  // whole remainder taken as the payload, the body goes in as it is.
  Bytes frame = EncodeCrc32Reply(body);
  // Flipping the lowest bit of the frame's last byte spoils its CRC, so the server must drop the
  // request.
  if (spoil_check && !frame.empty()) frame.back() ^= 0x01;
  return frame;
}

// A new name takes a cache slot only when fewer than 24 are taken. Otherwise the answer is the
// refusal, whether or not the file exists. Missing names take slots too. Example: for a 300-byte
// file, offset 200 with count 100 carries data; count 101 returns only offset and size. The 64-bit
// sum keeps a huge offset plus count from wrapping past the size test.
std::vector<uint8_t> ExpectedAnswer(const PanelFolder& folder, std::span<const uint8_t> body,
                                    std::set<std::string>* cached) {
  const std::string name = RequestName(body);
  if (!cached->contains(name)) {
    if (cached->size() >= kServerSlots) {
      Bytes refusal(kReadAnswerHead, 0);
      refusal[0] = kReadTag;
      return refusal;
    }
    cached->insert(name);
  }
  const uint32_t offset = Big32(body, 1), count = Big32(body, 5);
  const auto file = folder.find(name);
  const uint32_t size =
      file != folder.end() && Servable(file->second) ? uint32_t(file->second.size()) : 0;
  Bytes answer = {kReadTag};
  PutBig32(answer, offset);
  PutBig32(answer, size);
  if (size != 0 && offset < size && count >= 1 && count <= kMaxReadCount &&
      uint64_t(offset) + count <= size) {
    answer.insert(answer.end(), file->second.begin() + offset,
                  file->second.begin() + offset + count);
  }
  return answer;
}

// Checks shape, refusal, offset, size and length in that order, so the first difference found is
// the one reported. Once the lengths agree, mismatch cannot run past the end of answer.
std::string CompareAnswer(std::span<const uint8_t> expected, std::span<const uint8_t> answer) {
  if (answer.size() < kReadAnswerHead || answer[0] != kReadTag) {
    return "an answer of " + std::to_string(answer.size()) + " bytes that is no read answer";
  }
  if (IsRefusal(expected) != IsRefusal(answer)) {
    return IsRefusal(answer) ? "refused (FD and eight 00 bytes), expected an answer"
                             : "answered, expected the refusal (FD and eight 00 bytes)";
  }
  if (Big32(answer, 1) != Big32(expected, 1)) {
    return "offset " + std::to_string(Big32(answer, 1)) + ", expected " +
           std::to_string(Big32(expected, 1));
  }
  if (Big32(answer, 5) != Big32(expected, 5)) {
    return "size " + std::to_string(Big32(answer, 5)) + ", expected " +
           std::to_string(Big32(expected, 5));
  }
  if (answer.size() != expected.size()) {
    return std::to_string(answer.size() - kReadAnswerHead) + " data bytes, expected " +
           std::to_string(expected.size() - kReadAnswerHead);
  }
  const auto [want, got] = std::mismatch(expected.begin(), expected.end(), answer.begin());
  if (got == answer.end()) return "";
  // The position is relative to the data start, so a wrong fourth data byte on a read at offset
  // 448 is reported at offset 451.
  const size_t at = size_t(got - answer.begin()) - kReadAnswerHead;
  return "data byte at offset " + std::to_string(Big32(expected, 1) + at) + " is " + Hex(*got) +
         ", expected " + Hex(*want);
}

// `used` follows the order in which the server's slots fill: every well-formed request's name,
// whether found or not.
std::vector<PanelPlan> DefaultPanelPlan(const PanelFolder& folder) {
  std::vector<PanelPlan> plan;
  std::set<std::string> used;  // names of well-formed requests, as the server's slots fill
  const auto add = [&](std::string name, std::vector<PanelStep> steps) {
    for (const PanelStep& step : steps) {
      if (WellFormed(step)) used.insert(RequestName(step.body));
    }
    plan.push_back({std::move(name), std::move(steps)});
  };
  const auto read = [](uint32_t offset, uint32_t count, const std::string& name) {
    return PanelStep{ReadRequest(offset, count, name)};
  };

  std::vector<std::string> servable;  // files with data that can be asked for, in name order
  for (const auto& [name, data] : folder) {
    if (name.size() > kReadNameBytes) continue;
    std::vector<PanelStep> steps;
    // A 500-byte file is asked for as (0, 224), (224, 224) and (448, 52).
    for (uint32_t offset = 0; offset < data.size() && Servable(data); offset += kMaxReadCount) {
      steps.push_back(
          read(offset, std::min<uint32_t>(kMaxReadCount, uint32_t(data.size()) - offset), name));
    }
    // An empty or oversized file gets no chunks, so it is asked for once with (0, 224), and its
    // answer must carry size 0.
    if (steps.empty()) steps.push_back(read(0, kMaxReadCount, name));  // served as size 0
    if (Servable(data)) servable.push_back(name);
    add("fetch \"" + name + "\" whole (" + std::to_string(data.size()) + " bytes)",
        std::move(steps));
  }

  const std::string missing = FreshName(folder, used, "missing");
  if (!servable.empty()) {
    const std::string& a = servable[0];
    const uint32_t size = uint32_t(folder.at(a).size());
    add("count 0 gives offset and size, no data", {read(size / 2, 0, a)});
    // size - 1 with count 2 runs past the end; offset == size fails the offset < size test.
    add("a read past the end gives no data", {read(size - 1, 2, a), read(size, 1, a)});
    add("count 225 gives no data", {read(0, kMaxReadCount + 1, a)});
  }
  if (servable.size() >= 2) {
    const std::string &a = servable[0], &b = servable[1];
    const auto first = [&](const std::string& name) {
      return read(0, std::min<uint32_t>(kMaxReadCount, uint32_t(folder.at(name).size())), name);
    };
    add("file A, then B, then A again", {first(a), first(b), first(a)});
  }
  add("a missing name gives size 0", {read(kNameProbeOffset, kNameProbeCount, missing)});
  std::vector<PanelStep> outside;
  // These names also take cache slots, since their requests are well-formed.
  for (const char* name : {"../x.gcd", "/etc/passwd", "a/b.gcd", "..\\x.gcd", ".."}) {
    outside.push_back(read(kNameProbeOffset, kNameProbeCount, name));
  }
  add("names that leave the folder give size 0", std::move(outside));

  // When several servable names are 32 characters long, the last one in name order is used.
  std::string whole_name;  // a 32-character name, a file's when the folder has one
  for (const std::string& name : servable) {
    if (name.size() == kReadNameBytes) whole_name = name;
  }
  for (int i = 0; whole_name.empty(); ++i) {
    const std::string number = std::to_string(i);
    // With i = 0: 27 'n' characters, then "0", then ".gcd", which makes exactly 32. A clash moves
    // on to i = 1.
    whole_name = std::string(kReadNameBytes - 4 - number.size(), 'n') + number + ".gcd";
    if (folder.contains(whole_name) || used.contains(whole_name)) whole_name.clear();
  }
  // A real file is read from 0 and must return data. A generated name is probed at 0x100 and must
  // return size 0.
  add("a 32-character name is taken whole",
      {folder.contains(whole_name) ? read(0, kNameProbeCount, whole_name)
                                   : read(kNameProbeOffset, kNameProbeCount, whole_name)});

  // Every name so far took a slot, found or not; fill the rest and ask for two more.
  const size_t taken = used.size();
  std::vector<PanelStep> fill;
  std::set<std::string> filled = used;
  // Example: with 10 slots taken, 14 fresh names fill the cache and the last 2 must be refused. If
  // 24 or more are already taken, only the 2 are asked.
  for (size_t i = 0; i < kServerSlots - std::min(taken, kServerSlots) + 2; ++i) {
    const std::string name = FreshName(folder, filled, "slot" + std::to_string(taken + i + 1));
    filled.insert(name);
    fill.push_back(read(kNameProbeOffset, kNameProbeCount, name));
  }
  const std::string known = servable.empty() ? missing : servable[0];
  // `known` took a slot in an earlier check, so the full cache must still serve it.
  fill.push_back(read(0, 1, known));  // a name in the cache is still served
  add("with all " + std::to_string(kServerSlots) + " slots taken (" + std::to_string(taken) +
          " by the checks before) a new name is refused",
      std::move(fill));

  // Each malformed request differs from a good one in one way only: one byte short, one byte long,
  // tag FE, or a spoiled CRC.
  const Bytes good = ReadRequest(0, 1, known);
  Bytes longer = good, first_byte = good;
  longer.push_back(0);
  first_byte[0] = kReadTag + 1;
  add("a request of 40 bytes is dropped", {PanelStep{Bytes(good.begin(), good.end() - 1)}});
  add("a request of 42 bytes is dropped", {PanelStep{longer}});
  add("a request not starting FD is dropped", {PanelStep{first_byte}});
  add("a frame with a wrong CRC is dropped", {PanelStep{good, true}});
  add("the server still answers", {read(0, 1, known)});
  return plan;
}

// The plan is built from a copy of the folder before the folder is moved into the member.
FilePanel::FilePanel(PanelFolder folder) : FilePanel(folder, DefaultPanelPlan(folder)) {}

FilePanel::FilePanel(PanelFolder folder, std::vector<PanelPlan> plan)
    : folder_(std::move(folder)), plan_(std::move(plan)) {}

int FilePanel::failures() const {
  return int(std::count_if(checks_.begin(), checks_.end(),
                           [](const PanelCheck& check) { return !check.passed; }));
}

// Only the first opening of the line schedules the start, 500 ms later. Later reopenings do not
// restart the plan.
DeviceReply FilePanel::OnLineChange(const LineSettings& line, uint32_t now_ms) {
  if (line.open && !started_) {
    started_ = true;
    action_at_ = now_ms + kStartDelayMs;
  }
  return {};
}

std::optional<uint32_t> FilePanel::NextActionMs() const { return action_at_; }

// The timer is either the start or the end of a wait for an answer; a wait that runs out is judged
// as no answer.
DeviceReply FilePanel::OnAction(uint32_t now_ms, const LineSettings& line) {
  action_at_.reset();
  if (waiting_) return Verdict(std::nullopt, now_ms);
  return SendNext(now_ms);
}

// Every byte goes to the decoder, even when no answer is awaited. A frame that fails to decode is
// passed on as an empty answer, meaning a broken frame.
DeviceReply FilePanel::OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  const DecodeStatus status = decoder_.Push(byte);
  if (!waiting_ || status == DecodeStatus::kPending) return {};
  return Verdict(status == DecodeStatus::kGood ? decoder_.frame().payload : Bytes{}, now_ms);
}

DeviceReply FilePanel::SendNext(uint32_t now_ms) {
  // Moves past checks that are finished or have no steps; a check with no steps passes as "nothing
  // to ask". When the plan is used up, !running_ short-circuits the condition before plan_ is
  // indexed out of range.
  while (!running_ || step_ >= plan_[next_check_].steps.size()) {
    if (running_) Finish(true, "nothing to ask");
    if (next_check_ >= plan_.size()) return {};
    running_ = true;
    step_ = 0;
    answers_ = silences_ = refusals_ = 0;
  }
  const PanelStep& step = plan_[next_check_].steps[step_];
  expected_.reset();
  // The mirrored cache is updated when the request is sent, in the same order the server sees
  // names.
  if (WellFormed(step)) expected_ = ExpectedAnswer(folder_, step.body, &cached_);
  // Drops any partial frame left from before, so only bytes after this request are judged.
  decoder_.Reset();
  waiting_ = true;
  // A dropped request must stay unanswered for the whole silence time before it counts as passed.
  action_at_ = now_ms + (expected_ ? kAnswerPatienceMs : kSilenceMs);
  return {FramePanelRequest(step.body, step.spoil_check)};
}

DeviceReply FilePanel::Verdict(std::optional<std::vector<uint8_t>> answer, uint32_t now_ms) {
  waiting_ = false;
  action_at_.reset();
  const PanelStep& step = plan_[next_check_].steps[step_];
  std::string fault;
  // When silence is expected, any frame at all, even a broken one, fails the check.
  if (!expected_) {
    if (answer) fault = "answered a request it must drop";
    ++silences_;
  } else if (!answer) {
    fault = "no answer within " + std::to_string(kAnswerPatienceMs) + " ms";
  } else if (answer->empty()) {
    fault = "a broken frame came";
  } else {
    fault = CompareAnswer(*expected_, *answer);
    ++(IsRefusal(*expected_) ? refusals_ : answers_);
  }
  if (!fault.empty()) {
    Finish(false, Describe(step) + ": " + fault);
  } else if (++step_ == plan_[next_check_].steps.size()) {
    std::string text;
    const auto say = [&text](int n, const char* what) {
      if (n == 0) return;
      if (!text.empty()) text += ", ";
      text += std::to_string(n) + " " + what;
    };
    say(answers_, answers_ == 1 ? "answer right" : "answers right");
    say(refusals_, refusals_ == 1 ? "refusal" : "refusals");
    say(silences_, silences_ == 1 ? "request left unanswered" : "requests left unanswered");
    Finish(true, text);
  }
  // After a failure, Finish has already moved on to the next check, so the rest of the failed
  // check's steps are skipped.
  return SendNext(now_ms);
}

// The check is recorded and the plan advanced before the callback runs, so checks() already holds
// the new entry inside the callback.
void FilePanel::Finish(bool passed, std::string text) {
  checks_.push_back({plan_[next_check_].name, passed, std::move(text)});
  running_ = false;
  ++next_check_;
  if (on_check_) on_check_(checks_.back());
}

}  // namespace isp::sim
