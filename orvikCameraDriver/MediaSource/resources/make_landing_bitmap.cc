// Draws the landing picture of the virtual camera: a 1920x1080 24-bit bottom-up BMP file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Coverage of a shape edge at signed distance d (pixels), for soft edges.
double Edge(double d) { return std::fmin(1.0, std::fmax(0.0, 0.5 - d)); }

Rgb Pixel(int x, int y) {
  constexpr double kW = 1920, kH = 1080;
  const double t = y / (kH - 1);
  Rgb colour = Mix({18, 28, 58}, {44, 18, 72}, t);
  // A bell-shaped glow, strongest at the picture's centre and wider than it is high; it brings in
  // at most 35% of the lighter blue.
  const double glow = std::exp(-(std::pow((x - kW / 2) / 700.0, 2) + std::pow((y - kH / 2) / 420.0, 2)));
  colour = Mix(colour, {70, 90, 150}, 0.35 * glow);
  const double cx = kW / 2, cy = kH / 2 - 40;
  // A ring with a camera body inside.
  const double r = std::hypot(x - cx, y - cy);
  // The ring's middle line has radius 210 and the band reaches 10 pixels to each side. At r =
  // 219.5 Edge gives 1 and at r = 220.5 it gives 0, so the rim fades over one pixel.
  colour = Mix(colour, {235, 240, 250}, Edge(std::fabs(r - 210) - 10));
  const double bx = std::fabs(x - (cx - 25)) - 95, by = std::fabs(y - cy) - 60;
  // Signed distance to a rounded box, negative inside. The half sizes 95 by 60 grow by the corner
  // radius 18, so the body ends at cx + 88, seven pixels before the wedge starts.
  const double body = std::hypot(std::fmax(bx, 0.0), std::fmax(by, 0.0)) + std::fmin(std::fmax(bx, by), 0.0) - 18;
  colour = Mix(colour, {235, 240, 250}, Edge(body));
  // The lens wedge at the right of the body.
  const double lx = x - (cx + 95), ly = std::fabs(y - cy);
  // The wedge's half height grows from 35 at its left end to about 86 at its right.
  if (lx > 0 && lx < 85) colour = Mix(colour, {235, 240, 250}, Edge(ly - (35 + lx * 0.6)));
  // A thin bar below the ring.
  if (std::fabs(y - (cy + 330)) < 4 && std::fabs(x - cx) < 260) colour = Mix(colour, {120, 140, 210}, 0.9);
  return colour;
}

void Put32(std::vector<std::uint8_t>& f, size_t at, std::uint32_t v) {
  // Least significant byte first, as BMP headers need on any host.
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_landing_bitmap OUT.bmp\n");
    return 2;
  }
  constexpr int kW = 1920, kH = 1080, kStride = kW * 3;
  std::vector<std::uint8_t> file(54 + static_cast<size_t>(kStride) * kH, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  // Pixels start after the 14-byte file header and the 40-byte info header. Fields not set here
  // stay zero, which for compression means plain RGB.
  Put32(file, 10, 54);
  Put32(file, 14, 40);
  Put32(file, 18, kW);
  Put32(file, 22, kH);
  file[26] = 1;
  file[28] = 24;
  Put32(file, 34, static_cast<std::uint32_t>(kStride) * kH);
  for (int y = 0; y < kH; ++y) {
    // BMP rows are padded to multiples of 4 bytes; 1920 * 3 = 5760 already is one, so no padding
    // is written.
    std::uint8_t* row = file.data() + 54 + static_cast<size_t>(kH - 1 - y) * kStride;  // bottom-up
    for (int x = 0; x < kW; ++x) {
      const Rgb c = Pixel(x, y);
      row[x * 3 + 0] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0, c.b)));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0, c.g)));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0, c.r)));
    }
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
    std::fprintf(stderr, "make_landing_bitmap: cannot write %s\n", argv[1]);
    return 1;
  }
  // Closing flushes buffered data, so a failure here also counts as a failed write.
  return std::fclose(out) == 0 ? 0 : 1;
}
