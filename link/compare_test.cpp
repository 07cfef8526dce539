// Version comparison and verification against a simulated flash device, in-process on the
// virtual clock.
#include "link/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "sim/byte_pipe.h"
#include "sim/flash_model.h"
#include "sim/loopback_backend.h"
#include "sim/testing/engine_rig.h"
#include "tools/isp-pack/image_synth.h"
#include "tools/isp-pack/testing/images.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
// A stuffed-frame device that never scrambles and belongs to the memory-write set.
constexpr uint16_t kPanel = 241;

// Every test image comes from here with seed 7 unless a seed is given. Passing the same bytes as
// image and flash lets a run find "the same".
Bytes ImageOfProfile(int profile, uint64_t seed = 7) {
  return pack::testing::ImageOfProfile(profile, seed);
}

// A rig around a simulated flash device. The device holds `flash` while the comparison reads
// `image`, and the three-argument form makes both the same bytes.
struct Fixture : sim::testing::EngineRig<sim::FlashModel> {
  Fixture(uint16_t code, int profile, Bytes image_bytes, Bytes flash)
      : EngineRig(code, code, profile, std::move(flash)), image(std::move(image_bytes)) {
    port.RSinit(1, 'N');
    run.MemoryProfile = profile;
    // The span points at the fixture's own `image` member, which is built in the initializer list
    // before this body runs.
    input.image = image;
    input.image_size = image.size();
    input.memory_profile = profile;
    input.device_type = code;
  }
  Fixture(uint16_t code, int profile, const Bytes& image_bytes)
      : Fixture(code, profile, image_bytes, image_bytes) {}

  // Report is on and the relay is 0, so every run ends its status line with "the same" or "new"
  // unless it is stopped.
  bool Run(bool verify) { return Compare_uP(ctx, input, verify, /*report=*/true, 0); }
  // Counts rows whose text starts with `text`. Tests use "Comparing" or "Verifying" rows to count
  // how often a comparison began from the top.
  int LinesWith(const std::string& text) const {
    int n = 0;
    for (int i = 1; i <= status.Rows(); ++i) n += status.line(i).text.find(text) == 0;
    return n;
  }

  Bytes image;
  CompareInput input;
};

// Requests in one clean pass run from first_page up to, but not including, last_verify or
// last_compare. Comparing under profile 10 skips 32 pages, 1984 to 2015.
int PagesAsked(int profile, bool verify) {
  const ProfilePages pages = PagesOfProfile(profile).value();
  int n = (verify ? pages.last_verify : pages.last_compare) - pages.first_page;
  if (profile == 10 && !verify) n -= 32;
  return n;
}

// For every profile in both modes, identical flash gives "the same" in one round, with each page
// asked once from first_page. A flipped bit then gives "new".
TEST(CompareUp, EveryProfileFindsTheSameFirmwareAndAChangedPage) {
  for (int profile = 0; profile <= kMaxProfile; ++profile) {
    const Bytes image = ImageOfProfile(profile);
    const ProfilePages pages = PagesOfProfile(profile).value();
    for (bool verify : {false, true}) {
      SCOPED_TRACE("profile " + std::to_string(profile) + (verify ? " verifying" : " comparing"));
      Fixture same(kPanel, profile, image);
      EXPECT_TRUE(same.Run(verify));
      EXPECT_EQ(same.status.LastStatus(), "the same");
      EXPECT_EQ(same.LinesWith(verify ? "Verifying" : "Comparing"), 1);
      const auto& asked = same.device.check_requests();
      ASSERT_EQ(int(asked.size()), PagesAsked(profile, verify));
      EXPECT_EQ(asked.front().page, pages.first_page);
      for (const auto& r : asked) {
        ASSERT_GE(r.page, 0) << "an address that names no page";
        // Under profile 13, pages above 1983 go through relay 1.
        EXPECT_EQ(r.relay, profile == 13 && r.page > 1983 ? 1 : 0) << r.page;
        // Profile 13 always asks with 'L'. Profile 10 uses 'C' when verifying or from page 1984
        // on, and the rest use 'C' only when verifying.
        const bool c = profile == 13 ? false : profile == 10 ? verify || r.page >= 1984 : verify;
        EXPECT_EQ(r.letter, c ? 'C' : 'L') << r.page;
      }

      Bytes changed = image;
      const int page = pages.first_page + 3;
      // Example: with first_page 0 this flips bit 0x40 of byte 3 * 128 + 17 = 401, in the flash
      // copy only.
      changed[size_t(page) * kPageSize + 17] ^= 0x40;
      Fixture differs(kPanel, profile, image, changed);
      EXPECT_FALSE(differs.Run(verify));
      EXPECT_EQ(differs.status.LastStatus(), "new");
      // The changed page is asked kMismatchLimit times, 3, and the comparison then ends without
      // asking the next page.
      EXPECT_EQ(differs.device.requests(page), kMismatchLimit);
      EXPECT_EQ(differs.device.requests(page + 1), 0);
    }
  }
}

