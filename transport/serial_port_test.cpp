/*
 * Tests SerialPort against a fake backend that logs each request as a text line and lets time pass
 * only on a virtual clock, with a scripted operator that counts event pumps. The fixture wires the
 * clock, backend, operator and port together. List rebuilds the selector from a given port list in
 * the default layout, and Open selects a name and calls RSinit the way other parts do. The tests
 * run in the order selector, opening, then reading and writing. Most assertions compare
 * backend.log lines, so the order of backend calls is checked as well as their effect.
 */
#include "transport/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/scripted_operator.h"

namespace isp {
namespace {

// A serial backend that records what it was asked, one line per event ("open COM1 19200 N",
// "close", "dtr 1", "rts 0", "write 1024"), and whose time passes on a virtual clock.
class FakeSerialBackend : public SerialBackend {
 public:
  explicit FakeSerialBackend(VirtualClock& clock) : clock_(clock) {}

  std::vector<std::string> ports;    // what ListPorts answers
  std::set<std::string> unopenable;  // names whose Open fails
  std::deque<uint8_t> input;         // bytes waiting to be read
  bool read_fails = false;           // ReadByte answers kError
  uint32_t read_error_code = 5;      // LastErrorCode after a failed read

  std::vector<std::string> log;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<uint32_t> open_bauds;
  int read_attempts = 0;
  bool dtr = false;
  bool rts = false;
  bool cts = true;

  std::vector<std::string> ListPorts() override { return ports; }

  // Opening over an open port logs a close first, so every reopen shows a close line before its
  // open line.
  bool Open(const std::string& name, uint32_t baud, Parity parity) override {
    if (open_) Close();
    if (unopenable.count(name) != 0) {
      log.push_back("open failed " + name);
      last_error_ = 2;
      return false;
    }
    const char* letter = parity == Parity::kEven ? "E" : parity == Parity::kOdd ? "O" : "N";
    log.push_back("open " + name + " " + std::to_string(baud) + " " + letter);
    open_bauds.push_back(baud);
    open_ = true;
    // Each fresh open starts with both lines low, so a "dtr 1" and "rts 1" after an open can only
    // come from RSinit itself.
    dtr = rts = false;
    last_error_ = 0;
    return true;
  }
  void Close() override {
    log.push_back("close");
    open_ = false;
  }
  bool IsOpen() const override { return open_; }

  // Every call counts as an attempt, failed ones included. A failure sets the error code to
  // read_error_code, which may be 0. Any other read, empty or not, clears it to 0.
  ReadResult ReadByte(uint8_t* byte) override {
    ++read_attempts;
    if (read_fails) {
      last_error_ = read_error_code;
      return ReadResult::kError;
    }
    last_error_ = 0;
    if (input.empty()) return ReadResult::kEmpty;
    *byte = input.front();
    input.pop_front();
    return ReadResult::kByte;
  }
  void Write(std::span<const uint8_t> bytes) override {
    log.push_back("write " + std::to_string(bytes.size()));
    writes.emplace_back(bytes.begin(), bytes.end());
  }
  void SetDtr(bool on) override {
    log.push_back(std::string("dtr ") + (on ? "1" : "0"));
    dtr = on;
  }
  void SetRts(bool on) override {
    log.push_back(std::string("rts ") + (on ? "1" : "0"));
    rts = on;
  }
  bool GetCts() override { return cts; }
  // Returns at once when input waits; otherwise it advances the virtual clock by the whole
  // timeout. This is how RSclear and WaitReadable spend time without sleeping.
  bool WaitReadable(uint32_t timeout_ms) override {
    if (!input.empty()) return true;
    clock_.Advance(timeout_ms);
    return false;
  }
  uint32_t LastErrorCode() const override { return last_error_; }

