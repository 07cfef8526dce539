// isp-icons: draws the program's icons at build time.
//
//   isp-icons OUTDIR         the eight command icons of the window's image buttons as Windows
//                            icon files: OUTDIR/IA_OPEN.ico, II_OPEN.ico, ... II_INFO.ico
//   isp-icons --app OUTDIR   the program's own icon for the desktop, in the icon theme's layout:
//                            OUTDIR/<n>x<n>/apps/isp.png for n = 16, 24, 32, 48, 64, 128, 256,
//                            and OUTDIR/scalable/apps/isp.svg
//
// Each command icon holds one 31 x 31 image of 32 bits per pixel (4030 bytes). The active icons
// are in colour; the inactive ones are the same shapes in greys (red == green == blue on every
// pixel). Shapes are simple geometry, sampled 4 x 4 times per pixel for smooth edges; the same
// shapes are written as SVG elements for the scalable icon.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 4;  // per pixel and axis

struct Colour {
  double r = 0, g = 0, b = 0;
};

struct Point {
  double x, y;
};

// A shape answers whether a point (in the artwork's units) lies inside it, and is the same shape
// as an SVG element (without its fill).
struct Shape {
  std::function<bool(double, double)> contains;
  std::string svg;
};

struct Layer {
  Shape shape;
  Colour colour;
};

// The layers drawn over each other in a square of `extent` units.
struct Artwork {
  double extent;
  std::vector<Layer> layers;
};

// Straight (not premultiplied) colour and opacity, 0..1.
struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;
};

struct Picture {
  int size;
  std::vector<Pixel> pixels;  // row by row from the top
  const Pixel& at(int x, int y) const { return pixels[size_t(y) * size_t(size) + size_t(x)]; }
};

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string PointList(const std::vector<Point>& points) {
  std::string list;
  for (const Point& p : points) {
    if (!list.empty()) list += ' ';
    list += Number(p.x) + "," + Number(p.y);
  }
  return list;
}

Shape Rect(double x0, double y0, double x1, double y1) {
  return {[=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; },
          "<rect x=\"" + Number(x0) + "\" y=\"" + Number(y0) + "\" width=\"" + Number(x1 - x0) +
              "\" height=\"" + Number(y1 - y0) + "\"/>"};
}

Shape Circle(double cx, double cy, double radius) {
  return {
      [=](double x, double y) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
      },
      "<circle cx=\"" + Number(cx) + "\" cy=\"" + Number(cy) + "\" r=\"" + Number(radius) + "\"/>"};
}

// Even-odd rule over the polygon's edges.
Shape Polygon(std::vector<Point> points) {
  std::string svg = "<polygon fill-rule=\"evenodd\" points=\"" + PointList(points) + "\"/>";
  return {[points = std::move(points)](double x, double y) {
            bool inside = false;
            for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
              const Point& a = points[i];
              const Point& b = points[j];
              if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
                inside = !inside;
              }
            }
            return inside;
          },
          std::move(svg)};
}

Shape RoundedRect(double x0, double y0, double x1, double y1, double radius) {
  return {[=](double x, double y) {
            if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
            const double cx = std::clamp(x, x0 + radius, x1 - radius);
            const double cy = std::clamp(y, y0 + radius, y1 - radius);
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
          },
          "<rect x=\"" + Number(x0) + "\" y=\"" + Number(y0) + "\" width=\"" + Number(x1 - x0) +
              "\" height=\"" + Number(y1 - y0) + "\" rx=\"" + Number(radius) + "\"/>"};
}

// A regular octagon around (cx, cy) with flat sides at distance `r` from the centre.
Shape Octagon(double cx, double cy, double r) {
  const double diagonal = r * std::sqrt(2.0);
  const double c = diagonal - r;  // half the length of a side
  const std::vector<Point> corners = {{cx + c, cy - r}, {cx + r, cy - c}, {cx + r, cy + c},
                                      {cx + c, cy + r}, {cx - c, cy + r}, {cx - r, cy + c},
                                      {cx - r, cy - c}, {cx - c, cy - r}};
  return {[=](double x, double y) {
            const double dx = std::fabs(x - cx);
            const double dy = std::fabs(y - cy);
            return dx <= r && dy <= r && dx + dy <= diagonal;
          },
          "<polygon points=\"" + PointList(corners) + "\"/>"};
}

