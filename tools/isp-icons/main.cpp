// isp-icons: draws the eight command icons of the window's image buttons and writes them as
// Windows icon files into a folder, for the build to embed in the program:
//
//   isp-icons OUTDIR     writes OUTDIR/IA_OPEN.ico, II_OPEN.ico, ... II_INFO.ico
//
// Each file holds one 31 x 31 image of 32 bits per pixel (4030 bytes). The active icons are in
// colour; the inactive ones are the same shapes in greys (red == green == blue on every pixel).
// Shapes are simple geometry, sampled 4 x 4 times per pixel for smooth edges.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 31;
constexpr int kSamples = 4;  // per pixel and axis

struct Colour {
  double r = 0, g = 0, b = 0;
};

struct Point {
  double x, y;
};

// A shape answers whether a point (in pixel units, 0..31 on both axes) lies inside it.
using Shape = std::function<bool(double, double)>;

struct Layer {
  Shape shape;
  Colour colour;
};

// Straight (not premultiplied) colour and opacity, 0..1.
struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;
};

using Picture = std::array<Pixel, kSize * kSize>;

Shape Rect(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Shape Circle(double cx, double cy, double radius) {
  return [=](double x, double y) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
}

// Even-odd rule over the polygon's edges.
Shape Polygon(std::vector<Point> points) {
  return [points = std::move(points)](double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const Point& a = points[i];
      const Point& b = points[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
        inside = !inside;
      }
    }
    return inside;
  };
}