// Each case names a profile and mode, plus an optional device setup, the expected result and an
// optional extra check.
TEST(CompareUp, EdgeCases) {
  struct Case {
    const char* name;
    int profile;
    bool verify;
    void (*setup)(Fixture&);
    bool same;
    void (*check)(const Fixture&);
  };
  const Case cases[] = {
      {"an uncomplemented pair answer counts as no answer", 34, false,
       [](Fixture& f) { f.device.SetUncomplemented(0, 1); }, true,
       [](const Fixture& f) {
         // One uncomplemented answer on page 0 costs one extra request, 2 in all, within the same
         // round.
         EXPECT_EQ(f.device.requests(0), 2);
         EXPECT_EQ(f.LinesWith("Comparing"), 1) << "one bad answer does not restart";
       }},
      {"profile 10 compares around its gap", 10, false, nullptr, true,
       [](const Fixture& f) {
         // Around the gap, pages 1980 to 1983 and 2016 to 2019 are asked once and the 32 gap pages
         // never.
         for (int q = 1980; q < 2020; ++q)
           EXPECT_EQ(f.device.requests(q), q >= 1984 && q <= 2015 ? 0 : 1) << q;
       }},
      {"profile 10 verifies its gap", 10, true, nullptr, true,
       [](const Fixture& f) { EXPECT_EQ(f.device.requests(2000), 1); }},
      {"a first mismatch is asked again and accepted", 16, false,
       [](Fixture& f) { f.device.SetWrongAnswers(9, 1); }, true,
       [](const Fixture& f) { EXPECT_EQ(f.device.requests(9), 2); }},
      {"two mismatches in a row are still repeated", 16, true,
       [](Fixture& f) { f.device.SetWrongAnswers(9, 2); }, true,
       [](const Fixture& f) { EXPECT_EQ(f.device.requests(9), 3); }},
      {"the mismatch count starts again at every page", 16, false,
       [](Fixture& f) {
         f.device.SetWrongAnswers(9, 2);
         f.device.SetWrongAnswers(10, 2);
       },
       true, nullptr},
      {"page 127 of code 57 always matches when comparing", 3, false,
       [](Fixture& f) { f.device.SetWrongAnswers(127); }, true,
       [](const Fixture& f) { EXPECT_EQ(f.device.requests(127), 1); }},
      {"page 127 of code 57 is verified", 3, true,
       [](Fixture& f) { f.device.SetWrongAnswers(127); }, false, nullptr},
      {"late answers within the window are taken", 1, false,
       [](Fixture& f) { f.device.set_answer_delay_ms(900); }, true,
       [](const Fixture& f) { EXPECT_EQ(f.device.requests(0), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case whose name contains "127" runs on device code 57 instead of kPanel.
    const bool page127 = std::string(c.name).find("127") != std::string::npos;
    Fixture f(page127 ? 57 : kPanel, c.profile, ImageOfProfile(c.profile));
    if (c.setup) c.setup(f);
    EXPECT_EQ(f.Run(c.verify), c.same);
    EXPECT_EQ(f.status.LastStatus(), c.same ? "the same" : "new");
    if (c.check) c.check(f);
  }
}

// A 1100 ms delay makes every answer too late. Page 0 is asked again and again, and rounds restart
// from the top.
TEST(CompareUp, StartsAgainAfterAnAnswerArrivesTooLate) {
  Fixture f(kPanel, 1, ImageOfProfile(1));
  f.device.set_answer_delay_ms(1100);  // past the 1000 ms the window really waits
  // on_pump runs while the engine waits. Stopping after 10 requests, two rounds of kCheckTries,
  // leaves exactly two "Comparing" lines.
  f.op.on_pump = [&f] {
    if (f.device.check_requests().size() >= 2 * kCheckTries) f.link.Stop();
  };
  EXPECT_FALSE(f.Run(false));
  EXPECT_EQ(f.device.requests(0), int(f.device.check_requests().size()));
  EXPECT_EQ(f.LinesWith("Comparing"), 2);
}

// A silent device restarts each round after kCheckTries tries on page 0. Stopping at 16 requests
// means three full rounds plus one try, so 4 rounds begin and no result word appears.
TEST(CompareUp, ASilentDeviceRestartsTheComparisonUntilStop) {
  Fixture f(kPanel, 16, ImageOfProfile(16));
  f.device.set_silent(true);
  f.op.on_pump = [&f] {
    if (f.device.check_requests().size() >= 3 * kCheckTries + 1) f.link.Stop();
  };
  EXPECT_FALSE(f.Run(false));
  EXPECT_TRUE(f.state.StopRequested);
  EXPECT_EQ(f.device.requests(0), 3 * kCheckTries + 1) << "only page 0, each round from the top";
  EXPECT_EQ(f.LinesWith("Comparing"), 4);
  EXPECT_NE(f.status.LastStatus(), "new");
  EXPECT_NE(f.status.LastStatus(), "the same");
}

// Without Stop, eight rounds of 5 tries, 40 requests, end the run with AbortFlag set. StopAfter's
// hour of virtual time only bounds a runaway test.
TEST(CompareUp, ASilentDeviceEndsTheComparisonAsATimeOutAfterEightRounds) {
  Fixture f(kPanel, 16, ImageOfProfile(16));
  f.device.set_silent(true);
  f.StopAfter(3'600'000);  // a guard only
  EXPECT_FALSE(f.Run(false));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_FALSE(f.state.StopRequested);
  EXPECT_EQ(f.LinesWith("Comparing"), 8);
  EXPECT_EQ(f.device.requests(0), 8 * kCheckTries);
  EXPECT_NE(f.status.LastStatus(), "new");
  EXPECT_NE(f.status.LastStatus(), "the same");
}

// A 4096-byte image of `kind` with seed 3 that carries `identifier`. A failed synthesis fails the
// test and still returns.
Bytes IdentifiedImage(BlockKind kind, const std::string& identifier) {
  Bytes image;
  std::string error;
  pack::ImageShape shape;
  shape.kind = kind;
  shape.image_size = 4096;
  shape.seed = 3;
  shape.identifier = identifier;
  EXPECT_TRUE(pack::SynthesizeImage(shape, &image, &error)) << error;
  return image;
}

// Columns: kind, the device's identifier, wrong answers on page 0, a changed info text, result,
// and identifier requests. A match takes one request, and a wrong identifier is asked 3 times.
TEST(CompareUp, ImagesWithAnIdentifierExchangeItInsteadOfPages) {
  struct Case {
    uint8_t kind;
    const char* device_id;
    int wrong_answers;
    bool info_differs;
    bool same;
    int asked;
  };
  const Case cases[] = {
      {1, "AB12", 0, false, true, 1},  {2, "AB12", 0, false, true, 1},
      {1, "AB13", 0, false, false, 3}, {2, "AB12", 1, false, true, 2},
      {2, "AB12", 0, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " id " << c.device_id);
    const Bytes image = IdentifiedImage(BlockKind(c.kind), "AB12");
    Fixture f(kPanel, 0, image);
    f.device.set_identifier({uint8_t(c.device_id[0]), uint8_t(c.device_id[1]),
                             uint8_t(c.device_id[2]), uint8_t(c.device_id[3])});
    if (c.wrong_answers) f.device.SetWrongAnswers(0, c.wrong_answers);
    f.run.ImageFormatOneOrTwo = true;
    f.input.block_kind = BlockKind(c.kind);
    // The info text is bytes 64 to 127 of the image. Flipping bit 0 of its byte 5 gives "new"
    // without asking the device at all.
    Bytes info(image.begin() + 64, image.begin() + 128);
    if (c.info_differs) info[5] ^= 1;
    f.input.device_info = info;
    EXPECT_EQ(f.Run(false), c.same);
    EXPECT_EQ(f.status.LastStatus(), c.same ? "the same" : "new");
    EXPECT_EQ(f.device.identifier_requests(), c.asked);
    EXPECT_TRUE(f.device.check_requests().empty());
  }
}

// The CRC-32 panels: a lone device has 20 s to give its identifier, the devices of a run 4 s (the
// first) and 3 s (the others); a later device's wrong identifier is final at once.
TEST(CompareUp, PanelIdentifierWaitsAndRepeatsByRunPosition) {
  // Code 166 is a CRC-32 framed device.
  constexpr uint16_t kCrcPanel = 166;
  struct Case {
    const char* name;
    int position, devices;
    uint32_t answer_delay_ms;
    const char* device_id;
    bool same;
    int asked;  // identifier requests before the result (a late answer: until Stop)
  };
  // The delays test each limit: 15 s under 20 s, 3.5 s under 4 s and 2.5 s under 3 s. A wrong
  // identifier is asked 3 times when first in the run and once when second.
  const Case cases[] = {
      {"lone, slow but in time", 1, 1, 15'000, "AB12", true, 1},
      {"first of two, in time", 1, 2, 3'500, "AB12", true, 1},
      {"second of two, in time", 2, 2, 2'500, "AB12", true, 1},
      {"first of two, wrong: asked again", 1, 2, 0, "AB13", false, 3},
      {"second of two, wrong: final", 2, 2, 0, "AB13", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = IdentifiedImage(BlockKind::kHeaderAtEnd, "AB12");
    Fixture f(kCrcPanel, 0, image);
    f.device.set_identifier({uint8_t(c.device_id[0]), uint8_t(c.device_id[1]),
                             uint8_t(c.device_id[2]), uint8_t(c.device_id[3])});
    f.device.set_answer_delay_ms(c.answer_delay_ms);
    f.run.ImageFormatOneOrTwo = true;
    f.input.block_kind = BlockKind::kHeaderAtEnd;
    f.input.run_position = c.position;
    f.input.run_devices = c.devices;
    // Ten virtual minutes only bound a runaway case.
    f.StopAfter(10 * 60'000);  // a guard only
    EXPECT_EQ(f.Run(false), c.same);
    EXPECT_FALSE(f.state.StopRequested);
    EXPECT_EQ(f.device.identifier_requests(), c.asked);
  }
  // Too slow for its place in the run: the device counts as silent and the comparison starts
  // again until Stop.
  const Bytes image = IdentifiedImage(BlockKind::kHeaderAtEnd, "AB12");
  Fixture f(kCrcPanel, 0, image);
  f.device.set_identifier({'A', 'B', '1', '2'});
  // A 3.5 s delay is past the 3 s allowed to a later device in a run, so the run keeps restarting
  // until the 60 s Stop.
  f.device.set_answer_delay_ms(3'500);
  f.run.ImageFormatOneOrTwo = true;
  f.input.block_kind = BlockKind::kHeaderAtEnd;
  f.input.run_position = 2;
  f.input.run_devices = 2;
  f.StopAfter(60'000);
  EXPECT_FALSE(f.Run(false));
  EXPECT_TRUE(f.state.StopRequested);
  EXPECT_GT(f.device.identifier_requests(), 5);
}

}  // namespace
}  // namespace isp