  // The log lines that start with `prefix`.
  std::vector<std::string> Lines(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log) {
      // rfind from position 0 is a starts-with test, so Lines("open") also catches "open failed
      // ...".
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  VirtualClock& clock_;
  bool open_ = false;
  uint32_t last_error_ = 0;
};

class SerialPortTest : public ::testing::Test {
 protected:
  // Lists `names`, rebuilds the selector with hotkeys in the default layout.
  void List(std::vector<std::string> names) {
    backend_.ports = std::move(names);
    // All three layout numbers are 0, so ZQinit picks the default layout and size.
    port_.ZQinit(0, 0, true, 0);
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const PortEntry& e : port_.Entries) out.push_back(e.caption);
    return out;
  }
  std::vector<std::string> Names() const {
    // PortNames[0] is unused, so the listed names are slots 1 to PortCount.
    return {port_.PortNames.begin() + 1, port_.PortNames.begin() + 1 + port_.PortCount};
  }
  // Selects `name` as the system's other Parts do, and opens it.
  bool Open(const std::string& name, uint16_t divisor, char parity) {
    port_.SelectedPort = name;
    return port_.RSinit(divisor, parity);
  }

  // The clock starts at 1000 ms, which the closed-port RSclear test subtracts again.
  VirtualClock clock_{1000};
  FakeSerialBackend backend_{clock_};
  ScriptedOperator operator_;
  SerialPort port_{backend_, clock_, operator_};
};

// ---- The port list ----

struct SortCase {
  std::vector<std::string> in;
  std::vector<std::string> out;
};

TEST(PortNameSort, BubbleSortWithNumericComNames) {
  // The comparison strips "COM" and compares whole numbers numerically, anything else byte-wise.
  // So {"COM1","COM"} swaps: "COM" leaves an empty, non-numeric rest, and "COM1" is greater than
  // "COM" byte-wise. In the last case byte 0xC3 compared unsigned is above 'z' (0x7A).
  const SortCase cases[] = {
      {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
      // A name without the prefix meets its neighbours byte-wise; COM3 and COM12 stay numeric.
      {{"ttyUSB0", "COM3", "COM12"}, {"COM3", "COM12", "ttyUSB0"}},
      // The prefix is removed in exact case only.
      {{"com2", "com10"}, {"com10", "com2"}},
      // Leading zeros do not make a number larger; equal numbers keep their order.
      {{"COM010", "COM9"}, {"COM9", "COM010"}},
      {{"COM01", "COM1"}, {"COM01", "COM1"}},
      {{"COM1", "COM"}, {"COM", "COM1"}},
      // COM9 < COM10 as numbers, COM10 < COM5x < COM9 as bytes: no total order, so the result
      // depends on the input order and on the sort being exactly this bubble sort.
      {{"COM9", "COM5x", "COM10"}, {"COM5x", "COM9", "COM10"}},
      {{"COM10", "COM5x", "COM9"}, {"COM10", "COM5x", "COM9"}},
      {{"COM5x", "COM10", "COM9"}, {"COM10", "COM5x", "COM9"}},
      // Bytes compare unsigned.
      {{"\xC3\xA9", "z"}, {"z", "\xC3\xA9"}},
  };
  for (const SortCase& c : cases) {
    std::vector<std::string> names = c.in;
    SortPortNames(names);
    // The message names the failing case by its first input name.
    EXPECT_EQ(names, c.out) << "input starts with " << c.in.front();
  }
}

TEST(PortNameSort, AcceleratorsTakeTheFirstFreeDigitInSetOrder) {
  // Each name scans "1234567890" for the first digit that is still free and that it contains.
  // COM21 takes '1' even though its '2' comes first, which leaves '2' for COM12. COM11 takes '1'
  // and marks its first '1'. COM1 then has no free digit and stays unmarked.
  const SortCase cases[] = {
      {{"COM1", "COM2", "COM10"}, {"COM&1", "COM&2", "COM1&0"}},
      // '1' comes first in the free set, wherever it stands in the name.
      {{"COM21", "COM12"}, {"COM2&1", "COM1&2"}},
      // A name whose digits are all taken gets no mark; marks go before the first occurrence.
      {{"COM11", "COM1", "ttyUSB"}, {"COM&11", "COM1", "ttyUSB"}},
      {{"&USB"}, {"&USB"}},
  };
  for (const SortCase& c : cases) EXPECT_EQ(AcceleratorCaptions(c.in), c.out);
}

TEST_F(SerialPortTest, ListsPortsSortedWithAcceleratorCaptions) {
  List({"COM10", "COM2", "COM1"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"COM1", "COM2", "COM10"}));
  // COM10 cannot take '1', which COM1 already has, so it takes '0'. Entry 0 is "none" with its own
  // mark.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"&none", "COM&1", "COM&2", "COM1&0"}));
  EXPECT_TRUE(port_.Entries[0].checked);
  EXPECT_EQ(port_.SelectedPort, "");

  // Without hotkeys the port captions are bare, yet entry 0 still carries a mark, on a different
  // letter.
  port_.ZQinit(5, 10, false, 20);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"non&e", "COM1", "COM2", "COM10"}));
}