Shape RoundedRect(double x0, double y0, double x1, double y1, double radius) {
  return [=](double x, double y) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    const double cx = std::clamp(x, x0 + radius, x1 - radius);
    const double cy = std::clamp(y, y0 + radius, y1 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
}

// A regular octagon around (cx, cy) with flat sides at distance `r` from the centre.
Shape Octagon(double cx, double cy, double r) {
  const double diagonal = r * std::sqrt(2.0);
  return [=](double x, double y) {
    const double dx = std::fabs(x - cx);
    const double dy = std::fabs(y - cy);
    return dx <= r && dy <= r && dx + dy <= diagonal;
  };
}

// Paints the layers in order, each over what lies below it.
Picture Draw(const std::vector<Layer>& layers) {
  Picture picture{};
  constexpr double kWeight = 1.0 / (kSamples * kSamples);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      Pixel& out = picture[py * kSize + px];
      for (const Layer& layer : layers) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const double x = px + (sx + 0.5) / kSamples;
            const double y = py + (sy + 0.5) / kSamples;
            if (layer.shape(x, y)) ++hits;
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

std::vector<Layer> Greyed(std::vector<Layer> layers) {
  for (Layer& layer : layers) layer.colour = Grey(layer.colour);
  return layers;
}

constexpr Colour Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Open: a folder, its tab behind and its body in front.
std::vector<Layer> Folder() {
  return {
      {RoundedRect(3, 6, 14, 12, 1.5), Rgb(176, 122, 20)},
      {RoundedRect(3, 9, 28, 26, 1.5), Rgb(176, 122, 20)},
      {RoundedRect(4, 10, 27, 25, 1), Rgb(240, 190, 60)},
      {Polygon({{6, 14}, {30, 14}, {26, 26}, {2, 26}}), Rgb(176, 122, 20)},
      {Polygon({{7, 15}, {28.5, 15}, {25.2, 25}, {3.6, 25}}), Rgb(252, 214, 100)},
  };
}

// Program: a chip with its pins and a lightning over it.
std::vector<Layer> Chip() {
  std::vector<Layer> layers;
  for (int i = 0; i < 5; ++i) {
    const double y = 7.5 + i * 4;
    layers.push_back({Rect(2, y, 7, y + 2), Rgb(170, 170, 176)});
    layers.push_back({Rect(24, y, 29, y + 2), Rgb(170, 170, 176)});
  }
  layers.push_back({RoundedRect(6, 4, 25, 27, 2), Rgb(40, 44, 52)});
  layers.push_back({Circle(9.5, 7.5, 1.3), Rgb(110, 116, 128)});
  layers.push_back({Polygon({{18, 6}, {11, 17}, {15.5, 17}, {13, 26}, {21, 13.5}, {16.5, 13.5},
                             {19.5, 6}}),
                    Rgb(255, 204, 0)});
  return layers;
}

// Stop: a red octagon with a white bar.
std::vector<Layer> StopSign() {
  return {
      {Octagon(15.5, 15.5, 14.5), Rgb(140, 0, 0)},
      {Octagon(15.5, 15.5, 13), Rgb(220, 30, 30)},
      {RoundedRect(7, 13, 24, 18, 1), Rgb(255, 255, 255)},
  };
}

// Info: a blue circle with a white "i".
std::vector<Layer> InfoSign() {
  return {
      {Circle(15.5, 15.5, 14.5), Rgb(20, 60, 150)},
      {Circle(15.5, 15.5, 13.2), Rgb(40, 110, 220)},
      {Circle(15.5, 8.5, 2.3), Rgb(255, 255, 255)},
      {Polygon({{12, 13}, {17.5, 13}, {17.5, 23}, {19.5, 23}, {19.5, 25}, {12, 25}, {12, 23},
                {14, 23}, {14, 15}, {12, 15}}),
       Rgb(255, 255, 255)},
  };
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

uint8_t Channel(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The icon file: header, one directory entry, BITMAPINFOHEADER (height doubled for the mask),
// the pixels bottom-up as B, G, R, A, then the AND mask (1 = transparent) bottom-up in rows of
// 4 bytes.
std::vector<uint8_t> IconFile(const Picture& picture) {
  constexpr unsigned kPixelBytes = kSize * kSize * 4;
  constexpr unsigned kMaskRowBytes = (kSize + 31) / 32 * 4;
  constexpr unsigned kMaskBytes = kMaskRowBytes * kSize;
  constexpr unsigned kInfoHeaderBytes = 40;
  constexpr unsigned kImageOffset = 6 + 16;

  std::vector<uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // type: icon
  Put16(out, 1);  // one image
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(0);  // no palette
  out.push_back(0);  // reserved
  Put16(out, 1);     // planes
  Put16(out, 32);    // bits per pixel
  Put32(out, kInfoHeaderBytes + kPixelBytes + kMaskBytes);
  Put32(out, kImageOffset);

  Put32(out, kInfoHeaderBytes);
  Put32(out, kSize);
  Put32(out, kSize * 2);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // no compression
  Put32(out, kPixelBytes + kMaskBytes);
  for (int i = 0; i < 4; ++i) Put32(out, 0);

  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; ++x) {
      const Pixel& p = picture[y * kSize + x];
      const uint8_t alpha = Channel(p.a);
      out.push_back(alpha ? Channel(p.b) : 0);
      out.push_back(alpha ? Channel(p.g) : 0);
      out.push_back(alpha ? Channel(p.r) : 0);
      out.push_back(alpha);
    }
  }
  for (int y = kSize - 1; y >= 0; --y) {
    std::array<uint8_t, kMaskRowBytes> row{};
    for (int x = 0; x < kSize; ++x) {
      if (Channel(picture[y * kSize + x].a) == 0) row[x / 8] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: isp-icons OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Icon {
    const char* command;
    std::vector<Layer> layers;
  };
  const Icon icons[] = {
      {"OPEN", Folder()}, {"PROG", Chip()}, {"STOP", StopSign()}, {"INFO", InfoSign()}};
  for (const Icon& icon : icons) {
    const std::string active = dir + "/IA_" + icon.command + ".ico";
    const std::string inactive = dir + "/II_" + icon.command + ".ico";
    if (!WriteFile(active, IconFile(Draw(icon.layers))) ||
        !WriteFile(inactive, IconFile(Draw(Greyed(icon.layers))))) {
      std::fprintf(stderr, "isp-icons: cannot write %s\n", active.c_str());
      return 1;
    }
  }
  return 0;
}
