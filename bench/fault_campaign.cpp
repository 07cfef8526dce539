// A fault campaign: whole unattended runs, from the Program command to the exit code, against a
// simulated device on a line that corrupts bytes (and, when asked, loses bytes) at random in both
// directions, each run with its own seeds. Counts how the runs end; a run that reports the device
// updated while its memory does not hold the image is a false success, and there must be none
// (the exit status is 1 when there is one). Runs on the virtual clock.
//
//   bench_fault_campaign [--drop P] [--uart] [--first-seed N] [RUNS [PROFILE [PROBABILITY ...]]]
//   bench_fault_campaign --noisy-line [--first-seed N] [RUNS]
//
// Defaults: 300 runs of profile 1 at each of the probabilities 0.01, 0.001 and 0.0002, no byte
// lost, bytes passed at once. --drop P also loses each byte with probability P; --uart makes
// every byte take the time ten bits take at the line's speed; run i has the seeds of
// FIRST_SEED + i (1000 unless --first-seed says otherwise). --noisy-line is the line a
// production station sees on a poor cable: one byte in 2,000 lost and another one in 2,000
// changed, each way, bytes at the line's pace, and an update of profile 5 (480 pages of 128
// bytes, about 73 KB on the wire towards the device); 200 runs unless RUNS says otherwise.
#include <gtest/gtest.h>  // the run rig reports a package it cannot build as a test failure

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "firmware/memory_profile_table.h"
#include "procedure/programming.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

constexpr uint16_t kDevice = 17;  // a module entered by its phrase at 57600 bps
constexpr int kDefaultRuns = 300;
// The line of the campaign, and cleaner ones on which updates can succeed, so that the check of
// what a success leaves in the memory has runs to look at.
constexpr double kDefaultProbabilities[] = {0.01, 0.001, 0.0002};
constexpr uint32_t kDefaultFirstSeed = 1000;
constexpr int kDefaultProfile = 1;
constexpr size_t kPageSize = 128;
// The noisy line.
constexpr double kNoisyLineProbability = 1.0 / 2000;
constexpr int kNoisyLineProfile = 5;
constexpr int kNoisyLineRuns = 200;

// What the line does to every byte, in both directions.
struct Line {
  double corrupt = 0;  // a byte is changed (one bit flipped) with this probability
  double drop = 0;     // a byte is lost with this probability
  bool uart = false;   // bytes take their time at the line's speed
  uint32_t first_seed = kDefaultFirstSeed;  // run i has seed first_seed + i
};

enum class Outcome {
  kUpdated,        // exit code 6, the written pages hold the image
  kFalseSuccess,   // exit code 6, they do not
  kSame,           // exit code 5, the written pages hold the image
  kFalseSame,      // exit code 5, they do not
  kNotUpdated,     // exit code 4
  kNotIdentified,  // exit code 3
  kOther,
};

struct RunResult {
  Outcome outcome;
  int exit_code;
  bool guard_stopped;  // the rig's ten-minute Stop ended it
  int attempts;        // "Erasing" lines
  uint32_t virtual_ms;
  size_t bytes_to_device;  // on the wire from the tool, faults included
  std::string last_step;   // the last status line that names a step
};

bool PagesHoldImage(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image,
                    const MemoryProfileRow& row) {
  const size_t from = size_t(row.first_page) * kPageSize;
  const size_t to = std::min(size_t(row.pages) * kPageSize, image.size());
  return flash.size() >= to &&
         std::equal(image.begin() + from, image.begin() + to, flash.begin() + from);
}