// Paints the layers in order, each over what lies below it, into `size` x `size` pixels.
Picture Draw(const Artwork& art, int size) {
  Picture picture{size, std::vector<Pixel>(size_t(size) * size_t(size))};
  const double scale = art.extent / size;
  constexpr double kWeight = 1.0 / (kSamples * kSamples);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Pixel& out = picture.pixels[size_t(py) * size_t(size) + size_t(px)];
      for (const Layer& layer : art.layers) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const double x = (px + (sx + 0.5) / kSamples) * scale;
            const double y = (py + (sy + 0.5) / kSamples) * scale;
            if (layer.shape.contains(x, y)) ++hits;
          }
        }
        const double a = hits * kWeight;
        if (a == 0) continue;
        const double under = out.a * (1 - a);
        const double total = a + under;
        out.r = (layer.colour.r * a + out.r * under) / total;
        out.g = (layer.colour.g * a + out.g * under) / total;
        out.b = (layer.colour.b * a + out.b * under) / total;
        out.a = total;
      }
    }
  }
  return picture;
}

// The inactive look: the colour's lightness, washed out towards white.
Colour Grey(Colour c) {
  const double luma = 0.30 * c.r + 0.59 * c.g + 0.11 * c.b;
  const double grey = 0.45 + 0.5 * luma;
  return {grey, grey, grey};
}

Artwork Greyed(Artwork art) {
  for (Layer& layer : art.layers) layer.colour = Grey(layer.colour);
  return art;
}

constexpr Colour Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

constexpr int kCommandSize = 31;

// Open: a folder, its tab behind and its body in front.
Artwork Folder() {
  return {kCommandSize,
          {
              {RoundedRect(3, 6, 14, 12, 1.5), Rgb(176, 122, 20)},
              {RoundedRect(3, 9, 28, 26, 1.5), Rgb(176, 122, 20)},
              {RoundedRect(4, 10, 27, 25, 1), Rgb(240, 190, 60)},
              {Polygon({{6, 14}, {30, 14}, {26, 26}, {2, 26}}), Rgb(176, 122, 20)},
              {Polygon({{7, 15}, {28.5, 15}, {25.2, 25}, {3.6, 25}}), Rgb(252, 214, 100)},
          }};
}

// A chip seen from above: its pins on the left and the right, the body over them, and the mark
// that tells its first pin.
struct ChipLook {
  double left, top, right, bottom, corner;  // the body
  double left_pins[2], right_pins[2];       // where the pins reach from and to across
  int pins;                                 // on each side
  double first_pin, pitch, pin_height;      // down
  Point mark;
  double mark_radius;
  Colour pin_colour, body_colour, mark_colour;
};

std::vector<Layer> ChipLayers(const ChipLook& c) {
  std::vector<Layer> layers;
  for (int i = 0; i < c.pins; ++i) {
    const double y = c.first_pin + i * c.pitch;
    layers.push_back({Rect(c.left_pins[0], y, c.left_pins[1], y + c.pin_height), c.pin_colour});
    layers.push_back({Rect(c.right_pins[0], y, c.right_pins[1], y + c.pin_height), c.pin_colour});
  }
  layers.push_back({RoundedRect(c.left, c.top, c.right, c.bottom, c.corner), c.body_colour});
  layers.push_back({Circle(c.mark.x, c.mark.y, c.mark_radius), c.mark_colour});
  return layers;
}

// Program: a chip with its pins and a lightning over it.
Artwork Chip() {
  std::vector<Layer> layers = ChipLayers({.left = 6, .top = 4, .right = 25, .bottom = 27,
                                          .corner = 2, .left_pins = {2, 7},
                                          .right_pins = {24, 29}, .pins = 5, .first_pin = 7.5,
                                          .pitch = 4, .pin_height = 2, .mark = {9.5, 7.5},
                                          .mark_radius = 1.3, .pin_colour = Rgb(170, 170, 176),
                                          .body_colour = Rgb(40, 44, 52),
                                          .mark_colour = Rgb(110, 116, 128)});
  layers.push_back(
      {Polygon({{18, 6}, {11, 17}, {15.5, 17}, {13, 26}, {21, 13.5}, {16.5, 13.5}, {19.5, 6}}),
       Rgb(255, 204, 0)});
  return {kCommandSize, std::move(layers)};
}

