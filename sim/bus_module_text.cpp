/*
 * Turns a module's command-line text into a BusModuleSetup, and describes a BusModule in one line.
 * ParseModuleText splits the text on ':', reads the address and type with Number, and sets the
 * family's default block kind. It then hands each key=value to ApplyKey, which writes straight
 * into the setup through tables of field pointers, and Impossible rejects what the family cannot
 * be. The caller's setup and image path are written only when all of this succeeds. ModuleSummary
 * reads only BusModule's public getters.
 */
#include "sim/bus_module_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

namespace isp::sim {
namespace {

// Always gives at least one part: "" gives one empty part, and a doubled separator leaves an empty
// part between, so "3,,4" yields "3", "", "4", which Number then refuses.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A whole number, decimal or hexadecimal after 0x, no larger than `max`.
bool Number(std::string_view text, uint32_t max, uint32_t* value) {
  // Only a 0x prefix followed by at least one more character switches to hexadecimal: "0x1F" reads
  // as 31, while a bare "0x" stays decimal and fails because from_chars stops at the 'x'.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  // Reading into 64 bits and comparing with `max` afterwards catches large values; text past
  // uint64_t fails with an error code, and a sign or a trailing character fails the end check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) {
    return false;
  }
  *value = uint32_t(v);
  return true;
}

bool VersionText(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return text.size() == 4 && digit(text[0]) && text[1] == '.' && digit(text[2]) && digit(text[3]);
}

// Applies one key=value to `s`; false with `error` when it is none of the keys or out of range.
bool ApplyKey(std::string_view key, std::string_view value, BusModuleSetup* s, std::string* error) {
  constexpr uint32_t kMaxMs = 600'000;
  // The tables point into *s, so a match writes that field directly; they are built on every call
  // because they hold pointers into this setup.
  const std::map<std::string_view, uint32_t*> times = {{"delay", &s->reply_delay_ms},
                                                       {"start", &s->boot_start_ms},
                                                       {"erase", &s->erase_ms},
                                                       {"restart", &s->restart_ms}};
  const std::map<std::string_view, int*> counts = {{"kind", &s->block_kind},
                                                   {"run", &s->missing_run},
                                                   {"silent-after", &s->silent_after},
                                                   {"drop-every", &s->drop_every}};
  const std::map<std::string_view, bool*> flags = {{"unstable", &s->unstable_identity},
                                                   {"miss-erase", &s->miss_erase},
                                                   {"miss-restart", &s->miss_restart},
                                                   {"mute-query", &s->mute_missing_query}};
  uint32_t n = 0;
  if (auto it = times.find(key); it != times.end()) {
    // Number leaves the field untouched when it fails, so a refused time keeps its earlier value.
    if (!Number(value, kMaxMs, it->second)) *error = "a time in ms, at most 600000";
  } else if (auto it = counts.find(key); it != counts.end()) {
    // Per-key ceilings: kind 0..2 (whether 0 suits the family is left to Impossible), run 0..255,
    // silent-after and drop-every at most a million.
    const uint32_t max = key == "kind" ? 2 : key == "run" ? 255 : 1'000'000;
    if (Number(value, max, &n)) {
      *it->second = int(n);
    } else {
      *error = "a whole number, at most " + std::to_string(max);
    }
  } else if (auto it = flags.find(key); it != flags.end()) {
    // Only the exact texts "1" and "0"; a flag written without '=' never gets here, since
    // ParseModuleText refuses any part lacking '='.
    if (value == "1" || value == "0") {
      *it->second = value == "1";
    } else {
      *error = "1 or 0";
    }
  } else if (key == "boot") {
    if (VersionText(value)) {
      s->boot_version = std::string(value);
    } else {
      *error = "a version d.dd";
    }
  } else if (key == "state") {
    // Both fields are set before the value is checked; this is harmless because a refused value
    // makes the parse fail and the caller's setup is never written. "unaddressed" keeps
    // in_bootloader true.
    s->in_bootloader = value != "app";
    s->unaddressed = value == "unaddressed";
    if (value != "boot" && value != "app" && value != "unaddressed") {
      *error = "boot, app or unaddressed";
    }
  } else if (key == "lose") {
    // Each block is appended, so a repeated lose key adds to the list rather than replacing it;
    // blocks run 0..65535.
    for (std::string_view block : Split(value, ',')) {
      if (!Number(block, BusModule::kMaxBlocks - 1, &n)) {
        *error = "block numbers separated by ','";
        break;
      }
      s->lose_blocks.push_back(int(n));
    }
  } else {
    *error = "no such key";
  }
  // Relies on `error` being empty on entry, which ParseModuleText ensures by clearing it; a
  // failure then reads, for example, "boot=1.2: a version d.dd".
  if (!error->empty()) *error = std::string(key) + "=" + std::string(value) + ": " + *error;
  return error->empty();
}

// What no module of its kind can be: an address its frames cannot name, a block kind its family
// does not keep.
std::string Impossible(const BusModuleSetup& s) {
  // Word-sum codes return from within the switch, so the group checks below apply to every other
  // kind; a word-sum address needs no bound beyond the 0..1023 already read.
  switch (RequestKindForCode(s.type)) {
    case FrameKind::kWordSum:
      if (s.block_kind != 0) return "an address family keeps block kind 0";
      return s.unaddressed ? "only the 'S' families sit at no address" : "";
    case FrameKind::kByteSum:
      // Its address byte 0 is the broadcast, and the tool writes 0 for addresses above 255.
      if (s.address < 1 || s.address > 255) return "a byte-sum module sits at 1..255";
      break;
    case FrameKind::kSCrc16:
      if (s.address > 127) return "an 'S' module sits at 0..127";
      break;
    default:
      break;
  }
  // Reached by byte-sum, 'S' and any other kind RequestKindForCode gives.
  if (s.block_kind == 0) return "a group family keeps block kind 1 or 2";
  if (s.unaddressed && RequestKindForCode(s.type) != FrameKind::kSCrc16) {
    return "only the 'S' families sit at no address";
  }
  return "";
}

}  // namespace