// Both layouts step entries by item height plus one: 18 px with the default 17 and 21 px with 20.
// Only the all-zero call also sets Sized, and with it the 98 x 124 size, left 8 and top 8.
TEST_F(SerialPortTest, LayoutDefaultsOnlyWhenAllThreeNumbersAreZero) {
  List({"COM1", "COM2"});
  EXPECT_TRUE(port_.Sized);
  EXPECT_EQ(port_.Width, 98);
  EXPECT_EQ(port_.Height, 124);
  const PortEntry& e2 = port_.Entries[2];
  EXPECT_EQ(e2.left, 8);
  EXPECT_EQ(e2.top, 8 + 18 * 2);
  EXPECT_EQ(e2.width, 64);
  EXPECT_EQ(e2.height, 17);

  // The item height is not 0, so left and top stay 0 as given and the component keeps its own
  // size.
  port_.ZQinit(0, 0, true, 20);
  EXPECT_FALSE(port_.Sized);
  EXPECT_EQ(port_.Entries[2].left, 0);
  EXPECT_EQ(port_.Entries[2].top, 21 * 2);
  EXPECT_EQ(port_.Entries[2].height, 20);
}

TEST_F(SerialPortTest, KeepsTheFirst255PortsAndExtraPortReplacesTheLast) {
  std::vector<std::string> many;
  // The names come in descending order COM300 to COM1. The numeric sort puts COM1 first, so the
  // kept 255 are COM1 to COM255, plus entry 0 makes 256 entries.
  for (int i = 300; i >= 1; --i) many.push_back("COM" + std::to_string(i));
  List(many);
  ASSERT_EQ(port_.PortCount, 255);
  EXPECT_EQ(port_.Entries.size(), 256u);
  EXPECT_EQ(port_.PortNames[1], "COM1");
  EXPECT_EQ(port_.PortNames[255], "COM255");

  // With an ExtraPort the list still ends at 255. ExtraPort takes the last slot and COM255 drops
  // out.
  port_.ExtraPort = "&USB";
  port_.ZQinit(0, 0, true, 0);
  ASSERT_EQ(port_.PortCount, 255);
  EXPECT_EQ(port_.PortNames[254], "COM254");
  EXPECT_EQ(port_.PortNames[255], "&USB");
  EXPECT_EQ(port_.Entries.back().caption, "&USB");
}

TEST_F(SerialPortTest, ExtraPortIsListedLastEnabledUnprobedAndSelectable) {
  int selections = 0;
  port_.OnClick = [&] { ++selections; };
  // ExtraPort is set before List, so it follows the sorted ports whatever order the machine gave
  // them.
  port_.ExtraPort = "&USB";
  List({"COM2", "COM1"});
  ASSERT_EQ(Names(), (std::vector<std::string>{"COM1", "COM2", "&USB"}));

  // ExtraPort is made unopenable to show that CheckAvail enables it without ever trying to open
  // it.
  backend_.unopenable = {"&USB"};
  port_.ZQdisable();
  port_.CheckAvail(false);
  // The probe opens each real port at the full 115200 baud without parity and opens nothing else.
  EXPECT_EQ(backend_.Lines("open"),
            (std::vector<std::string>{"open COM1 115200 N", "open COM2 115200 N"}));
  EXPECT_TRUE(port_.Entries[3].enabled);

  port_.RadioClick(3);
  EXPECT_EQ(port_.SelectedPort, "&USB");
  EXPECT_EQ(selections, 1);
}

