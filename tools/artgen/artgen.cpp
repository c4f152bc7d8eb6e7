// Paints the launcher's artwork from code, so anyone can change it and rebuild it:
//   artgen <folder>  writes <folder>/keyart.png (1254 x 1254 RGB): a tower burning against a
//                    dusk sky, and <folder>/emblem.png (512 x 512 RGBA): a round crest.
// Everything is deterministic; the same program gives the same bytes.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb add(Rgb a, Rgb b, double k) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k}; }
Rgb scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

uint32_t hash(int x, int y, uint32_t seed) {
    uint32_t h = seed ^ (uint32_t(x) * 0x27d4eb2dU) ^ (uint32_t(y) * 0x165667b1U);
    h ^= h >> 15;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}
double rnd(int x, int y, uint32_t seed) { return (hash(x, y, seed) & 0xffffff) / double(0xffffff); }

double valueNoise(double x, double y, uint32_t seed) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = rnd(xi, yi, seed), b = rnd(xi + 1, yi, seed);
    const double c = rnd(xi, yi + 1, seed), d = rnd(xi + 1, yi + 1, seed);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

double fbm(double x, double y, uint32_t seed, int octaves = 5) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * valueNoise(x, y, seed + uint32_t(i) * 101);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// Signed distance to an axis-aligned box centred at (cx, cy) with half sizes (hx, hy).
double boxDist(double x, double y, double cx, double cy, double hx, double hy) {
    const double dx = std::fabs(x - cx) - hx, dy = std::fabs(y - cy) - hy;
    const double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0);
}

// Coverage of a shape from its signed distance in pixels (one-pixel soft edge).
double cover(double dist) { return std::clamp(0.5 - dist, 0.0, 1.0); }

bool writePNG(const std::string& path, int w, int h, bool alpha, const std::vector<uint8_t>& px) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) {
        std::fprintf(stderr, "artgen: %s: %s\n", path.c_str(), img.message);
        return false;
    }
    return true;
}

uint8_t byte(double v) { return uint8_t(std::clamp(std::lround(v * 255), 0L, 255L)); }

// ---- key art -------------------------------------------------------------------------------

// Tower outline in unit coordinates (u across, v down): half width at height v.
constexpr double kTowerX = 0.56, kTowerTop = 0.30, kTowerBase = 0.86;
double towerHalfWidth(double v) {
    const double t = (v - kTowerTop) / (kTowerBase - kTowerTop);
    return 0.060 + 0.030 * t;
}

// Signed distance (in unit coordinates) to the tower with its battlements.
double towerDist(double u, double v) {
    const double mid = (kTowerTop + kTowerBase) / 2;
    double d = boxDist(u, v, kTowerX, mid + 0.05, towerHalfWidth(std::clamp(v, kTowerTop, 1.0)),
                       (kTowerBase - kTowerTop) / 2 + 0.2);
    // Parapet wider than the shaft, with four merlons.
    const double parapet = boxDist(u, v, kTowerX, kTowerTop - 0.005, 0.074, 0.018);
    d = std::min(d, parapet);
    for (int i = 0; i < 4; ++i) {
        const double mx = kTowerX - 0.060 + i * 0.040;
        d = std::min(d, boxDist(u, v, mx, kTowerTop - 0.033, 0.011, 0.014));
    }
    return d;
}

