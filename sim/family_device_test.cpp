// The simulated family device on its own: it enters only on its family's entry, counts what a
// tool does wrong, answers the ready request, moves to its faster line, and sends again what a
// closed port lost.
#include "sim/family_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/device_sets.h"
#include "link/entry_engines.h"
#include "link/identification.h"
#include "link/family_entry_data.h"
#include "sim/testing/engine_rig.h"
#include "sim/usb_device.h"
#include "transport/serial_port.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Stage = FamilyDevice::Stage;

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "; ";
  return out;
}

struct Rig : testing::EngineRig<FamilyDevice> {
  explicit Rig(FamilySetup setup) : EngineRig(setup.code, setup) {}
  explicit Rig(uint16_t code, bool restarted = false)
      : Rig(FamilySetup::ForCode(code, restarted)) {}

  bool HasMismatch(const std::string& part) const {
    for (const std::string& m : device.mismatches()) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Bytes that reach the tool within `ms`.
  Bytes Receive(uint32_t ms) {
    Bytes out;
    const uint32_t start = clock.NowMs();
    while (clock.NowMs() - start < ms) {
      uint8_t b;
      if (port.RSread(&b)) {
        out.push_back(b);
      } else {
        port.WaitReadable(10);
      }
    }
    return out;
  }
};

Bytes Phrase(std::span<const uint8_t> phrase) { return Bytes(phrase.begin(), phrase.end()); }

TEST(FamilyDevice, StaysInItsApplicationAndCountsWhatTheToolGotWrong) {
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(EngineContext&)> tool;
    std::string mismatch;
  };
  const Case cases[] = {
      {"phrase without its split delay", 26,
       [](EngineContext& e) {
         OpenPort(e, 1, 'N');
         e.link.LinkWakeUp();
         e.link.LinkSendFrame(kKeyedEntryPhrase);
       },
       "pause of 200 ms before the last"},
      {"phrase without the wake-up", 26,
       [](EngineContext& e) {
         OpenPort(e, 1, 'N');
         e.link.LinkSendFrame(kKeyedEntryPhrase, 200);
       },
       "0 FF bytes before the entry bytes, 8 wanted"},
      {"phrase at another speed", 26,
       [](EngineContext& e) {
         OpenPort(e, 2, 'N');
         e.link.LinkWakeUp();
         e.link.LinkSendFrame(kKeyedEntryPhrase, 200);
       },
       "a byte at 57600 N while the application listens at 115200 N"},
      {"random bytes that do not belong together", 57,
       [](EngineContext& e) {
         OpenPort(e, 24, 'N');
         e.link.LinkWakeUp();
         Bytes phrase = Phrase(kPromptFamilyPhrase);
         std::copy_n(Bytes{0x12, 0x40, 0xED, 0xBE}.begin(), 4, phrase.end() - 4);
         e.link.LinkSendFrame(phrase);
       },
       "random bytes do not fit"},
      {"another command frame", 34,
       [](EngineContext& e) {
         OpenPort(e, 6, 'N');
         e.link.LinkSendCommand(Bytes{'E', 'N', 'T'});
       },
       "not the entry command"},
      {"block without the quiet after the FF train", 76,
       [](EngineContext& e) {
         OpenPort(e, 12, 'N');
         for (int i = 0; i < 256; ++i) e.link.LinkSendFrame(Bytes{0xFF});
         e.link.LinkSendFrame(kFfTrainBlock, 50);
       },
       "no pause of 200 ms before the entry bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.code);
    c.tool(r.ctx);
    r.Receive(2000);
    EXPECT_EQ(r.device.stage(), Stage::kApplication);
    EXPECT_TRUE(r.HasMismatch(c.mismatch)) << Joined(r.device.mismatches());
  }
}

// The pause before the phrase's last byte, as the device's clock sees it; the slack lets a pause
// count that looks shorter by no more than it.
TEST(FamilyDevice, SplitPauseIsMeasuredWithItsSlack) {
  struct Case {
    uint32_t slack_ms;
    uint32_t pause_ms;
    bool enters;
  };
  const Case cases[] = {{0, 200, true}, {0, 199, false}, {20, 180, true}, {20, 179, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slack " << c.slack_ms << ", pause " << c.pause_ms);
    FamilySetup setup = FamilySetup::ForCode(26);  // its phrase's last byte follows 200 ms later
    setup.pause_slack_ms = c.slack_ms;
    FamilyDevice device(setup);
    const LineSettings line{.open = true, .baud = setup.app_baud, .parity = setup.app_parity};
    device.OnLineChange(line, 0);
    Bytes bytes(size_t(setup.lead_ff), 0xFF);
    bytes.insert(bytes.end(), setup.trigger.begin(), setup.trigger.end());
    uint32_t now = 10;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) device.OnByteFromTool(bytes[i], now, line);
    device.OnByteFromTool(bytes.back(), now + c.pause_ms, line);
    EXPECT_EQ(device.stage() != Stage::kApplication, c.enters);
    EXPECT_EQ(device.mismatches().empty(), c.enters) << Joined(device.mismatches());
  }
}

// A device found by trying speeds takes the tries at other speeds for noise, not for mistakes.
TEST(FamilyDevice, TriedSpeedsAreNoiseForACyclingDevice) {
  Rig r(12);  // listens at 19200 for the phrase and the word 0396
  Bytes entry = Phrase(kCyclingFamilyPhrase);
  entry.insert(entry.end(), {0x96, 0x03});
  OpenPort(r.ctx, 12, 'N');
  r.link.LinkWakeUp();
  r.link.LinkSendFrame(entry);
  OpenPort(r.ctx, 6, 'N');
  r.link.LinkWakeUp();
  r.link.LinkSendFrame(entry);
  EXPECT_EQ(r.Receive(1000), Bytes{'?'});
  EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
}

TEST(FamilyDevice, ReadyRequestIsAnsweredWithTheBannerAndTheBootloaderTakesOver) {
  FamilySetup setup = FamilySetup::ForCode(117);  // in its bootloader from the start
  setup.banner = "ISP ready";
  Rig r(setup);
  OpenPort(r.ctx, 1, 'N');
  EXPECT_EQ(r.device.stage(), Stage::kAwaitReady);
  r.link.LinkSendFrame(Bytes{'x', 'y'});  // not the request: counted, and the request still works
  r.link.LinkSendFrame(setup.ready_request);
  EXPECT_EQ(r.Receive(200), Bytes(setup.banner.begin(), setup.banner.end()));
  EXPECT_TRUE(r.device.in_bootloader());
  EXPECT_TRUE(r.HasMismatch("bytes before the ready request"));
  EXPECT_TRUE(ScrambleSessionStart(r.ctx));
  Identification id;
  EXPECT_TRUE(IspIdentify(r.ctx, &id));
  EXPECT_EQ(id.type, 117);
}

TEST(FamilyDevice, SpeedCommandMovesTheBootloaderToItsFasterLine) {
  FamilySetup setup = FamilySetup::ForCode(49);
  setup.entry = FamilySetup::Entry::kNone;
  setup.expects_ready = false;
  Rig r(setup);
  OpenPort(r.ctx, 24, 'N');
  ASSERT_TRUE(r.device.in_bootloader());
  ASSERT_TRUE(ScrambleSessionStart(r.ctx));
  const Bytes foreign{0x3A, 0x0B, 0x08};
  const Bytes own{0x3A, 0x00, 0x1A};
  r.op.yes_no_answers = {false};
  EXPECT_FALSE(IspCommandAck(r.ctx, foreign).confirmed) << "not its speed: never confirmed";
  EXPECT_TRUE(r.HasMismatch("speed command the device does not take"));
  EXPECT_EQ(r.device.boot_baud(), 4800u);

  r.state.AbortFlag = false;
  r.run.RetryDeclined = false;
  EXPECT_TRUE(IspCommandAck(r.ctx, own).confirmed) << "confirmed at the old speed";
  EXPECT_EQ(r.device.boot_baud(), 19200u);
  r.link.LinkSendFrame(Bytes{1});  // the old speed: garbled for the device now
  EXPECT_TRUE(r.HasMismatch("a byte at 4800 N while the bootloader listens at 19200 N"));
  OpenPort(r.ctx, 6, 'N');
  Identification id;
  EXPECT_TRUE(IspIdentify(r.ctx, &id));
}

// The bootloader's prompt goes out once its time has come; a port that the tool closes before
// the prompt arrives loses it, so the device sends it again when the port is next opened at its
// speed.
TEST(FamilyDevice, PromptLostToAClosedPortIsSentAgainOnTheReopen) {
  Rig r(53);  // started by the operator: up 300 ms after the line is opened at 115200
  OpenPort(r.ctx, 1, 'N');
  EXPECT_TRUE(r.Receive(100).empty());
  r.port.RSdone();
  r.clock.Advance(1000);
  EXPECT_TRUE(r.Receive(100).empty());
  OpenPort(r.ctx, 2, 'N');  // another speed: not there
  EXPECT_TRUE(r.Receive(500).empty());
  OpenPort(r.ctx, 1, 'N');
  EXPECT_EQ(r.Receive(200), Bytes{'?'});
  EXPECT_EQ(r.device.prompts_sent(), 1);
}

TEST(FamilyDevice, RestartedDevicePromptsOnlyWhereItRestarted) {
  Rig r(17, /*restarted=*/true);  // the fixed-phrase family restarts at 19200
  OpenPort(r.ctx, 2, 'N');        // where it listens after the phrase
  EXPECT_TRUE(r.Receive(1000).empty());
  OpenPort(r.ctx, 6, 'N');
  EXPECT_EQ(r.Receive(1000), Bytes{'?'});
  EXPECT_TRUE(r.pipe.log().Bytes(Direction::kToolToDevice).empty());
}

// A pseudo-terminal shows no parity. A bus module that cannot see it takes its calls' speed for
// their even parity and prompts on the bootloader's line; one that can see it hears nothing on a
// line without parity.
TEST(FamilyDevice, BusModuleWhereTheLineShowsNoParity) {
  for (const bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "parity visible" : "parity not visible");
    FamilySetup setup = FamilySetup::ForCode(14);
    setup.parity_visible = visible;
    FamilyDevice device(setup);
    const LineSettings calls{.open = true, .baud = 4800, .parity = Parity::kNone};
    device.OnLineChange(calls, 0);
    Bytes heard;
    uint32_t now = 10;
    for (uint8_t slot : {uint8_t(setup.slot - 1), setup.slot}) {
      Bytes call{slot};
      call.insert(call.end(), setup.bus_phrase_a.begin(), setup.bus_phrase_a.end());
      for (uint8_t b : call) {
        const DeviceReply reply = device.OnByteFromTool(b, now++, calls);
        heard.insert(heard.end(), reply.bytes.begin(), reply.bytes.end());
      }
    }
    device.OnLineChange({}, now);
    const DeviceReply prompt =
        device.OnLineChange({.open = true, .baud = 57600, .parity = Parity::kNone}, now + 100);
    if (visible) {
      EXPECT_TRUE(heard.empty());
      EXPECT_TRUE(prompt.bytes.empty());
      continue;
    }
    Bytes answer{setup.slot};
    answer.insert(answer.end(), setup.bus_answer.begin(), setup.bus_answer.end());
    EXPECT_EQ(heard, answer) << "only its own slot answers";
    EXPECT_EQ(prompt.bytes, Bytes{'?'});
    EXPECT_TRUE(device.mismatches().empty()) << Joined(device.mismatches());
  }
}

