/*
 * Tests the emulated backend by playing the emulator on the far end of a socket pair: the fixture
 * writes emulator lines, reads the lines the program sends and collects the events the reader
 * thread queues. Each wait on the other thread is bounded by kPatienceMs, and EventsOf uses a
 * marker arrival to know that every earlier line has been handled, so tests of dropped lines need
 * no sleeps. Two more tests check the reader thread's lifetime and connecting by socket path.
 */
#include "transport/hid_emulation_posix.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

namespace isp {
namespace {

// Bounds every wait of a test on the other thread, so that a fault fails instead of hanging.
constexpr int kPatienceMs = 5000;

// A zero timeout only checks without waiting; true only when poll reports input, which end of
// stream also gives.
bool Readable(int fd, int timeout_ms = 0) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

// An arrival line with every field ParseArrival requires; its language string is "0409", so
// passing that as `serial` makes a device without a serial.
std::string ArriveLine(uint64_t id, const std::string& serial = "S-1", int input_length = 64) {
  return R"({"op":"arrive","id":)" + std::to_string(id) +
         R"(,"vendor_id":4660,"product_id":131,"product":"Panel Link","serial":")" + serial +
         R"(","manufacturer":"Maker","language":"0409","input_length":)" +
         std::to_string(input_length) + R"(,"output_length":133})";
}