// ZQdisable also turns off entry 0. CheckAvail turns entry 0 back on and enables only the ports
// whose probe opened, and it pumps events while probing.
TEST_F(SerialPortTest, CheckAvailEnablesWhatOpensAndLeavesThePortClosed) {
  List({"COM1", "COM2", "COM3"});
  backend_.unopenable = {"COM2"};
  port_.ZQdisable();
  for (const PortEntry& e : port_.Entries) EXPECT_FALSE(e.enabled);

  port_.CheckAvail(false);
  EXPECT_TRUE(port_.Entries[0].enabled);
  EXPECT_TRUE(port_.Entries[1].enabled);
  EXPECT_FALSE(port_.Entries[2].enabled);
  EXPECT_TRUE(port_.Entries[3].enabled);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_GT(operator_.pumps, 0);

  backend_.log.clear();
  port_.ZQdisable();
  // With no_probe every entry is enabled and no open is tried at all.
  port_.CheckAvail(true);
  for (const PortEntry& e : port_.Entries) EXPECT_TRUE(e.enabled);
  EXPECT_TRUE(backend_.Lines("open").empty());
}

// The probe closes the port and clears the open-state memo. Without that, the next RSinit with the
// same settings would only drain input on a closed port.
TEST_F(SerialPortTest, CheckAvailClosesTheOpenPortAndRSinitReopensIt) {
  List({"COM1", "COM2"});
  ASSERT_TRUE(Open("COM2", 6, 'N'));
  port_.CheckAvail(false);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.OpenName, "");
  EXPECT_EQ(port_.OpenDivisor, 0);
  EXPECT_EQ(port_.OpenParity, '\0');

  backend_.log.clear();
  ASSERT_TRUE(Open("COM2", 6, 'N'));
  // The port is already closed, so no close line comes before the reopen. 115200 / 6 gives 19200.
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"open COM2 19200 N", "dtr 1", "rts 1"}));
}

TEST_F(SerialPortTest, RadioClickSelectsTheNameNotTheCaption) {
  int selections = 0;
  port_.OnClick = [&] { ++selections; };
  List({"COM10", "COM2", "COM1"});
  // ZQinit checks entry 0 without running the selection callback.
  EXPECT_EQ(selections, 0);

  // Entry 3 is COM10 in sorted order. SelectedPort takes the name, not its caption "COM1&0".
  port_.RadioClick(3);
  EXPECT_EQ(port_.SelectedPort, "COM10");
  EXPECT_TRUE(port_.Entries[3].checked);
  EXPECT_FALSE(port_.Entries[0].checked);
  port_.RadioClick(0);
  EXPECT_EQ(port_.SelectedPort, "");
  EXPECT_EQ(selections, 2);

  // Disabled and missing entries cannot be clicked.
  port_.ZQdisable();
  port_.RadioClick(1);
  // Entry 7 does not exist with three ports, so this click is ignored like the click on the
  // disabled entry 1.
  port_.RadioClick(7);
  EXPECT_EQ(port_.SelectedPort, "");
  EXPECT_EQ(selections, 2);
}

TEST_F(SerialPortTest, PortExistsIsExactAndCaseSensitive) {
  // The ports are set without ZQinit, so PortExists answers from the machine's list, not from
  // PortNames.
  backend_.ports = {"COM1", "COM12"};
  EXPECT_TRUE(port_.PortExists("COM1"));
  EXPECT_FALSE(port_.PortExists("com1"));
  EXPECT_FALSE(port_.PortExists("COM2"));
  EXPECT_FALSE(port_.PortExists("COM"));
}

