// isp-pack: the release engineer's tool for firmware packages.
//
//   isp-pack image --profile 5 --type 146 --version 1.23 -o panel.bin
//   isp-pack build isp isp-panels panel.bin keypad.bin:1
//   isp-pack list isp-panels
//   isp-pack extract isp-panels 2 keypad.bin
//
// Every command writes its output through a temporary file renamed into place, so a failed
// command leaves nothing behind.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "firmware/file_map.h"
#include "firmware/size_classes.h"
#include "tools/isp-pack/image_synth.h"
#include "tools/isp-pack/package_listing.h"
#include "tools/isp-pack/package_writer.h"

namespace {

using isp::pack::HeaderFields;

// Prints the message to stderr with the tool's prefix and returns exit code 1, so each Run
// function can end with `return Fail(...)`.
int Fail(const std::string& message) {
  std::fprintf(stderr, "isp-pack: %s\n", message.c_str());
  return 1;
}

// Copies the mapped bytes into `bytes`, so the data outlives the mapping, which closes on return.
// When the open fails, `error` holds FileMap's text and `bytes` is left untouched.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::optional<isp::FileMap> file = isp::FileMap::Open(path, error);
  if (!file) return false;
  bytes->assign(file->bytes().begin(), file->bytes().end());
  return true;
}

