/*
 * Renders as text what the firmware loading code makes of a package. ListPackage maps the file and
 * runs a FirmwareLoader over it, with ListingOperator standing in for the user: questions are
 * recorded and dialogs cancelled. It then prints the set listing, the list entries, one line per
 * block from BlockLines, the slots, the default firmware and the caption, followed by the recorded
 * messages. `ok` starts true and is cleared by a block that fails to load, by a missing default
 * firmware, by an end request, or by any recorded error.
 */
#include "tools/isp-pack/package_listing.h"

#include <cstdio>

#include "firmware/catalogue.h"
#include "firmware/container.h"
#include "firmware/file_map.h"
#include "firmware/image_layout.h"
#include "ui/console_operator.h"

namespace isp::pack {
namespace {

// Escapes bytes for a one-line listing. Printable ASCII stays as it is, and a CR LF pair becomes "
// |". Every other byte, including the backslash, becomes \xHH, so an escape in the output always
// means a byte. Example: "A\r\n B" gives "A | B", and "\" gives "\x5C".
std::string Printable(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += " |";  // the line break of a two-line caption (the next line opens with a space)
      ++i;
    } else if (c >= 32 && c < 127 && c != '\\') {
      out += char(c);
    } else {
      // "\xFF" with its terminating NUL takes 5 bytes, so 8 is enough for any byte.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// A value outside the listed enumerators falls through to the empty string.
const char* LoadErrorText(LoadError e) {
  switch (e) {
    case LoadError::kNone:
      return "ok";
    case LoadError::kShortRead:
      return "File read error (the block runs past the end of the file)";
    case LoadError::kTooLarge:
      return "File read error (the image does not fit the 16 MiB buffer)";
    case LoadError::kCheckMismatch:
      return "File read error (check value differs)";
  }
  return "";
}

// Walks blocks 1, 2, … until LocateBlock finds none, and reuses one ImageBuffer for every block.
// The first block whose N has no size class, or whose image fails to load, ends its line with the
// error, clears `ok` and stops the walk, so later blocks are not listed.
std::string BlockLines(std::span<const uint8_t> file, bool* ok) {
  std::string out;
  ImageBuffer buffer;
  for (int r = 1;; ++r) {
    std::optional<BlockLocation> block = LocateBlock(file, r);
    if (!block) break;
    // 160 bytes; snprintf truncates anything longer rather than overflowing.
    char line[160];
    std::optional<ImageSizeClass> size_class;
    // Only kind-0 blocks have a size class. Kinds 1 and 2 print "-" as their profile, while a
    // kind-0 block without a class prints "(no size class)".
    if (block->kind == BlockKind::kSizeClass) size_class = SizeClassFor(block->block_size);
    std::snprintf(line, sizeof line, "  block %d: kind %u, N %u, offset %llu, profile ", r,
                  unsigned(block->kind), block->block_size,
                  static_cast<unsigned long long>(block->image_offset));
    out += line;
    // A size class whose memory_profile is 0 is shown as "none".
    out += size_class ? (size_class->memory_profile ? std::to_string(size_class->memory_profile)
                                                    : std::string("none"))
                      : std::string(block->kind == BlockKind::kSizeClass ? "(no size class)" : "-");
    if (block->kind == BlockKind::kSizeClass && !size_class) {
      out += ": File read error (N is in no size class)\n";
      *ok = false;
      break;
    }
    LoadError error = LoadBlockImage(file, *block, buffer);
    if (error != LoadError::kNone) {
      out += std::string(": ") + LoadErrorText(error) + "\n";
      *ok = false;
      break;
    }
    ImageIdentity id = DecodeImageHeader(block->kind, size_class, block->block_size, buffer.all());
    std::snprintf(
        line, sizeof line, ", type %u, status %u, language %u (%s)", unsigned(id.header.type),
        unsigned(id.header.version.status()), unsigned(id.header.language),
        id.header.language == kLanguageNotGiven ? "none"
                                                : LanguageAbbreviation(id.header.language).c_str());
    out += line;
    out += ", version \"" + Printable(id.header.version.text()) + "\"";
    std::string identifier = BlockIdentifier(block->kind, block->block_size, buffer.all());
    out += ", identifier " +
           (identifier.empty() ? std::string("-") : "\"" + Printable(identifier) + "\"");
    out += "\n";
  }
  return out;
}

}  // namespace

namespace {

// Reads the package as the program does with no one to answer: a question takes its safe
// answer, a dialog is cancelled, and the messages are kept for the listing.
class ListingOperator : public ConsoleOperator {
 public:
  // Passes stderr for both of the base's streams, which keeps stdout free for the listing text.
  ListingOperator() : ConsoleOperator(stderr, stderr) {}
  void ShowError(std::string_view text) override { events.push_back("error: " + std::string(text)); }
  void ShowWarning(std::string_view text) override {
    events.push_back("warning: " + std::string(text));
  }
  // Information messages are dropped and never reach the listing.
  void ShowInformation(std::string_view text) override {}
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) override {
    events.push_back("choose: " + request.caption);
    // The empty DialogAnswer is the cancelled dialog; ListPackage prints it with "(cancelled)".
    return {};
  }
  std::vector<std::string> events;
};

}  // namespace

std::string ListPackage(const std::string& path, bool* ok) {
  *ok = true;
  std::string error;
  std::optional<FileMap> file = FileMap::Open(path, &error);
  if (!file) {
    *ok = false;
    return "cannot read " + error + "\n";
  }

  FirmwareSet set;
  ListingOperator op;
  FirmwareLoader loader(set, FirmwareSource{path, nullptr, false}, op);
  loader.ReadFiles();
  set.RequestedBlock = 1;  // the program then loads its default firmware
  loader.OpenFile("", 0, 0);

  std::string out = "Package " + path + "\n";
  out += "Set listing:\n";
  for (const std::string& line : set.SetListing) out += "  " + Printable(line) + "\n";
  out += "Firmware list:\n";
  for (const FirmwareListEntry& e : set.entries) {
    out += "  " + Printable(e.text);
    if (!e.identifier.empty()) out += "  [" + Printable(e.identifier) + "]";
    out += "\n";
  }
  // BlockLines may clear `ok`; the set-level checks below can only clear it further, never set it
  // again.
  out += "Blocks:\n" + BlockLines(file->bytes(), ok);
  out += "Slots: " + std::to_string(set.slots.size()) + ", manual selection " +
         (set.ShowManualSelect ? "offered" : "hidden") + "\n";
  out += "Default firmware: " +
         (set.FirmwareFileName.empty() ? std::string("none (the program would exit with 1)")
                                       : Printable(set.FirmwareDescription)) +
         "\n";
  out += "Caption: " + Printable(set.Caption) + "\n";
  // The program ends with exit code 1 on such a package, so the listing fails too.
  if (set.FirmwareFileName.empty() || set.EndRequested) *ok = false;
  for (const std::string& event : op.events) {
    if (event.starts_with("error: ") || event.starts_with("warning: ") ||
        event.starts_with("choose: ")) {
      // substr(8) drops the eight characters of "choose: ", so only the caption is kept. Only
      // errors clear `ok`; warnings and dialogs are listed without failing the listing.
      out +=
          (event.starts_with("choose: ") ? "dialog: " + event.substr(8) + " (cancelled)" : event) +
          "\n";
      if (event.starts_with("error: ")) *ok = false;
    }
  }
  return out;
}

}  // namespace isp::pack