// The test plays the emulator on one end of a socket pair; the backend holds the other.
class HidEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    emulator_ = fds[1];
    // The log callback runs on the reader thread, hence log_mutex_.
    backend_ = std::make_unique<EmulatedHidBackend>(fds[0], "2.5.1", [this](std::string_view t) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(t);
    });
    // The hello is taken first, so later ReadLine calls see only output lines.
    ASSERT_EQ(ReadLine(), R"({"op":"hello","program":"isp","version":"2.5.1"})");
  }
  void TearDown() override {
    // Destroying the backend first stops its reader through the stop pipe before its peer closes.
    backend_.reset();
    if (emulator_ >= 0) close(emulator_);
  }

  void Send(const std::string& text) {
    ASSERT_EQ(send(emulator_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  void SendLine(const std::string& line) { Send(line + "\n"); }

  // One line the program sent, without its newline; empty when none comes.
  std::string ReadLine() {
    std::string line;
    char c;
    // One byte at a time, so nothing past the newline is consumed.
    while (Readable(emulator_, kPatienceMs) && recv(emulator_, &c, 1, 0) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  // Waits for `count` events; fewer come back when they do not arrive in time.
  std::vector<HidEvent> Events(size_t count) {
    std::vector<HidEvent> all;
    // Each wake takes every waiting event, so more than `count` may come back.
    while (all.size() < count && Readable(backend_->EventFd(), kPatienceMs)) {
      for (HidEvent& e : backend_->TakeEvents()) all.push_back(std::move(e));
    }
    return all;
  }

  // Sends the lines, then the arrival of a marker device (ids from 1000 on, one per call): once
  // it is taken, the reader has dealt with every line before it. Returns the events before it.
  std::vector<HidEvent> EventsOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) SendLine(line);
    // Markers stay attached, so later Enumerate calls list them.
    const uint64_t marker = next_marker_++;
    SendLine(ArriveLine(marker));
    std::vector<HidEvent> all;
    while (Readable(backend_->EventFd(), kPatienceMs)) {
      for (HidEvent& e : backend_->TakeEvents()) {
        // The reader handles lines in order and queues their events in order, so the marker's
        // arrival follows every event of the lines before it.
        if (e.kind == HidEvent::Kind::kArrival && e.id == marker) return all;
        all.push_back(std::move(e));
      }
    }
    ADD_FAILURE() << "the marker never arrived";
    return all;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  bool Write(std::vector<uint8_t> report, std::string* text = nullptr, uint32_t* code = nullptr) {
    std::string ignored_text;
    uint32_t ignored_code = 0;
    return backend_->WriteReport(report, text ? text : &ignored_text, code ? code : &ignored_code);
  }

  int emulator_ = -1;
  uint64_t next_marker_ = 1000;
  std::unique_ptr<EmulatedHidBackend> backend_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(HidEmulation, ArrivalsCarryEveryFieldAndListTheAttachedDevices) {
  // The first arrival comes in two pieces, as a stream may cut it; the second ends in CR LF.
  const std::string first = ArriveLine(5, "A17");
  // The cut falls inside the first object, so the reader must keep the tail and join it with the
  // next recv.
  Send(first.substr(0, 20));
  Send(first.substr(20) + "\n" + ArriveLine(9, "0409") + "\r\n");
  std::vector<HidEvent> events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, HidEvent::Kind::kArrival);
  const HidDeviceInfo& info = events[0].info;
  EXPECT_EQ(events[0].id, 5u);
  EXPECT_EQ(info.id, 5u);
  EXPECT_EQ(info.vendor_id, 4660);
  EXPECT_EQ(info.product_id, 131);
  EXPECT_EQ(info.product, "Panel Link");
  EXPECT_EQ(info.serial, "A17");
  EXPECT_EQ(info.manufacturer, "Maker");
  EXPECT_EQ(info.input_length, 64);
  EXPECT_EQ(info.output_length, 133);
  // A serial string equal to the language string is no serial.
  EXPECT_EQ(events[1].info.serial, "");

  // Listed in id order.
  std::vector<HidDeviceInfo> listed = backend_->Enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, 5u);
  EXPECT_EQ(listed[1].id, 9u);

  // The second removal is accepted silently: one event and no log entry.
  events = EventsOf({R"({"op":"remove","id":5})", R"({"op":"remove","id":5})"});
  ASSERT_EQ(events.size(), 1u) << "a second removal of a gone device is no event";
  EXPECT_EQ(events[0].kind, HidEvent::Kind::kRemoval);
  EXPECT_EQ(events[0].id, 5u);
  listed = backend_->Enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, 9u);
  // The marker from EventsOf is now attached.
  EXPECT_EQ(listed[1].id, 1000u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(HidEmulation, InputAndReadErrorsReachOnlyTheDeviceInUse) {
  EventsOf({ArriveLine(1), ArriveLine(2)});
  // A failed Open leaves no device in use.
  EXPECT_FALSE(backend_->Open(3));
  EXPECT_FALSE(backend_->HasDevice());
  ASSERT_TRUE(backend_->Open(2));
  EXPECT_TRUE(backend_->HasDevice());

  // Device 1 is attached but not in use, so its input and read error are dropped; the spaced form
  // misses the compact fast path and goes through the JSON reader; hex digits of either case read
  // alike.
  std::vector<HidEvent> events = EventsOf({
      R"({"op":"input","id":1,"report":"01 00"})",
      R"({"op":"input","id":2,"report":"01 8f Ab 00"})",
      // Any JSON form of the same object is read alike.
      R"({ "report" : "01 8F AB 00", "id" : 2, "op" : "input" })",
      R"({"op":"read_error","id":1})",
      R"({"op":"read_error","id":2})",
  });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, HidEvent::Kind::kInput);
  EXPECT_EQ(events[0].id, 2u);
  EXPECT_EQ(events[0].report, (std::vector<uint8_t>{0x01, 0x8F, 0xAB, 0x00}));
  EXPECT_EQ(events[1].report, events[0].report);
  EXPECT_EQ(events[2].kind, HidEvent::Kind::kReadError);
  EXPECT_EQ(events[2].id, 2u);

  // Opening another device moves the reader; closing stops it.
  ASSERT_TRUE(backend_->Open(1));
  // Input of device 2, no longer in use, is now dropped.
  events = EventsOf(
      {R"({"op":"input","id":2,"report":"02"})", R"({"op":"input","id":1,"report":"03"})"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 1u);
  backend_->Close();
  EXPECT_FALSE(backend_->HasDevice());
  // After Close no input is queued, even of an attached device.
  EXPECT_TRUE(EventsOf({R"({"op":"input","id":1,"report":"04"})"}).empty());
}

TEST_F(HidEmulation, WrittenReportsGoOutAsHexBytesOfTheDeviceInUse) {
  EventsOf({ArriveLine(7)});
  std::string text;
  uint32_t code = 0;
  // Refused before any device is opened, with a text filled in.
  EXPECT_FALSE(Write({0x01}, &text, &code)) << "no device is in use yet";
  EXPECT_FALSE(text.empty());

  ASSERT_TRUE(backend_->Open(7));
  EXPECT_EQ(backend_->OutputReportLength(), 133);
  ASSERT_TRUE(Write({0x01, 0x80, 0x0A, 0xFF, 0x00}));
  // The output line has the hand-built form, with upper-case hex.
  EXPECT_EQ(ReadLine(), R"({"op":"output","id":7,"report":"01 80 0A FF 00"})");

  // A removed device keeps its capabilities until it is closed, but takes no reports.
  EventsOf({R"({"op":"remove","id":7})"});
  text.clear();
  // The device is still open but no longer attached, so the removed text comes back while
  // open_info_ keeps the output length.
  EXPECT_FALSE(Write({0x01, 0x02}, &text, &code));
  EXPECT_EQ(text, "The emulated USB device has been removed.");
  EXPECT_EQ(backend_->OutputReportLength(), 133);
  // A zero timeout is enough: anything sent would already be waiting.
  EXPECT_FALSE(Readable(emulator_)) << "nothing may reach the emulator for a removed device";
}

TEST_F(HidEmulation, MalformedLinesAreLoggedOnceEachAndIgnoredUnknownOpsSilently) {
  // Input length 4, so reports of up to five bytes are taken.
  EventsOf({ArriveLine(1, "S", 4)});
  ASSERT_TRUE(backend_->Open(1));
  // Each of these is logged once, in order, and its log entry quotes its start; every one misses
  // or fails the fast path and is caught by a JSON check.
  const std::vector<std::string> malformed = {
      "this is no JSON",
      R"([1,2,3])",
      R"({"id":1})",
      R"({"op":7,"id":1})",
      R"({"op":"arrive","id":3,"vendor_id":4660})",
      R"({"op":"arrive","id":3,"vendor_id":-1,"product_id":1,"product":"","serial":"",)"
      R"("manufacturer":"","language":"","input_length":64,"output_length":64})",
      R"({"op":"arrive","id":3,"vendor_id":70000,"product_id":1,"product":"","serial":"",)"
      R"("manufacturer":"","language":"","input_length":64,"output_length":64})",
      ArriveLine(1),  // already attached
      R"({"op":"remove"})",
      R"({"op":"read_error","id":"1"})",
      R"({"op":"input","id":1})",
      R"({"op":"input","id":1,"report":""})",
      R"({"op":"input","id":1,"report":"01 0G"})",
      R"({"op":"input","id":1,"report":"0100"})",
      R"({"op":"input","id":1,"report":"01  00"})",
      R"({"op":"input","id":1,"report":"01-00"})",
      R"({"op":"input","id":1,"report":" 01"})",
      R"({"op":"input","id":1,"report":"01 0"})",
      R"({"op":"input","id":1,"report":"01 02 03 04 05 06"})",  // input length 4, plus one
      R"({"op":"input","id":01,"report":"01"})",                // no JSON number
  };
  std::vector<std::string> lines = malformed;
  // An unknown op and an empty line are ignored without log entries.
  lines.push_back(R"({"op":"dance","id":1})");
  lines.push_back("");
  lines.push_back(R"({"op":"input","id":1,"report":"01 02 03 04 05"})");  // the longest taken
  std::vector<HidEvent> events = EventsOf(lines);

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].report.size(), 5u);
  std::vector<std::string> log = Log();
  // One entry per malformed line and none for the ignored ones.
  ASSERT_EQ(log.size(), malformed.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_NE(log[i].find(malformed[i].substr(0, 20)), std::string::npos) << log[i];
  }
  // The arrivals of id 3 were rejected, so only device 1 and markers 1000 and 1001 are attached.
  EXPECT_EQ(backend_->Enumerate().size(), 3u);  // device 1 and two markers
}

TEST_F(HidEmulation, AnOverlongLineIsDroppedUpToItsNewline) {
  // Exactly kMaxLineBytes is not yet over the limit; the 'y' bytes push the unfinished line past
  // it.
  Send(std::string(1 << 20, 'x'));
  Send(std::string(5000, 'y'));
  // "z" ends the overlong line, so it is dropped with it rather than logged as malformed; the
  // arrival after it is handled.
  std::vector<HidEvent> events = EventsOf({"z", ArriveLine(4)});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 4u);
  // Only the overlong line is logged.
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(HidEmulation, TheEmulatorClosingRemovesEveryDeviceAndWritesFail) {
  EventsOf({ArriveLine(1), ArriveLine(2)});
  ASSERT_TRUE(backend_->Open(2));
  // Handled at end of stream, before the removals.
  Send(R"({"op":"input","id":2,"report":"01 00"})");  // the last line without its newline
  close(emulator_);
  emulator_ = -1;

  std::vector<HidEvent> events = Events(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, HidEvent::Kind::kInput);
  std::vector<uint64_t> removed;
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, HidEvent::Kind::kRemoval);
    removed.push_back(events[i].id);
  }
  // Removals come in id order, including the marker of EventsOf.
  EXPECT_EQ(removed, (std::vector<uint64_t>{1, 2, 1000}));
  EXPECT_TRUE(backend_->Enumerate().empty());
  // No device is attached any more.
  EXPECT_FALSE(backend_->Open(1));

  std::string text;
  uint32_t code = 0;
  // open_ is still set, yet the closed connection is reported first.
  EXPECT_FALSE(Write({0x01}, &text, &code));
  EXPECT_EQ(text, "The USB emulator has closed the connection.");
  EXPECT_NE(code, 0u);
}

