// A fault campaign: whole unattended runs, from the Program command to the exit code, against a
// simulated device on a line that corrupts bytes at random in both directions, each run with its
// own seeds. Counts how the runs end; a run that reports the device updated while its memory
// does not hold the image is a false success, and there must be none (the exit status is 1 when
// there is one). Runs on the virtual clock.
//
//   bench_fault_campaign [RUNS [PROFILE [PROBABILITY ...]]]
//
// Defaults: 300 runs of profile 1 at each of the probabilities 0.01, 0.001 and 0.0002.
#include <gtest/gtest.h>  // the run rig reports a package it cannot build as a test failure

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "procedure/memory_profile_table.h"
#include "procedure/programming.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

constexpr uint16_t kDevice = 17;  // a module entered by its phrase at 57600 bps
constexpr int kDefaultRuns = 300;
// The line of the campaign, and cleaner ones on which updates can succeed, so that the check of
// what a success leaves in the memory has runs to look at.
constexpr double kDefaultProbabilities[] = {0.01, 0.001, 0.0002};
constexpr uint32_t kFirstSeed = 1000;
constexpr int kDefaultProfile = 1;
constexpr size_t kPageSize = 128;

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
};

bool PagesHoldImage(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image,
                    const MemoryProfileRow& row) {
  const size_t from = size_t(row.first_page) * kPageSize;
  const size_t to = std::min(size_t(row.pages) * kPageSize, image.size());
  return flash.size() >= to &&
         std::equal(image.begin() + from, image.begin() + to, flash.begin() + from);
}

RunResult RunOnce(const std::vector<uint8_t>& image, const std::vector<uint8_t>& old_image,
                  int profile, double probability, uint32_t seed, bool show) {
  sim::testing::RunRig rig(sim::FamilySetup::ForCode(kDevice), {image}, old_image, profile);
  rig.automation.AutoMode = true;
  rig.automation.FullAutoMode = true;
  for (const sim::Direction direction :
       {sim::Direction::kToolToDevice, sim::Direction::kDeviceToTool}) {
    sim::FaultPlan plan;
    plan.corrupt_probability = probability;
    plan.seed = seed * 2 + (direction == sim::Direction::kToolToDevice ? 0 : 1);
    rig.pipe.faults(direction).SetPlan(plan);
  }
  IprogramClick(rig.pctx);
  if (show) {
    for (int i = 1; i <= rig.status.CurrentLine(); ++i) {
      std::printf("  | %s\n", rig.status.line(i).text.c_str());
    }
  }

  RunResult r{};
  r.exit_code = rig.proc.ExitCode & 0xFF;
  r.guard_stopped = rig.state.StopRequested;
  r.virtual_ms = rig.Elapsed();
  for (const std::string& line : rig.Lines()) r.attempts += line == "Erasing" ? 1 : 0;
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

// One campaign at `probability`: prints its table; false when a run gave a false result.
bool Campaign(int runs, int profile, double probability, uint32_t show_seed) {
  const std::vector<uint8_t> image = sim::testing::FirmwareImage(kDevice, profile, "1.10", 31);
  const std::vector<uint8_t> old_image = sim::testing::FirmwareImage(kDevice, profile, "1.02", 32);
  std::map<Outcome, int> counts;
  std::map<int, int> exit_codes;
  std::vector<uint32_t> times;
  int guard_stops = 0, attempts = 0;
  std::vector<uint32_t> false_seeds;
  for (int i = 0; i < runs; ++i) {
    const uint32_t seed = kFirstSeed + uint32_t(i);
    const RunResult r = RunOnce(image, old_image, profile, probability, seed, seed == show_seed);
    ++counts[r.outcome];
    ++exit_codes[r.exit_code];
    times.push_back(r.virtual_ms);
    guard_stops += r.guard_stopped ? 1 : 0;
    attempts += r.attempts;
    if (r.outcome == Outcome::kFalseSuccess || r.outcome == Outcome::kFalseSame) {
      false_seeds.push_back(seed);
    }
  }
  std::sort(times.begin(), times.end());

  std::printf(
      "%d unattended runs of device %u, memory profile %d, each byte corrupted with\n"
      "probability %g in both directions, seeds %u..%u\n",
      runs, kDevice, profile, probability, kFirstSeed, kFirstSeed + uint32_t(runs) - 1);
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
  std::printf("\n  runs ended by the ten-minute Stop: %d\n", guard_stops);
  std::printf("  erase attempts: %.2f per run\n", double(attempts) / runs);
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
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  const int profile = argc > 2 ? std::atoi(argv[2]) : kDefaultProfile;
  std::vector<double> probabilities;
  for (int i = 3; i < argc; ++i) probabilities.push_back(std::atof(argv[i]));
  if (probabilities.empty()) {
    probabilities.assign(std::begin(kDefaultProbabilities), std::end(kDefaultProbabilities));
  }
  bool valid = runs > 0 && MemoryProfileRowOf(profile) != nullptr &&
               SizeClassForProfile(profile).has_value();
  for (double p : probabilities) valid = valid && p >= 0 && p <= 1;
  if (!valid) {
    std::fprintf(stderr, "usage: %s [RUNS [PROFILE [PROBABILITY ...]]]\n", argv[0]);
    return 2;
  }
  // ISP_CAMPAIGN_SHOW=SEED prints the status lines of the runs with that seed.
  const char* show = std::getenv("ISP_CAMPAIGN_SHOW");
  const uint32_t show_seed = show != nullptr ? uint32_t(std::strtoul(show, nullptr, 10)) : 0;
  bool sound = true;
  for (double p : probabilities) sound = Campaign(runs, profile, p, show_seed) && sound;
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) { return isp::Main(argc, argv); }