TEST(ParityLetter, EvenOddEitherCaseElseNone) {
  // Only E and O, in either case, choose a parity. Any other letter, '\0' included, means none.
  const std::pair<char, Parity> cases[] = {
      {'E', Parity::kEven}, {'e', Parity::kEven}, {'O', Parity::kOdd},  {'o', Parity::kOdd},
      {'N', Parity::kNone}, {'M', Parity::kNone}, {'0', Parity::kNone}, {'\0', Parity::kNone},
  };
  for (auto [letter, parity] : cases) EXPECT_EQ(ParityFromLetter(letter), parity) << letter;
}

// ---- Opening ----

TEST_F(SerialPortTest, RSinitWithoutAPortFailsWithLastErrorOne) {
  // LastError starts at 0 to show that RSinit sets 1 before it finds no port selected, and the
  // backend is never asked.
  port_.LastError = 0;
  EXPECT_FALSE(port_.RSinit(6, 'N'));
  EXPECT_EQ(port_.LastError, 1u);
  EXPECT_TRUE(backend_.log.empty());
}

TEST_F(SerialPortTest, RSinitWithTheSameSettingsOpensOnceAndThenOnlyDrains) {
  ASSERT_TRUE(Open("COM3", 6, 'N'));
  EXPECT_EQ(port_.LastError, 0u);
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"open COM3 19200 N", "dtr 1", "rts 1"}));

  backend_.input = {1, 2, 3};
  EXPECT_TRUE(port_.RSinit(6, 'N'));
  EXPECT_TRUE(backend_.input.empty());
  EXPECT_EQ(backend_.Lines("open").size(), 1u);
  EXPECT_EQ(backend_.Lines("close").size(), 0u);
  // Three bytes waiting plus one final empty read make at least four pumps.
  EXPECT_GE(operator_.pumps, 4);  // one pump per read attempt

  // Nothing to drain: no read changes LastError, which stays 1.
  EXPECT_TRUE(port_.RSinit(6, 'N'));
  EXPECT_EQ(port_.LastError, 1u);
}

TEST_F(SerialPortTest, RSinitWithOtherSettingsReopensWithBothLinesAsserted) {
  struct Case {
    const char* port;
    uint16_t divisor;
    char parity;
    const char* expected_open;
  };
  // Each speed is 115200 divided by the divisor in integer arithmetic. 12 gives 9600, 96 gives
  // 1200, and 7 gives 16457.14, truncated to 16457.
  const Case cases[] = {
      {"COM3", 12, 'N', "open COM3 9600 N"},
      {"COM3", 24, 'E', "open COM3 4800 E"},
      {"COM3", 6, 'o', "open COM3 19200 O"},
      {"COM4", 6, 'N', "open COM4 19200 N"},
      {"COM3", 4, 'N', "open COM3 28800 N"},
      {"COM3", 18, 'N', "open COM3 6400 N"},
      {"COM3", 96, 'N', "open COM3 1200 N"},
      {"COM3", 7, 'N', "open COM3 16457 N"},
      // The memo compares the letter itself: 'n' is another setting than 'N'.
      {"COM3", 6, 'n', "open COM3 19200 N"},
  };
  // Each round first opens COM3 at divisor 6 with 'N' and drops both lines. The dtr && rts check
  // afterwards then proves that the reopen asserted both again.
  for (const Case& c : cases) {
    backend_.log.clear();
    ASSERT_TRUE(Open("COM3", 6, 'N'));
    port_.RSclrDTR();
    port_.RSclrRTS();
    backend_.log.clear();
    ASSERT_TRUE(Open(c.port, c.divisor, c.parity)) << c.expected_open;
    // DTR is asserted before RTS, and both only after the open succeeded.
    EXPECT_EQ(backend_.log, (std::vector<std::string>{"close", c.expected_open, "dtr 1", "rts 1"}));
    EXPECT_TRUE(backend_.dtr && backend_.rts);
    EXPECT_EQ(port_.OpenName, c.port);
    EXPECT_EQ(port_.OpenDivisor, c.divisor);
    // The memo keeps the parity letter as given ('o', 'n'), while the backend only sees the parity
    // it stands for.
    EXPECT_EQ(port_.OpenParity, c.parity);
    // RSdone empties the memo, so the next round's first Open is a fresh open.
    port_.RSdone();
  }
}