TEST_F(HidEmulation, EventDescriptorIsReadableExactlyWhileEventsWait) {
  // No events yet, so not readable.
  EXPECT_FALSE(Readable(backend_->EventFd()));
  SendLine(ArriveLine(1));
  ASSERT_TRUE(Readable(backend_->EventFd(), kPatienceMs));
  // Polling leaves the descriptor readable; only TakeEvents clears it.
  EXPECT_TRUE(Readable(backend_->EventFd())) << "looking must not take the wake-up";
  EXPECT_EQ(backend_->TakeEvents().size(), 1u);
  EXPECT_FALSE(Readable(backend_->EventFd()));
}

// One entry per thread of this process under /proc/self/task, so this count works only on Linux.
size_t ThreadCount() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

TEST(HidEmulationLifetime, DestructionStopsTheReaderAndClosesTheSocket) {
  const size_t before = ThreadCount();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    EmulatedHidBackend backend(fds[0], "1.0", [](std::string_view) {});
    // The reader thread is the only one added.
    EXPECT_EQ(ThreadCount(), before + 1);
  }
  // The destructor joined the reader.
  EXPECT_EQ(ThreadCount(), before);
  // The hello, then the end of the stream: the backend's end is closed.
  char buffer[256];
  // The hello fits the buffer and is already waiting, so one recv takes it whole.
  ssize_t n = recv(fds[1], buffer, sizeof buffer, 0);
  EXPECT_GT(n, 0);
  EXPECT_EQ(buffer[n - 1], '\n');
  EXPECT_TRUE(Readable(fds[1], kPatienceMs));
  // Zero bytes: the backend's end is closed.
  EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, 0), 0);
  close(fds[1]);
}