TEST(FamilyDevice, SealedHandshakeAnswersTheRequestAndEntersOnItsEcho) {
  Rig r(146);
  OpenPort(r.ctx, 6, 'N');
  const Bytes request{0xFF, 0x00, 0x00, 0x00, 0x00};
  r.link.LinkSendSealed(Bytes{0x01, 0x02});
  EXPECT_TRUE(r.link.LinkReadSealed().empty());
  EXPECT_TRUE(r.HasMismatch("neither the request nor the echo"));
  r.state.AbortFlag = false;
  r.link.LinkSendSealed(request);
  const Bytes answer = r.link.LinkReadSealed();
  ASSERT_EQ(answer.size(), 5u);
  EXPECT_EQ(answer[0], 0xFF);
  EXPECT_EQ(r.device.stage(), Stage::kApplication);
  r.link.LinkSendSealed(answer);
  r.Receive(50);
  EXPECT_EQ(r.device.stage(), Stage::kKeyExchange) << "restarted into the keyed bootloader";
}

// Every serial code has a device: one that listens for entry bytes knows them, and one that
// expects a ready request knows it.
TEST(FamilySetup, EveryKnownSerialCodeIsBuilt) {
  kCatalogueCodes.ForEach([](uint16_t code) {
    if (IsUsbDeviceType(code)) return;
    const FamilySetup s = FamilySetup::ForCode(code);
    EXPECT_EQ(s.code, code);
    EXPECT_TRUE(s.entry != FamilySetup::Entry::kTrigger || !s.trigger.empty()) << code;
    EXPECT_TRUE(!s.expects_ready || s.ready_request.size() == 16) << code;
    EXPECT_EQ(s.bootloader.identity.type, code);
  });
}

}  // namespace
}  // namespace isp::sim