Rgb keyArtPixel(double u, double v, double px) {
    // Dusk sky: indigo above, ember orange at the horizon.
    const Rgb zenith{0.09, 0.07, 0.18}, violet{0.36, 0.16, 0.30}, rose{0.80, 0.36, 0.26},
        horizon{0.98, 0.64, 0.30};
    Rgb c = v < 0.35   ? mix(zenith, violet, v / 0.35)
            : v < 0.58 ? mix(violet, rose, (v - 0.35) / 0.23)
                       : mix(rose, horizon, (v - 0.58) / 0.14);
    // Streaks of cloud lit from below.
    const double cloud = smoothstep(0.55, 0.8, fbm(u * 3.0, v * 14.0, 7)) *
                         smoothstep(0.2, 0.5, v) * (1 - smoothstep(0.62, 0.7, v));
    c = mix(c, mix(Rgb{0.55, 0.25, 0.30}, Rgb{1.0, 0.62, 0.40}, v * 1.4), cloud * 0.6);
    // Stars in the upper sky.
    {
        const int gx = int(u * 180), gy = int(v * 180);
        const double r = rnd(gx, gy, 3);
        if (r > 0.985 && v < 0.4) {
            const double sx = (gx + 0.5) / 180 + (rnd(gx, gy, 4) - 0.5) / 250;
            const double sy = (gy + 0.5) / 180 + (rnd(gx, gy, 5) - 0.5) / 250;
            const double d = std::hypot(u - sx, v - sy) / px;
            c = add(c, Rgb{1, 0.95, 0.85}, std::exp(-d * d / 1.2) * (1 - v / 0.4) * 0.9);
        }
    }
    // Setting sun behind the hills.
    const double sd = std::hypot(u - 0.22, (v - 0.73) * 1.1);
    c = add(c, Rgb{1.0, 0.75, 0.40}, std::exp(-sd * sd * 60) * 0.55);
    c = mix(c, Rgb{1.0, 0.88, 0.62}, cover((sd - 0.055) / px));

    // Far hills, near hills, then the ground.
    const double far = 0.70 + 0.035 * std::sin(u * 9 + 1) + 0.03 * (fbm(u * 6, 0.5, 11) - 0.5);
    c = mix(c, Rgb{0.32, 0.14, 0.22}, cover((far - v) / px));
    const double near = 0.79 + 0.03 * std::sin(u * 5 + 2.4) + 0.05 * (fbm(u * 4, 1.5, 13) - 0.5);
    c = mix(c, Rgb{0.14, 0.07, 0.10}, cover((near - v) / px));

    // Fire glow on everything around the tower's top.
    const double gd = std::hypot(u - kTowerX, (v - (kTowerTop - 0.06)) * 0.9);
    c = add(c, Rgb{1.0, 0.45, 0.12}, std::exp(-gd * gd * 18) * 0.45);

    // Smoke drifting to the right.
    {
        const double h = kTowerTop - 0.08 - v;  // height above the flames
        if (h > 0) {
            const double drift = kTowerX + h * 0.9 + 0.04 * std::sin(h * 9);
            const double width = 0.05 + h * 0.35;
            const double band = std::exp(-std::pow((u - drift) / width, 2) * 2);
            const double puff = smoothstep(0.35, 0.75, fbm(u * 7 - h * 3, v * 7, 17));
            c = mix(c, Rgb{0.13, 0.10, 0.12}, band * puff * 0.75 * smoothstep(0.0, 0.05, h));
        }
    }

    // The tower: dark stone, courses of masonry, lit on its left edge by the sun.
    const double td = towerDist(u, v);
    const double tc = cover(td / px);
    if (tc > 0) {
        const double course = std::fmod(v * 95, 1.0);
        const double brick = std::fmod(u * 60 + (int(v * 95) % 2) * 0.5, 1.0);
        Rgb stone = Rgb{0.20, 0.13, 0.12};
        if (course < 0.12 || brick < 0.06) stone = scale(stone, 0.65);
        stone = scale(stone, 0.85 + 0.3 * fbm(u * 40, v * 40, 23));
        const double half = towerHalfWidth(std::clamp(v, kTowerTop, 1.0));
        const double side = (u - (kTowerX - half)) / (2 * half);
        stone = add(stone, Rgb{0.55, 0.28, 0.12}, std::max(0.0, 0.35 - side) * 0.8);
        // Firelight from above.
        stone = add(stone, Rgb{0.9, 0.35, 0.08}, std::exp(-(v - kTowerTop) * 9) * 0.35);
        c = mix(c, stone, tc);
        // Windows glowing from inside.
        for (int i = 0; i < 4; ++i) {
            const double wy = 0.40 + i * 0.11;
            const double wx = kTowerX + (i % 2 ? 0.02 : -0.02);
            const double wd = std::min(boxDist(u, v, wx, wy, 0.009, 0.020),
                                       std::hypot(u - wx, v - (wy - 0.020)) - 0.009);
            const double wc = cover(wd / px) * tc;
            c = mix(c, mix(Rgb{1.0, 0.85, 0.45}, Rgb{0.95, 0.45, 0.12}, (v - wy + 0.02) * 25), wc);
            c = add(c, Rgb{1.0, 0.5, 0.15}, std::exp(-std::pow(wd / 0.012, 2)) * 0.25 * tc);
        }
    }

    // Flames crowning the tower: a turbulent tongue field, white-yellow core to red edges.
    {
        const double base = kTowerTop - 0.03;
        const double h = base - v;  // height above the parapet
        if (h > -0.02 && h < 0.30) {
            const double sway = 0.03 * std::sin(h * 20 + 1.3) * (h / 0.3);
            const double spread = 0.085 * (1 - smoothstep(0.0, 0.28, h)) + 0.01;
            const double dx = (u - kTowerX - sway) / spread;
            const double turb = fbm(u * 18, v * 11 - 3, 29, 4);
            const double body = 1 - dx * dx - (turb - 0.5) * 1.6;
            double heat = smoothstep(0.0, 0.55, body) * smoothstep(-0.02, 0.02, h) *
                          (1 - smoothstep(0.12, 0.30, h + (turb - 0.5) * 0.12));
            heat = std::clamp(heat, 0.0, 1.0);
            const Rgb flame =
                heat > 0.7 ? mix(Rgb{1.0, 0.78, 0.30}, Rgb{1.0, 0.96, 0.75}, (heat - 0.7) / 0.3)
                : heat > 0.35
                    ? mix(Rgb{0.95, 0.38, 0.08}, Rgb{1.0, 0.78, 0.30}, (heat - 0.35) / 0.35)
                    : mix(Rgb{0.55, 0.10, 0.04}, Rgb{0.95, 0.38, 0.08}, heat / 0.35);
            c = mix(c, flame, smoothstep(0.02, 0.25, heat));
        }
    }

    // Embers rising from the fire.
    {
        const int gx = int(u * 120), gy = int(v * 120);
        if (rnd(gx, gy, 31) > 0.93) {
            const double ex = (gx + rnd(gx, gy, 32)) / 120, ey = (gy + rnd(gx, gy, 33)) / 120;
            const double reach =
                std::hypot((ex - kTowerX - (kTowerTop - ey) * 0.5) * 2.2, ey - (kTowerTop - 0.12));
            if (reach < 0.22) {
                const double d = std::hypot(u - ex, v - ey) / px;
                c = add(c, Rgb{1.0, 0.6, 0.2}, std::exp(-d * d / 2.5) * (1 - reach / 0.22));
            }
        }
    }

    // Vignette.
    const double vd = std::hypot(u - 0.5, v - 0.5);
    return scale(c, 1 - smoothstep(0.45, 0.85, vd) * 0.45);
}

