// The status display as a production line's log sees it, and as a person at a terminal sees it.
#include "ui/console_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace isp {
namespace {

using Script = std::function<void(StatusDisplay&, VirtualClock&)>;

// A console status on a memory stream. The stream's text only moves on when it is flushed, so
// `Take` sees exactly what the console has flushed since the last look.
class ConsoleRig {
 public:
  explicit ConsoleRig(bool live) : out_(open_memstream(&buffer_, &size_)) {
    console_.emplace(out_, live, &clock_);
    display_.ZQclear();
    display_.add_listener(&*console_);
  }
  ~ConsoleRig() {
    console_.reset();
    std::fclose(out_);
    std::free(buffer_);
  }

  StatusDisplay& display() { return display_; }
  VirtualClock& clock() { return clock_; }
  // What was flushed since the last call.
  std::string Take() {
    const std::string all(buffer_, size_);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }
  // Ends the console (its destructor prints an unmarked last line) and returns the rest.
  std::string Finish() {
    display_.remove_listener(&*console_);
    console_.reset();
    return Take();
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
  VirtualClock clock_;
  StatusDisplay display_;
  std::optional<ConsoleStatus> console_;
  size_t taken_ = 0;
};

std::string Printed(bool live, const Script& script) {
  ConsoleRig rig(live);
  script(rig.display(), rig.clock());
  std::string text = rig.Take();
  return text + rig.Finish();
}

// The lines a terminal ends up showing for `bytes`: a carriage return moves back to the start of
// the line, text overwrites what is there; trailing blanks are not seen.
std::string Screen(const std::string& bytes) {
  std::string screen, line;
  size_t column = 0;
  auto end_line = [&] {
    const size_t end = line.find_last_not_of(' ');
    screen += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "\n";
    line.clear();
    column = 0;
  };
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      end_line();
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (!line.empty()) end_line();
  return screen;
}

// What each finished line holds after its last carriage return.
std::string LastRewrites(const std::string& bytes) {
  std::string out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    const size_t cr = line.rfind('\r');
    out += (cr == std::string::npos ? line : line.substr(cr + 1));
    if (end < bytes.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

struct ScriptCase {
  const char* name;
  Script script;
  const char* log;  // what a log gets
};

// Each runs its phases with time passing as in a run: 30 ms between percentages.
const std::vector<ScriptCase>& Cases() {
  static const std::vector<ScriptCase> cases = {
      {"marked lines, an unmarked line, a mark on an empty line",
       [](StatusDisplay& d, VirtualClock& c) {
         d.ZQadd("Erasing");
         c.Advance(30);
         d.ZQprogress(50, 100, 1);
         d.ZQstatus("ok", 4, 0);
         d.ZQadd("Starting ISP mode");
         d.ZQadd("");
         d.ZQstatus("firmware successfully updated", 0, 10);
         d.ZQadd("Waiting");
       },
       "Erasing                                      ok\n"
       "Starting ISP mode\n"
       "firmware successfully updated\n"
       "Waiting\n"},
      {"a long phase's percentages end in its mark",
       [](StatusDisplay& d, VirtualClock& c) {
         d.ZQadd("Programming");
         for (int p = 0; p <= 100; ++p) {
           c.Advance(30);
           d.ZQprogress(p, 100, 1);
         }
         d.ZQstatus("ok", 4, attr::kSuccess);
       },
       "Programming                                  ok\n"},
      {"a text past the mark column, a shorter mark than its percentage",
       [](StatusDisplay& d, VirtualClock& c) {
         d.ZQadd("Checking the second module's page check values");
         c.Advance(500);
         d.ZQprogress(99, 100, 1);
         d.ZQstatus("!", 0, attr::kError);
       },
       "Checking the second module's page check values !\n"},
      {"a replaced and an extended text",
       [](StatusDisplay& d, VirtualClock& c) {
         d.ZQadd("Searching slot");
         d.ZQrep("#0");
         c.Advance(200);
         d.ZQprogress(10, 100, 1);
         d.ZQrep("#1");
         d.ZQins(" found");
         d.ZQstatus("ok", 4, 0);
       },
       "#1 found                                     ok\n"},
      {"a percentage that replaces a longer text with an empty one",
       [](StatusDisplay& d, VirtualClock& c) {
         d.ZQadd("Waiting for the device");
         d.ZQrep("");
         c.Advance(200);
         d.ZQprogress(7, 100, 1);
         d.ZQadd("Done");
       },
       "Done\n"},
  };
  return cases;
}

TEST(ConsoleStatus, LogGetsOneLinePerPhaseWithItsMark) {
  for (const ScriptCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printed(false, c.script), c.log);
  }
}

TEST(ConsoleStatus, TerminalEndsEachLineExactlyAsTheLog) {
  for (const ScriptCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string live = Printed(true, c.script);
    // The bytes after each line's last carriage return are the log's line, and nothing of the
    // longer live text stays visible.
    EXPECT_EQ(LastRewrites(live), c.log);
    EXPECT_EQ(Screen(live), c.log);
  }
}

TEST(ConsoleStatus, EachLineIsFlushedAsItEnds) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "log");
    ConsoleRig rig(live);
    StatusDisplay& d = rig.display();
    d.ZQadd("Erasing");
    rig.Take();
    d.ZQstatus("ok", 4, 0);
    EXPECT_EQ(LastRewrites(rig.Take()), "Erasing                                      ok\n");
    d.ZQadd("Blank checking");
    d.ZQadd("Programming");
    EXPECT_EQ(LastRewrites(rig.Take()).substr(0, 15), "Blank checking\n");
  }
}

