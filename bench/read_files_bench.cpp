// ReadFiles against the bare descrambling loop over the same bytes, in one run, as a ratio; and
// the peak memory of a process that reads the package, against the package size.
//
//   bench_read_files [--benchmark_...]     time both, print the ratio and the peak memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "firmware/block_scrambling.h"
#include "firmware/catalogue.h"
#include "firmware/container.h"
#include "firmware/device_sets.h"
#include "firmware/size_classes.h"
#include "tools/isp-pack/image_synth.h"
#include "tools/isp-pack/package_writer.h"
#include "ui/scripted_operator.h"

namespace {

// Set by MakePackage in the main run, or from argv[2] in the --read-once child; ReadPackage reads
// this path in both processes.
std::string g_package;                     // path of the package under test
// Filled in main by asking LocateBlock for block 1, 2, 3, … until it returns nothing, so the bare
// loop descrambles exactly the blocks found in this file.
std::vector<isp::BlockLocation> g_blocks;  // where its blocks lie
// The package as read back from disk; its size is the byte count both benchmarks report, so their
// MB/s figures are comparable.
std::vector<uint8_t> g_bytes;              // the package, for the bare loop

// Twenty firmwares of about a megabyte each, of distinct known types, after a copy of the
// program itself (so that the scan passes over real code before the first block).
std::string MakePackage(const std::string& base_path) {
  // Only the first ten blocks read this, one profile each (i 0..9), to take the block size of that
  // profile's size class.
  const int profiles[] = {10, 13, 16, 17, 18, 19, 21, 10, 13, 16};
  std::vector<isp::pack::PackageBlock> blocks;
  for (int i = 0; i < 20; ++i) {
    isp::pack::ImageShape shape;
    // Seed i+1 makes each image distinct and repeatable; the header type comes from
    // kDefaultTypePriority at index i, so that table must hold at least twenty entries.
    shape.seed = uint64_t(i + 1);
    shape.header = isp::pack::HeaderFields{
        5, isp::kDefaultTypePriority[size_t(i)], "1.00", "2026-01-01", "", 255};
    if (i < 10) {
      shape.block_size = isp::SizeClassForProfile(profiles[i])->block_size;
    } else {
      // The last ten alternate kind 1 and 2 with growing sizes: i=10 gives kind 1 and 1,000,000 +
      // 40,960 = 1,040,960 bytes; i=11 gives kind 2.
      shape.kind = isp::BlockKind(1 + i % 2);
      shape.image_size = 1'000'000 + 4096u * i;
      shape.identifier = "BNCH";
    }
    isp::pack::PackageBlock block{uint8_t(shape.kind), {}};
    std::string error;
    if (!isp::pack::SynthesizeImage(shape, &block.image, &error)) {
      std::fprintf(stderr, "image: %s\n", error.c_str());
      std::exit(1);
    }
    blocks.push_back(std::move(block));
  }
  std::vector<uint8_t> base;
  // When the base file cannot be opened, base stays empty and the package is built with no prefix.
  if (std::ifstream in{base_path, std::ios::binary}) {
    base.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint8_t> package;
  std::string error;
  if (!isp::pack::BuildPackage(base, blocks, &package, &error)) {
    std::fprintf(stderr, "package: %s\n", error.c_str());
    std::exit(1);
  }
  // The process id keeps concurrent runs from sharing a file; main removes it at the end.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("isp-bench-" + std::to_string(getpid()))).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
  return path;
}

// Each block is descrambled into one reused buffer of ImageBuffer::kSize bytes, taking block_size
// - 4 bytes from its image offset; the XOR of the returned values goes to DoNotOptimize so the
// calls cannot be dropped.
void BM_DescrambleLoop(benchmark::State& state) {
  std::vector<uint8_t> out(isp::ImageBuffer::kSize);
  for (auto _ : state) {
    uint32_t checks = 0;
    for (const isp::BlockLocation& b : g_blocks) {
      std::span<const uint8_t> in(g_bytes.data() + b.image_offset, b.block_size - 4);
      checks ^= isp::Descramble(in, out.data());
    }
    benchmark::DoNotOptimize(checks);
  }
  // Counted as the whole package per iteration, as in BM_ReadFiles, even though the loop touches
  // only block bytes, so the two rates divide to the same time ratio.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bytes.size()));
}

// A fresh set and loader on every call; a count other than twenty exits the process, so a failed
// read cannot pass as a fast one.
void ReadPackage() {
  isp::FirmwareSet set;
  isp::ScriptedOperator op;
  isp::FirmwareLoader loader(set, isp::FirmwareSource{g_package, nullptr, false}, op);
  loader.ReadFiles();
  if (set.slots.size() != 20) {
    std::fprintf(stderr, "ReadFiles read %zu slots, not 20\n", set.slots.size());
    std::exit(1);
  }
}

void BM_ReadFiles(benchmark::State& state) {
  for (auto _ : state) ReadPackage();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bytes.size()));
}

BENCHMARK(BM_DescrambleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);

// Keeps the adjusted real time of each plain iteration run by benchmark name (aggregate rows
// skipped) and still prints everything as the console reporter does.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Read in main with operator[], so a benchmark filtered out reads as 0 and the ratio line is
  // skipped.
  std::map<std::string, double> times;
};

// Peak resident memory of a child process that only reads the package.
long ChildPeakKiB(const char* self) {
  // The child re-executes this program in --read-once mode, so its peak memory counts only one
  // read of the package and not the parent's copy of it or the benchmark state.
  pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "--read-once", g_package.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; the nonzero status makes the parent report -1.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 returns the resource use of this one child; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: read once and exit before any benchmark setup or package building.
  if (argc == 3 && std::strcmp(argv[1], "--read-once") == 0) {
    g_package = argv[2];
    ReadPackage();
    return 0;
  }
  g_package = MakePackage(ISP_BENCH_BASE);
  {
    std::ifstream in(g_package, std::ios::binary);
    g_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Block numbers start at 1 and the first missing one ends the list.
  for (int r = 1;; ++r) {
    std::optional<isp::BlockLocation> b = isp::LocateBlock(g_bytes, r);
    if (!b) break;
    g_blocks.push_back(*b);
  }
  std::printf("package: %zu blocks, %.1f MB\n", g_blocks.size(), g_bytes.size() / 1e6);

  // Runs after the package is built; Initialize consumes the --benchmark_ flags.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double loop = reporter.times["BM_DescrambleLoop"];
  const double read = reporter.times["BM_ReadFiles"];
  if (loop > 0 && read > 0) {
    std::printf("ReadFiles / descrambling loop = %.2f (target <= 1.5)\n", read / loop);
  }
  const long peak_kib = ChildPeakKiB(argv[0]);
  const double package_mib = g_bytes.size() / 1048576.0;
  // Example: a 20 MiB package gives a budget of 2 × 20 + 32 = 72 MiB; a peak of 36 MiB prints
  // ratio 0.50.
  std::printf(
      "peak memory of a reading process = %.1f MiB; package %.1f MiB; "
      "budget 2 x package + 32 MiB = %.1f MiB; ratio to budget %.2f\n",
      peak_kib / 1024.0, package_mib, 2 * package_mib + 32,
      (peak_kib / 1024.0) / (2 * package_mib + 32));
  std::filesystem::remove(g_package);
  return 0;
}