TEST_F(SerialPortTest, RSinitThatCannotOpenLeavesThePortClosed) {
  ASSERT_TRUE(Open("COM3", 6, 'N'));
  backend_.unopenable = {"COM5"};
  // Opening COM5 while COM3 is open leaves nothing open and the memo empty. LastError keeps the 1
  // that RSinit set at its start.
  EXPECT_FALSE(Open("COM5", 6, 'N'));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.OpenName, "");
  EXPECT_EQ(port_.LastError, 1u);

  // A divisor of 0 has no speed: refused without asking the backend.
  backend_.log.clear();
  // 115200 / 0 has no value, so the open is refused before the backend.
  EXPECT_FALSE(Open("COM3", 0, 'N'));
  EXPECT_TRUE(backend_.Lines("open").empty());
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, ModemLinesAndCtsOnlyWhileOpen) {
  // While closed the setters log nothing and CTS reads false, even though the fake's cts is true.
  port_.RSsetDTR();
  port_.RSsetRTS();
  EXPECT_FALSE(port_.RSgetCTS());
  EXPECT_TRUE(backend_.log.empty());

  ASSERT_TRUE(Open("COM1", 1, 'N'));
  backend_.log.clear();
  port_.RSclrRTS();
  port_.RSclrDTR();
  port_.RSsetRTS();
  // Each call reaches the backend at once and in call order.
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"rts 0", "dtr 0", "rts 1"}));
  EXPECT_TRUE(port_.RSgetCTS());
  backend_.cts = false;
  EXPECT_FALSE(port_.RSgetCTS());
}

// ---- Reading and writing ----

TEST_F(SerialPortTest, RSreadGivesWaitingBytesAndReportsFailuresInLastError) {
  uint8_t b = 0;
  // A closed port answers false without a read attempt.
  EXPECT_FALSE(port_.RSread(&b));  // closed
  EXPECT_EQ(backend_.read_attempts, 0);

  ASSERT_TRUE(Open("COM1", 1, 'N'));
  backend_.input = {0x3F};
  EXPECT_TRUE(port_.RSread(&b));
  EXPECT_EQ(b, 0x3F);
  EXPECT_EQ(port_.LastError, 0u);
  EXPECT_FALSE(port_.RSread(&b));

  // A failed read closes nothing, answers false and leaves a non-zero LastError, also when the
  // backend has no code for it.
  backend_.read_fails = true;
  // A code of 0 checks that RSread still leaves a non-zero LastError when the backend gives no
  // code.
  for (uint32_t code : {5u, 0u}) {
    backend_.read_error_code = code;
    port_.LastError = 0;
    EXPECT_FALSE(port_.RSread(&b));
    EXPECT_NE(port_.LastError, 0u);
    if (code != 0) {
      EXPECT_EQ(port_.LastError, code);
    }
  }
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_TRUE(backend_.Lines("close").empty());
}