TEST(HidEmulationConnect, ConnectsToTheNamedSocketOrSaysWhyNot) {
  // A directory for this process, removed at the end.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("isp-hid-emu-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "usb.sock").string();

  std::string error;
  // No one listens yet, so connect fails and the error names the path.
  EXPECT_EQ(MakeEmulatedHidBackend(path, "1.0", &error), nullptr);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  error.clear();
  // 200 bytes is more than sun_path holds, so the path is refused before any socket is made.
  EXPECT_EQ(MakeEmulatedHidBackend(std::string(200, 'p'), "1.0", &error), nullptr);
  EXPECT_FALSE(error.empty());

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps the final null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a backlog, connect completes before accept, so the factory returns and its hello waits in
  // the socket.
  ASSERT_EQ(listen(listener, 1), 0);
  auto backend = MakeEmulatedHidBackend(path, "3.0", &error);
  ASSERT_NE(backend, nullptr) << error;
  int emulator = accept(listener, nullptr, nullptr);
  ASSERT_GE(emulator, 0);
  const std::string hello = R"({"op":"hello","program":"isp","version":"3.0"})"
                            "\n";
  std::string got(hello.size(), '\0');
  ASSERT_TRUE(Readable(emulator, kPatienceMs));
  // MSG_WAITALL waits until the whole hello has arrived.
  EXPECT_EQ(recv(emulator, got.data(), got.size(), MSG_WAITALL), ssize_t(hello.size()));
  EXPECT_EQ(got, hello);

  // The backend goes first, so its reader is stopped by the pipe and never sees the emulator's end
  // close.
  backend.reset();
  close(emulator);
  close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace isp
