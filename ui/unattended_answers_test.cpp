#include "ui/unattended_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/console_operator.h"
#include "ui/console_status.h"
#include "base/status_display.h"

namespace isp {
namespace {

// A stream a test reads back; closed with the test.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(char(c));
    return text;
  }

 private:
  std::FILE* file_;
};

// The console of a run without a display: its status lines on one stream, its messages and
// answers on two others.
struct Console {
  Console() : op(err.get(), out.get()), status_lines(lines.get()) {
    status.SetGeometry(80 * 8, 40 * 16, 8, 16);
    status.ZQclear();
    status.add_listener(&status_lines);
    op.set_status(&status);
  }
  ~Console() { status.remove_listener(&status_lines); }

  CapturedStream err, out, lines;
  ConsoleOperator op;
  StatusDisplay status;
  ConsoleStatus status_lines;
};

// A module to update, one that is up to date, and two that cannot be chosen: a module without
// firmware in the package and an address conflict.
ExpanderChoiceRequest BusChoice() {
  return {"Choose which ones you want to update",
          {{"0x0003 (Zone expander ): v1.04", 3, true, true},
           {"0x0009 (Relay module  ): v2.01", 9, true, false},
           {"0x0011 (UNKNOWN TYPE 4711) v1.00", 0x11, false, false},
           {"0x0200 (ADDRESS CONFLICT) ???", 0x200, false, false}}};
}

// No one is there to tick: the lines ticked beforehand are taken with Ok, nothing else changes,
// and every line is said with its tick on standard error and as a status line.
TEST(UnattendedAnswers, ExpanderChoiceTakesTheTickedLines) {
  Console console;
  ExpanderChoiceRequest request = BusChoice();
  EXPECT_TRUE(console.op.ChooseExpanders(request));

  const ExpanderChoiceRequest given = BusChoice();
  ASSERT_EQ(request.lines.size(), given.lines.size());
  for (size_t i = 0; i < given.lines.size(); ++i) {
    SCOPED_TRACE(given.lines[i].text);
    EXPECT_EQ(request.lines[i].checked, given.lines[i].checked);
    EXPECT_EQ(request.lines[i].enabled, given.lines[i].enabled);
    EXPECT_EQ(request.lines[i].address, given.lines[i].address);
  }

  EXPECT_EQ(console.err.Text(),
            "Choose which ones you want to update\n"
            "  (no one to choose here: the ticked lines are taken)\n"
            "  [x] 0x0003 (Zone expander ): v1.04\n"
            "  [ ] 0x0009 (Relay module  ): v2.01\n"
            "  [-] 0x0011 (UNKNOWN TYPE 4711) v1.00\n"
            "  [-] 0x0200 (ADDRESS CONFLICT) ???\n");
  console.status_lines.Flush();
  EXPECT_EQ(console.lines.Text(),
            "Choose which ones you want to update (unattended)\n"
            "[x] 0x0003 (Zone expander ): v1.04\n"
            "[ ] 0x0009 (Relay module  ): v2.01\n"
            "[-] 0x0011 (UNKNOWN TYPE 4711) v1.00\n"
            "[-] 0x0200 (ADDRESS CONFLICT) ???\n");
  EXPECT_EQ(console.out.Text(), "");
}

// A box's text becomes lines on a stream: errors and warnings on standard error after their
// kind, an information (a bus run's summary of modules updated) on standard output; the box's
// CR LF line ends become one line break each.
TEST(UnattendedAnswers, MessagesGoToTheStreamOfTheirKind) {
  struct Case {
    const char* kind;
    const char* text;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {"", "0x0003: Zone expander - updated\r\n0x0009: Relay module - the same\r\n", "",
       "0x0003: Zone expander - updated\n0x0009: Relay module - the same\n"},
      {"Error", "0x0011: Zone expander - error, not updated\r\n",
       "Error: 0x0011: Zone expander - error, not updated\n", ""},
      {"Warning", "Incomplete set of firmwares.", "Warning: Incomplete set of firmwares.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Console console;
    const std::string kind = c.kind;
    if (kind == "Error") {
      console.op.ShowError(c.text);
    } else if (kind == "Warning") {
      console.op.ShowWarning(c.text);
    } else {
      console.op.ShowInformation(c.text);
    }
    EXPECT_EQ(console.err.Text(), c.err);
    EXPECT_EQ(console.out.Text(), c.out);
  }
}

}  // namespace
}  // namespace isp