RunResult RunOnce(const std::vector<uint8_t>& image, const std::vector<uint8_t>& old_image,
                  int profile, const Line& line, uint32_t seed, bool show) {
  sim::testing::RunRig rig(sim::FamilySetup::ForCode(kDevice), {image}, old_image, profile);
  rig.automation.AutoMode = true;
  rig.automation.FullAutoMode = true;
  rig.pipe.set_line_timing(line.uart);
  for (const sim::Direction direction :
       {sim::Direction::kToolToDevice, sim::Direction::kDeviceToTool}) {
    sim::FaultPlan plan;
    plan.corrupt_probability = line.corrupt;
    plan.drop_probability = line.drop;
    plan.seed = seed * 2 + (direction == sim::Direction::kToolToDevice ? 0 : 1);
    rig.pipe.faults(direction).SetPlan(plan);
  }
  IprogramClick(rig.pctx);
  if (show) {
    for (int i = 1; i <= rig.status.CurrentLine(); ++i) {
      std::printf("  | %s\n", rig.status.line(i).text.c_str());
    }
    // What the line did, and how the run ended on it.
    const std::vector<sim::TrafficEntry>& entries = rig.pipe.log().entries();
    constexpr size_t kLastEntries = 40;
    for (size_t k = 0; k < entries.size(); ++k) {
      const bool fault = entries[k].event == sim::TrafficEvent::kDropped ||
                         entries[k].event == sim::TrafficEvent::kCorrupted;
      if (fault || k + kLastEntries >= entries.size()) {
        std::printf("  %s\n", sim::TrafficLog::Format(entries[k]).c_str());
      }
    }
  }

  RunResult r{};
  r.exit_code = rig.proc.ExitCode & 0xFF;
  r.guard_stopped = rig.state.StopRequested;
  r.virtual_ms = rig.Elapsed();
  r.bytes_to_device = rig.Sent().size();
  for (const std::string& line : rig.Lines()) {
    r.attempts += line == "Erasing" ? 1 : 0;
    if (!line.empty()) r.last_step = line;
  }
  const bool holds =
      PagesHoldImage(rig.device.bootloader().flash(), image, *MemoryProfileRowOf(profile));
  switch (r.exit_code) {
    case 6:
      r.outcome = holds ? Outcome::kUpdated : Outcome::kFalseSuccess;
      break;
    case 5:
      r.outcome = holds ? Outcome::kSame : Outcome::kFalseSame;
      break;
    case 4:
      r.outcome = Outcome::kNotUpdated;
      break;
    case 3:
      r.outcome = Outcome::kNotIdentified;
      break;
    default:
      r.outcome = Outcome::kOther;
      break;
  }
  return r;
}

// One campaign on `line`: prints its table; false when a run gave a false result.
bool Campaign(int runs, int profile, const Line& line, uint32_t show_seed) {
  const std::vector<uint8_t> image = sim::testing::FirmwareImage(kDevice, profile, "1.10", 31);
  const std::vector<uint8_t> old_image = sim::testing::FirmwareImage(kDevice, profile, "1.02", 32);
  std::map<Outcome, int> counts;
  std::map<int, int> exit_codes;
  std::vector<uint32_t> times;
  int guard_stops = 0, attempts = 0;
  size_t bytes_to_device = 0;
  std::vector<uint32_t> false_seeds;
  // Runs that did not end updated or the same, by the step they ended after: their seeds.
  std::map<std::string, std::vector<uint32_t>> ended_at;
  for (int i = 0; i < runs; ++i) {
    const uint32_t seed = line.first_seed + uint32_t(i);
    const RunResult r = RunOnce(image, old_image, profile, line, seed, seed == show_seed);
    ++counts[r.outcome];
    ++exit_codes[r.exit_code];
    times.push_back(r.virtual_ms);
    guard_stops += r.guard_stopped ? 1 : 0;
    attempts += r.attempts;
    bytes_to_device += r.bytes_to_device;
    if (r.outcome != Outcome::kUpdated && r.outcome != Outcome::kSame) {
      ended_at[r.last_step].push_back(seed);
    }
    if (r.outcome == Outcome::kFalseSuccess || r.outcome == Outcome::kFalseSame) {
      false_seeds.push_back(seed);
    }
  }
  std::sort(times.begin(), times.end());

  std::printf(
      "%d unattended runs of device %u, memory profile %d, each byte corrupted with\n"
      "probability %g and lost with probability %g in both directions, %s, seeds %u..%u\n",
      runs, kDevice, profile, line.corrupt, line.drop,
      line.uart ? "bytes at the line's pace" : "bytes passed at once", line.first_seed,
      line.first_seed + uint32_t(runs) - 1);
  const struct {
    Outcome outcome;
    const char* text;
  } kRows[] = {
      {Outcome::kUpdated, "exit 6, written pages equal the image"},
      {Outcome::kFalseSuccess, "exit 6, written pages NOT equal (false success)"},
      {Outcome::kSame, "exit 5, written pages equal the image"},
      {Outcome::kFalseSame, "exit 5, written pages NOT equal (false same)"},
      {Outcome::kNotUpdated, "exit 4, not updated"},
      {Outcome::kNotIdentified, "exit 3, not identified"},
      {Outcome::kOther, "anything else"},
  };
  std::printf("  %-50s %6s %7s\n", "outcome", "runs", "share");
  for (const auto& row : kRows) {
    const int n = counts[row.outcome];
    std::printf("  %-50s %6d %6.1f%%\n", row.text, n, 100.0 * n / runs);
  }
  std::printf("  exit codes:");
  for (const auto& [code, n] : exit_codes) std::printf(" %d: %d", code, n);
  std::printf("\n");
  constexpr size_t kSeedsShown = 8;
  for (const auto& [step, seeds] : ended_at) {
    std::printf("  ended without success after \"%s\": %zu (seeds", step.c_str(), seeds.size());
    for (size_t k = 0; k < std::min(seeds.size(), kSeedsShown); ++k) std::printf(" %u", seeds[k]);
    std::printf("%s)\n", seeds.size() > kSeedsShown ? " ..." : "");
  }
  std::printf("  runs ended by the ten-minute Stop: %d\n", guard_stops);
  std::printf("  erase attempts: %.2f per run\n", double(attempts) / runs);
  std::printf("  bytes to the device: %.1f KB per run\n", double(bytes_to_device) / runs / 1024);
  std::printf("  virtual time per run: median %.1f s, longest %.1f s\n",
              times[times.size() / 2] / 1000.0, times.back() / 1000.0);
  if (!false_seeds.empty()) {
    std::printf("  false results, seeds:");
    for (uint32_t s : false_seeds) std::printf(" %u", s);
    std::printf("\n");
  }
  std::printf("\n");
  return false_seeds.empty();
}