bool keyArt(const std::string& path) {
    const int n = 1254;
    std::vector<uint8_t> px(size_t(n) * n * 3);
    const double pixel = 1.0 / n;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const Rgb c = keyArtPixel((x + 0.5) / n, (y + 0.5) / n, pixel);
            uint8_t* p = &px[(size_t(y) * n + x) * 3];
            p[0] = byte(c.r);
            p[1] = byte(c.g);
            p[2] = byte(c.b);
        }
    }
    return writePNG(path, n, n, false, px);
}

// ---- emblem --------------------------------------------------------------------------------

struct Rgba {
    Rgb c;
    double a;
};

// Over-composites a layer of colour c with coverage k onto dst (straight alpha).
void layer(Rgba& dst, Rgb c, double k) {
    if (k <= 0) return;
    const double a = k + dst.a * (1 - k);
    if (a <= 0) return;
    dst.c = {(c.r * k + dst.c.r * dst.a * (1 - k)) / a, (c.g * k + dst.c.g * dst.a * (1 - k)) / a,
             (c.b * k + dst.c.b * dst.a * (1 - k)) / a};
    dst.a = a;
}

Rgba emblemPixel(double x, double y) {
    // Coordinates in pixels of the 512 x 512 picture, centre at (256, 256).
    const double cx = x - 256, cy = y - 256, r = std::hypot(cx, cy);
    const double ang = std::atan2(cy, cx);
    Rgba out{{0, 0, 0}, 0};
    // Dark rim, gold ring with notches, bronze band, deep red field.
    layer(out, Rgb{0.16, 0.09, 0.05}, cover(r - 250));
    const double notch = 0.5 + 0.5 * std::cos(ang * 24);
    layer(out, mix(Rgb{0.78, 0.58, 0.28}, Rgb{0.98, 0.85, 0.55}, 0.5 - cy / 500), cover(r - 240));
    layer(out, Rgb{0.55, 0.36, 0.16}, cover(r - (214 + 6 * notch)) * 0.6);
    layer(out, Rgb{0.34, 0.20, 0.09}, cover(r - 204));
    const Rgb field = mix(Rgb{0.55, 0.12, 0.08}, Rgb{0.28, 0.05, 0.05}, r / 196);
    layer(out, field, cover(r - 196));

    // Tower in the centre: shaft, parapet, merlons and a gate.
    double tower = boxDist(x, y, 256, 310, 46 + (y - 220) * 0.08, 90);
    tower = std::min(tower, boxDist(x, y, 256, 214, 62, 12));
    for (int i = 0; i < 4; ++i) tower = std::min(tower, boxDist(x, y, 212 + i * 29.3, 193, 9, 11));
    const Rgb stone = mix(Rgb{0.99, 0.88, 0.62}, Rgb{0.80, 0.58, 0.30}, (y - 180) / 220);
    layer(out, stone, cover(tower) * cover(r - 196));
    const double gate =
        std::min(boxDist(x, y, 256, 378, 16, 22), std::hypot(x - 256, y - 356) - 16);
    layer(out, Rgb{0.28, 0.05, 0.05}, cover(gate));

    // A flame above it: a teardrop leaning a little, with a pale core.
    for (int pass = 0; pass < 2; ++pass) {
        const double top = pass == 0 ? 70 : 112, foot = 184, width = pass == 0 ? 40 : 18;
        const double t = (y - top) / (foot - top);  // 0 at the tip, 1 at the foot
        if (t < 0 || t > 1) continue;
        const double half = width * std::pow(t, 0.7) * std::sqrt(std::max(0.0, 1 - std::pow(t, 6)));
        const double lean = 12 * (1 - t) * (1 - t);
        const double k = cover(std::fabs(x - 256 - lean) - half);
        layer(
            out,
            pass == 0 ? mix(Rgb{1.0, 0.80, 0.35}, Rgb{0.95, 0.40, 0.10}, t) : Rgb{1.0, 0.95, 0.78},
            k);
    }
    return out;
}

bool emblem(const std::string& path) {
    const int n = 512;
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // 2 x 2 supersampling smooths the shapes whose distances are not exact.
            Rgb sum{0, 0, 0};
            double alpha = 0;
            for (int s = 0; s < 4; ++s) {
                const Rgba p = emblemPixel(x + 0.25 + 0.5 * (s % 2), y + 0.25 + 0.5 * (s / 2));
                sum = add(sum, p.c, p.a);
                alpha += p.a;
            }
            uint8_t* p = &px[(size_t(y) * n + x) * 4];
            const Rgb c = alpha > 0 ? scale(sum, 1 / alpha) : Rgb{0, 0, 0};
            p[0] = byte(c.r);
            p[1] = byte(c.g);
            p[2] = byte(c.b);
            p[3] = byte(alpha / 4);
        }
    }
    return writePNG(path, n, n, true, px);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!keyArt(dir + "/keyart.png") || !emblem(dir + "/emblem.png")) return 1;
    std::printf("artgen: wrote %s/keyart.png and %s/emblem.png\n", dir.c_str(), dir.c_str());
    return 0;
}