TEST_F(SerialPortTest, RSaddWritesInChunksOf1024) {
  ASSERT_TRUE(Open("COM1", 1, 'N'));
  std::vector<uint8_t> bytes(1500);
  // i * 7 wraps at 256 and gives each position a distinct pattern, so the final comparison catches
  // lost or reordered bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  port_.RSadd(std::span(bytes).subspan(0, 600));
  port_.RSadd(std::span(bytes).subspan(600, 424));
  // 600 + 424 fills the buffer exactly. The write of those 1024 bytes happens only when the next
  // byte arrives.
  EXPECT_TRUE(backend_.writes.empty());  // exactly 1024 waiting: written only when more come
  port_.RSadd(std::span(bytes).subspan(1024));
  ASSERT_EQ(backend_.writes.size(), 1u);
  EXPECT_EQ(backend_.writes[0].size(), 1024u);

  port_.RSflush();
  ASSERT_EQ(backend_.writes.size(), 2u);
  // The remaining 1500 - 1024 = 476 bytes go out in one piece.
  EXPECT_EQ(backend_.writes[1].size(), 476u);
  std::vector<uint8_t> all = backend_.writes[0];
  all.insert(all.end(), backend_.writes[1].begin(), backend_.writes[1].end());
  EXPECT_EQ(all, bytes);

  port_.RSflush();  // nothing waits any more
  EXPECT_EQ(backend_.writes.size(), 2u);
  // RSwrite's byte reaches the backend at once, as a write of its own.
  port_.RSwrite("Y");
  ASSERT_EQ(backend_.writes.size(), 3u);
  EXPECT_EQ(backend_.writes[2], std::vector<uint8_t>{'Y'});
}

TEST_F(SerialPortTest, BytesAddedWhileClosedOrBeforeRSinitAreLost) {
  // The port is closed, so the bytes are dropped rather than buffered.
  port_.RSadd("lost");
  EXPECT_EQ(port_.WriteCount(), 0u);
  ASSERT_TRUE(Open("COM1", 1, 'N'));
  port_.RSflush();
  EXPECT_TRUE(backend_.writes.empty());

  // RSdone keeps unwritten bytes, RSinit discards them.
  port_.RSadd("kept");
  port_.RSdone();
  // The four bytes still wait after RSdone. The RSinit below discards them, so the flush writes
  // nothing.
  EXPECT_EQ(port_.WriteCount(), 4u);
  ASSERT_TRUE(Open("COM1", 1, 'N'));
  port_.RSflush();
  EXPECT_TRUE(backend_.writes.empty());
}

TEST_F(SerialPortTest, RSclearZeroMakesExactlyOneReadAttempt) {
  ASSERT_TRUE(Open("COM1", 1, 'N'));
  // With ms 0 the drain makes one attempt whether input waits or not, so it removes at most one
  // byte.
  for (std::deque<uint8_t> waiting : {std::deque<uint8_t>{}, std::deque<uint8_t>{1, 2, 3}}) {
    backend_.input = waiting;
    backend_.read_attempts = 0;
    port_.RSclear(0);
    EXPECT_EQ(backend_.read_attempts, 1);
    EXPECT_EQ(backend_.input.size(), waiting.empty() ? 0u : waiting.size() - 1);
  }
}

TEST_F(SerialPortTest, RSclearLastsItsTimeAcrossAWrapOfThe16BitTick) {
  ASSERT_TRUE(Open("COM1", 1, 'N'));
  // Start 40 ms before the low 16 bits wrap, with bytes coming in.
  for (uint32_t start : {0x0001FFD8u, 0xFFFFFFD8u, 5000u}) {
    clock_.Advance(start - clock_.NowMs());
    backend_.input = {9, 9, 9};
    backend_.read_attempts = 0;
    operator_.pumps = 0;
    port_.RSclear(100);
    // Unsigned subtraction gives the right elapsed time even across the 32-bit wrap.
    const uint32_t elapsed = clock_.NowMs() - start;
    EXPECT_GE(elapsed, 100u) << start;
    EXPECT_LT(elapsed, 110u) << start;
    EXPECT_TRUE(backend_.input.empty());
    // Empty reads wait on the port in between: no spinning on the read.
    EXPECT_LE(backend_.read_attempts, 3 + 100);
    EXPECT_GT(operator_.pumps, 0);
  }
}

TEST_F(SerialPortTest, RSclearOnAClosedPortStillLetsTheTimePass) {
  // With no port open there are no reads, yet the clock still moves at least 30 ms past the
  // starting 1000.
  port_.RSclear(30);
  EXPECT_GE(clock_.NowMs() - 1000, 30u);
  EXPECT_EQ(backend_.read_attempts, 0);
}

}  // namespace
}  // namespace isp