int Main(int argc, char** argv) {
  // The options first, then the positional arguments.
  Line base;
  bool noisy = false;
  bool valid = true;
  int i = 1;
  for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--uart") {
      base.uart = true;
    } else if (option == "--noisy-line") {
      noisy = true;
    } else if (option == "--drop" && i + 1 < argc) {
      base.drop = std::atof(argv[++i]);
    } else if (option == "--first-seed" && i + 1 < argc) {
      base.first_seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else {
      valid = false;
    }
  }
  std::vector<const char*> positional(argv + i, argv + argc);
  int runs = kDefaultRuns;
  int profile = kDefaultProfile;
  std::vector<double> probabilities;
  if (noisy) {
    runs = kNoisyLineRuns;
    profile = kNoisyLineProfile;
    base.corrupt = base.drop = kNoisyLineProbability;
    base.uart = true;
    probabilities.push_back(kNoisyLineProbability);
    if (positional.size() > 1) valid = false;
  }
  if (!positional.empty()) runs = std::atoi(positional[0]);
  if (!noisy) {
    if (positional.size() > 1) profile = std::atoi(positional[1]);
    for (size_t k = 2; k < positional.size(); ++k) {
      probabilities.push_back(std::atof(positional[k]));
    }
    if (probabilities.empty()) {
      probabilities.assign(std::begin(kDefaultProbabilities), std::end(kDefaultProbabilities));
    }
  }
  valid = valid && runs > 0 && MemoryProfileRowOf(profile) != nullptr &&
          SizeClassForProfile(profile).has_value() && base.drop >= 0 && base.drop <= 1;
  for (double p : probabilities) valid = valid && p >= 0 && p <= 1;
  if (!valid) {
    std::fprintf(
        stderr,
        "usage: %s [--drop P] [--uart] [--first-seed N] [RUNS [PROFILE [PROBABILITY ...]]]\n"
        "       %s --noisy-line [--first-seed N] [RUNS]\n",
        argv[0], argv[0]);
    return 2;
  }
  // ISP_CAMPAIGN_SHOW=SEED prints the status lines of the runs with that seed, every byte the line
  // lost or changed, and the last of the traffic.
  const char* show = std::getenv("ISP_CAMPAIGN_SHOW");
  const uint32_t show_seed = show != nullptr ? uint32_t(std::strtoul(show, nullptr, 10)) : 0;
  bool sound = true;
  for (double p : probabilities) {
    Line line = base;
    line.corrupt = p;
    sound = Campaign(runs, profile, line, show_seed) && sound;
  }
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) { return isp::Main(argc, argv); }