TEST(ConsoleStatus, TerminalShowsThePhaseAtOnceAndItsPercentageAboutTenTimesASecond) {
  ConsoleRig rig(/*live=*/true);
  StatusDisplay& d = rig.display();
  const std::string text = "Programming" + std::string(33, ' ');  // to the mark column
  std::vector<std::string> writes;
  d.ZQadd("Programming");
  writes.push_back(rig.Take());
  // A percentage every 30 ms: one in four of them fits the pace, counted from the last rewrite.
  for (int p = 1; p <= 12; ++p) {
    rig.clock().Advance(30);
    d.ZQprogress(p, 100, 1);
    if (std::string w = rig.Take(); !w.empty()) writes.push_back(w);
  }
  d.ZQstatus("ok", 4, 0);
  writes.push_back(rig.Take());
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "\rProgramming",
                        "\r" + text + " 4%",   // 120 ms
                        "\r" + text + " 8%",   // 240 ms
                        "\r" + text + " 12%",  // 360 ms
                        "\r" + std::string(48, ' ') + "\r" + text + " ok\n",
                    }));
}

TEST(ConsoleStatus, TerminalShowsTextChangesAtOnceAndBlanksWhatTheyDoNotCover) {
  ConsoleRig rig(/*live=*/true);
  StatusDisplay& d = rig.display();
  d.ZQadd("Searching slot");
  EXPECT_EQ(rig.Take(), "\rSearching slot");
  d.ZQrep("#0");
  EXPECT_EQ(rig.Take(), "\r              \r#0");
  d.ZQrep("#1");  // no time has passed: a new text is not held back
  EXPECT_EQ(rig.Take(), "\r#1");
  rig.clock().Advance(50);
  d.ZQprogress(40, 100, 1);  // 50 ms after the text: held back
  EXPECT_EQ(rig.Take(), "");
  rig.clock().Advance(50);
  d.ZQprogress(41, 100, 1);
  const std::string percent_line = "#1" + std::string(42, ' ') + " 41%";
  EXPECT_EQ(rig.Take(), "\r" + percent_line);
  d.ZQadd("Next");
  EXPECT_EQ(rig.Take(), "\r" + std::string(percent_line.size(), ' ') + "\r#1\n\rNext");
}

TEST(ConsoleStatus, TerminalKeepsLiveTextOnOneRow) {
  ConsoleRig rig(/*live=*/true);
  const std::string long_text(120, 'x');
  rig.display().ZQadd(long_text);
  EXPECT_EQ(rig.Take(), "\r" + long_text.substr(0, ConsoleStatus::kLiveWidth));
  // The finished line is the log's line, whole.
  EXPECT_EQ(rig.Finish(), "\r" + long_text + "\n");
}

}  // namespace
}  // namespace isp