// Writes `bytes` to `path` through a temporary file in the same folder, renamed into place.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, bool executable,
                         std::string* error) {
  namespace fs = std::filesystem;
  // The temporary file sits beside `path`, so the final rename never crosses file systems.
  const std::string temp = path + ".tmp-isp-pack";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing before the check makes a failed flush of buffered bytes show in the stream state
    // too. On failure the partial temporary file is removed and `path` stays as it was.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      *error = "cannot write " + path;
      return false;
    }
  }
  std::error_code ec;
  // Only `build` passes true: a package is a copy of the base program, so the execute bits are
  // added to the file's existing permissions.
  if (executable) {
    fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  // On POSIX, rename replaces an existing `path` in one step, so a reader sees either the old file
  // or the new one, never a partial one.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    *error = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}

// Holds the `image` subcommand's options, bound to CLI11 in main. A profile of -1, a block_size of
// 0 and a size of 0 each mean "not given", and format 0 means no header.
struct ImageOptions {
  int profile = -1;
  uint32_t block_size = 0;
  int kind = 0;
  uint32_t size = 0;
  uint64_t seed = 1;
  int format = 5;
  uint16_t type = 0;
  std::string version = "1.00";
  std::string date = "2026-01-01";
  std::string name;
  // Narrowed to uint8_t in RunImage; the option's Range(0, 255) check keeps that narrowing
  // lossless.
  int language = 255;
  std::string identifier = "ID01";
  std::string out;
};

// Turns the options into an ImageShape. A kind-0 image takes its block size from the profile's
// size class or from --block-size; kinds 1 and 2 take --size as the image length. The image is
// then synthesized and written. For example, --kind 1 without --size fails before anything is
// synthesized.
int RunImage(const ImageOptions& o) {
  isp::pack::ImageShape shape;
  // The cast stays in range because CLI11 checks --kind to 0..2.
  shape.kind = isp::BlockKind(o.kind);
  shape.seed = o.seed;
  shape.identifier = o.identifier;
  if (shape.kind == isp::BlockKind::kSizeClass) {
    // --profile and --block-size exclude each other at parse time, so at most one of these
    // branches can find its value set.
    if (o.profile >= 0) {
      std::optional<isp::ImageSizeClass> c = isp::SizeClassForProfile(o.profile);
      if (!c) return Fail("memory profile " + std::to_string(o.profile) + " does not exist");
      shape.block_size = c->block_size;
    } else if (o.block_size != 0) {
      shape.block_size = o.block_size;
    } else {
      return Fail("a kind-0 image needs --profile or --block-size");
    }
  } else {
    if (o.size == 0) return Fail("a kind-1 or kind-2 image needs --size");
    shape.image_size = o.size;
  }
  // With format 0, shape.header stays empty: the image gets no header, and the type, version,
  // date, name and language options go unused.
  if (o.format != 0) {
    shape.header = HeaderFields{o.format, o.type, o.version, o.date, o.name, uint8_t(o.language)};
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!isp::pack::SynthesizeImage(shape, &image, &error)) return Fail(error);
  if (!WriteFileAtomically(o.out, image, false, &error)) return Fail(error);
  return 0;
}

// Reads the base, then reads and checks each image as a block in argument order. It builds the
// package and writes it executable. The first error returns before anything is written.
int RunBuild(const std::string& base_path, const std::string& out_path,
             const std::vector<std::string>& images) {
  std::string error;
  std::vector<uint8_t> base;
  if (!ReadFile(base_path, &base, &error)) return Fail(error);
  std::vector<isp::pack::PackageBlock> blocks;
  for (const std::string& arg : images) {
    // IMAGE or IMAGE:KIND
    std::string path = arg;
    int kind = 0;
    // Only a single digit right after the last colon counts as a kind. "panel.bin:1" becomes path
    // "panel.bin" with kind 1, while "a:12" or "dir:x" stay whole paths with kind 0. Digits 3 to 9
    // pass here but are refused by CheckBlock.
    if (size_t colon = arg.rfind(':'); colon != std::string::npos && colon + 2 == arg.size() &&
                                       arg[colon + 1] >= '0' && arg[colon + 1] <= '9') {
      path = arg.substr(0, colon);
      kind = arg[colon + 1] - '0';
    }
    isp::pack::PackageBlock block{uint8_t(kind), {}};
    if (!ReadFile(path, &block.image, &error)) return Fail(error);
    // Checked here so that the error names the image file; BuildPackage checks every block again.
    if (!isp::pack::CheckBlock(block, &error)) return Fail(path + ": " + error);
    blocks.push_back(std::move(block));
  }
  std::vector<uint8_t> package;
  if (!isp::pack::BuildPackage(base, blocks, &package, &error)) return Fail(error);
  if (!WriteFileAtomically(out_path, package, true, &error)) return Fail(error);
  return 0;
}

int RunList(const std::string& path) {
  bool ok = true;
  std::string text = isp::pack::ListPackage(path, &ok);
  // The listing goes to stdout even when it reports a failure; only the exit code tells a good
  // package from a bad one.
  std::fputs(text.c_str(), stdout);
  return ok ? 0 : 1;
}

// `number` counts from 1. The block is found in the mapped package, loaded through LoadBlockImage
// into the buffer, and only the image is written out.
int RunExtract(const std::string& path, int number, const std::string& out_path) {
  std::string error;
  std::optional<isp::FileMap> file = isp::FileMap::Open(path, &error);
  if (!file) return Fail(error);
  std::optional<isp::BlockLocation> block = isp::LocateBlock(file->bytes(), number);
  if (!block) return Fail("the package has no block " + std::to_string(number));
  isp::ImageBuffer buffer;
  // Any LoadError, whether a short read, an oversized image or a check mismatch, is reported as a
  // damaged block.
  if (isp::LoadBlockImage(file->bytes(), *block, buffer) != isp::LoadError::kNone) {
    return Fail("File read error: block " + std::to_string(number) + " is damaged");
  }
  if (!WriteFileAtomically(out_path, buffer.image(), false, &error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"isp-pack: build, list and take apart firmware packages"};
  // Exactly one subcommand is required, so an empty command line is a parse error.
  app.require_subcommand(1);

  ImageOptions io;
  CLI::App* image = app.add_subcommand("image", "make a synthetic firmware image");
  auto* profile = image->add_option("--profile", io.profile, "memory profile of a kind-0 image");
  image->add_option("--block-size", io.block_size, "N of a kind-0 size class (image length + 4)")
      ->excludes(profile);
  image->add_option("--kind", io.kind, "block kind 0, 1 or 2")->check(CLI::Range(0, 2));
  image->add_option("--size", io.size, "image length of a kind-1 or kind-2 image");
  image->add_option("--seed", io.seed, "seed of the pseudo-random content");
  image->add_option("--format", io.format, "header format 1..6, 0 for no header")
      ->check(CLI::Range(0, 6));
  image->add_option("--type", io.type, "device-type code in the header");
  image->add_option("--version", io.version, "d.dd (format 6: d.dd.ddd)");
  image->add_option("--date", io.date, "YYYY-MM-DD");
  image->add_option("--name", io.name, "name in the header, up to 32 bytes");
  image->add_option("--language", io.language, "language code, 255 = from the name")
      ->check(CLI::Range(0, 255));
  image->add_option("--identifier", io.identifier, "four identifier bytes (kinds 1 and 2)");
  image->add_option("-o,--output", io.out, "output file")->required();

  // `pkg` is shared by list and extract; this is harmless because only one subcommand is ever
  // parsed.
  std::string base, out, pkg, extract_out;
  std::vector<std::string> images;
  int number = 0;
  CLI::App* build = app.add_subcommand("build", "append firmware blocks to a copy of BASE");
  build->add_option("BASE", base, "the program to carry the firmware")->required();
  build->add_option("OUT", out, "the package to write")->required();
  build->add_option("IMAGE", images, "image files, IMAGE:1 or IMAGE:2 for block kinds 1, 2")
      ->required();

  CLI::App* list = app.add_subcommand("list", "print what the program reads from a package");
  list->add_option("PKG", pkg, "package")->required();

  CLI::App* extract = app.add_subcommand("extract", "write the descrambled image of block R");
  extract->add_option("PKG", pkg, "package")->required();
  extract->add_option("R", number, "block number, 1 = first")
      ->required()
      ->check(CLI::PositiveNumber);
  extract->add_option("OUT", extract_out, "image file to write")->required();

  // CLI11_PARSE returns from main on --help or on a parse error, so every line below runs with
  // exactly one subcommand parsed.
  CLI11_PARSE(app, argc, argv);
  if (image->parsed()) return RunImage(io);
  if (build->parsed()) return RunBuild(base, out, images);
  if (list->parsed()) return RunList(pkg);
  // With image, build and list ruled out above, extract is the only subcommand left.
  return RunExtract(pkg, number, extract_out);
}