// Stop: a red octagon with a white bar.
Artwork StopSign() {
  return {kCommandSize,
          {
              {Octagon(15.5, 15.5, 14.5), Rgb(140, 0, 0)},
              {Octagon(15.5, 15.5, 13), Rgb(220, 30, 30)},
              {RoundedRect(7, 13, 24, 18, 1), Rgb(255, 255, 255)},
          }};
}

// Info: a blue circle with a white "i".
Artwork InfoSign() {
  return {kCommandSize,
          {
              {Circle(15.5, 15.5, 14.5), Rgb(20, 60, 150)},
              {Circle(15.5, 15.5, 13.2), Rgb(40, 110, 220)},
              {Circle(15.5, 8.5, 2.3), Rgb(255, 255, 255)},
              {Polygon({{12, 13}, {17.5, 13}, {17.5, 23}, {19.5, 23}, {19.5, 25}, {12, 25},
                        {12, 23}, {14, 23}, {14, 15}, {12, 15}}),
               Rgb(255, 255, 255)},
          }};
}

// The program's own icon: a chip on a blue tile, and an arrow that brings the new firmware down
// into it.
Artwork ProgramIcon() {
  std::vector<Layer> layers = {
      {RoundedRect(2, 2, 46, 46, 9), Rgb(22, 58, 120)},
      {RoundedRect(3.5, 3.5, 44.5, 44.5, 7.5), Rgb(44, 104, 200)},
  };
  const std::vector<Layer> chip = ChipLayers(
      {.left = 12, .top = 15, .right = 36, .bottom = 43, .corner = 2.5, .left_pins = {8, 14},
       .right_pins = {34, 40}, .pins = 4, .first_pin = 19, .pitch = 6, .pin_height = 3,
       .mark = {16.5, 38.5}, .mark_radius = 1.7, .pin_colour = Rgb(206, 210, 218),
       .body_colour = Rgb(34, 38, 46), .mark_colour = Rgb(110, 116, 128)});
  layers.insert(layers.end(), chip.begin(), chip.end());
  layers.push_back({Polygon({{19, 4}, {29, 4}, {29, 18}, {36, 18}, {24, 33}, {12, 18}, {19, 18}}),
                    Rgb(16, 80, 28)});
  layers.push_back({Polygon({{20.5, 5.5}, {27.5, 5.5}, {27.5, 19.5}, {32.9, 19.5}, {24, 30.6},
                             {15.1, 19.5}, {20.5, 19.5}}),
                    Rgb(112, 222, 92)});
  return {48, std::move(layers)};
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint8_t Channel(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Red, green, blue and opacity in 8 bits each; a pixel that is wholly transparent is black.
std::array<uint8_t, 4> Rgba8(const Pixel& p) {
  const uint8_t alpha = Channel(p.a);
  if (alpha == 0) return {0, 0, 0, 0};
  return {Channel(p.r), Channel(p.g), Channel(p.b), alpha};
}

// The icon file: header, one directory entry, BITMAPINFOHEADER (height doubled for the mask),
// the pixels bottom-up as B, G, R, A, then the AND mask (1 = transparent) bottom-up in rows of
// 4 bytes.
std::vector<uint8_t> IconFile(const Picture& picture) {
  const unsigned size = unsigned(picture.size);
  const unsigned pixel_bytes = size * size * 4;
  const unsigned mask_row_bytes = (size + 31) / 32 * 4;
  const unsigned mask_bytes = mask_row_bytes * size;
  constexpr unsigned kInfoHeaderBytes = 40;
  constexpr unsigned kImageOffset = 6 + 16;

  std::vector<uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // type: icon
  Put16(out, 1);  // one image
  out.push_back(uint8_t(size));
  out.push_back(uint8_t(size));
  out.push_back(0);  // no palette
  out.push_back(0);  // reserved
  Put16(out, 1);     // planes
  Put16(out, 32);    // bits per pixel
  Put32(out, kInfoHeaderBytes + pixel_bytes + mask_bytes);
  Put32(out, kImageOffset);

  Put32(out, kInfoHeaderBytes);
  Put32(out, size);
  Put32(out, size * 2);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // no compression
  Put32(out, pixel_bytes + mask_bytes);
  for (int i = 0; i < 4; ++i) Put32(out, 0);

  for (int y = picture.size - 1; y >= 0; --y) {
    for (int x = 0; x < picture.size; ++x) {
      const auto [r, g, b, a] = Rgba8(picture.at(x, y));
      out.insert(out.end(), {b, g, r, a});
    }
  }
  for (int y = picture.size - 1; y >= 0; --y) {
    std::vector<uint8_t> row(mask_row_bytes);
    for (int x = 0; x < picture.size; ++x) {
      if (Channel(picture.at(x, y).a) == 0) row[size_t(x) / 8] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// One PNG chunk: length, type, data, and the CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data) {
  PutBigEndian32(out, uint32_t(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, uInt(out.size() - type_at));
  PutBigEndian32(out, uint32_t(crc));
}

// A PNG of 8-bit RGBA (straight alpha), rows unfiltered, compressed by zlib. Empty on failure.
std::vector<uint8_t> PngFile(const Picture& picture) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(picture.size) * (size_t(picture.size) * 4 + 1));
  for (int y = 0; y < picture.size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < picture.size; ++x) {
      const std::array<uint8_t, 4> rgba = Rgba8(picture.at(x, y));
      raw.insert(raw.end(), rgba.begin(), rgba.end());
    }
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  std::vector<uint8_t> header;
  PutBigEndian32(header, uint32_t(picture.size));
  PutBigEndian32(header, uint32_t(picture.size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

std::string HexColour(Colour c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", Channel(c.r), Channel(c.g), Channel(c.b));
  return text;
}

// The artwork as an SVG document: its layers in order, each filled with its colour.
std::vector<uint8_t> SvgFile(const Artwork& art) {
  const std::string extent = Number(art.extent);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      extent + "\" height=\"" + extent + "\" viewBox=\"0 0 " + extent + " " + extent + "\">\n";
  for (const Layer& layer : art.layers) {
    std::string element = layer.shape.svg;
    element.insert(element.size() - 2, " fill=\"" + HexColour(layer.colour) + "\"");
    text += "  " + element + "\n";
  }
  text += "</svg>\n";
  return {text.begin(), text.end()};
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  const bool written =
      !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

int CannotWrite(const std::filesystem::path& path) {
  std::fprintf(stderr, "isp-icons: cannot write %s\n", path.string().c_str());
  return 1;
}

int WriteCommandIcons(const std::filesystem::path& dir) {
  struct Icon {
    const char* command;
    Artwork art;
  };
  const Icon icons[] = {
      {"OPEN", Folder()}, {"PROG", Chip()}, {"STOP", StopSign()}, {"INFO", InfoSign()}};
  for (const Icon& icon : icons) {
    const std::filesystem::path active = dir / ("IA_" + std::string(icon.command) + ".ico");
    const std::filesystem::path inactive = dir / ("II_" + std::string(icon.command) + ".ico");
    if (!WriteFile(active, IconFile(Draw(icon.art, kCommandSize)))) return CannotWrite(active);
    if (!WriteFile(inactive, IconFile(Draw(Greyed(icon.art), kCommandSize)))) {
      return CannotWrite(inactive);
    }
  }
  return 0;
}

int WriteProgramIcon(const std::filesystem::path& dir) {
  const Artwork art = ProgramIcon();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path path = dir / folder / "apps" / "isp.png";
    if (!WriteFile(path, PngFile(Draw(art, size)))) return CannotWrite(path);
  }
  const std::filesystem::path svg = dir / "scalable" / "apps" / "isp.svg";
  if (!WriteFile(svg, SvgFile(art))) return CannotWrite(svg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return WriteCommandIcons(argv[1]);
  if (argc == 3 && std::string(argv[1]) == "--app") return WriteProgramIcon(argv[2]);
  std::fprintf(stderr, "usage: isp-icons OUTDIR\n       isp-icons --app OUTDIR\n");
  return 2;
}