bool ParseModuleText(std::string_view text, BusModuleSetup* setup, std::string* image_path,
                     std::string* error) {
  error->clear();
  const std::vector<std::string_view> parts = Split(text, ':');
  BusModuleSetup s;
  uint32_t n = 0;
  // A path holding ':' would be cut into more parts, and the pieces after it read as keys.
  if (parts.size() < 3 || parts[2].empty()) {
    *error = "ADDR:TYPE:IMAGE[:key=value...]";
    return false;
  }
  if (!Number(parts[0], 1023, &n)) {
    *error = "the address is 0..1023";
    return false;
  }
  s.address = uint16_t(n);
  if (!Number(parts[1], 0xFFFF, &n) || !kBusModuleCodes.has(uint16_t(n))) {
    *error = "the type is no bus module's device-type code";
    return false;
  }
  s.type = uint16_t(n);
  // The default is set before the keys are read, so a kind= key overrides it.
  s.block_kind = RequestKindForCode(s.type) == FrameKind::kWordSum ? 0 : 1;
  for (size_t i = 3; i < parts.size(); ++i) {
    const size_t equals = parts[i].find('=');
    if (equals == std::string_view::npos) {
      *error = std::string(parts[i]) + ": key=value";
      return false;
    }
    if (!ApplyKey(parts[i].substr(0, equals), parts[i].substr(equals + 1), &s, error)) {
      return false;
    }
  }
  *error = Impossible(s);
  // Checked only after all keys, since a setting such as state=unaddressed is wrong only together
  // with the type's family.
  if (!error->empty()) return false;
  *image_path = std::string(parts[2]);
  *setup = std::move(s);
  return true;
}

std::string ModuleSummary(const BusModule& m) {
  // 48 bytes hold the longer head: "module at no address, type 65535: " is 34 characters.
  char head[48];
  if (m.address() == BusModule::kNoAddress) {
    std::snprintf(head, sizeof head, "module at no address, type %u: ", unsigned(m.type()));
  } else {
    std::snprintf(head, sizeof head, "module 0x%04X, type %u: ", m.address(), unsigned(m.type()));
  }
  const char* state = m.in_bootloader() ? "bootloader" : "application";
  // A busy state replaces the plain bootloader or application word.
  switch (m.busy()) {
    case BusModule::Busy::kStarting:
      state = "starting its bootloader";
      break;
    case BusModule::Busy::kErasing:
      state = "erasing";
      break;
    case BusModule::Busy::kRestarting:
      state = "restarting";
      break;
    case BusModule::Busy::kNo:
      break;
  }
  const std::array<uint8_t, 4> id = m.Identifier();
  std::string identifier;
  // Printable ASCII is quoted; anything else, such as an erased FF FF FF FF, prints as the eight
  // hex digits "FFFFFFFF".
  if (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
    identifier = "\"" + std::string(id.begin(), id.end()) + "\"";
  } else {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
    identifier = hex;
  }
  // complete is tested first, so an erased or partly written module reads "incomplete" whatever it
  // held before.
  const char* firmware = !m.complete() ? "incomplete" : m.updated() ? "updated" : "as it started";
  return std::string(head) + state + ", blocks " + std::to_string(m.blocks_held()) + "/" +
         std::to_string(m.blocks()) + ", identifier " + identifier + ", " + firmware;
}

}  // namespace isp::sim
