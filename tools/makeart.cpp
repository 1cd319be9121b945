// Draws the sample content's pictures with plain code and writes them as
// PNG files under the given asset folder (default "assets"): the menu
// backdrop, dialog panel, button states, cursors, the menu show's clouds
// and vehicles, and the particle dot. The output depends only on this
// program, so running it again writes the same bytes.
//
//   makeart [asset folder]
#include <png.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

class Picture {
public:
    Picture(int w, int h) : m_w(w), m_h(h), m_pixels(size_t(w) * h) {}
    int Width() const { return m_w; }
    int Height() const { return m_h; }
    void Set(int x, int y, Rgba c)
    {
        if (x >= 0 && y >= 0 && x < m_w && y < m_h) m_pixels[size_t(y) * m_w + x] = c;
    }
    Rgba Get(int x, int y) const { return m_pixels[size_t(y) * m_w + x]; }
    void Fill(int x0, int y0, int x1, int y1, Rgba c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    void Disc(float cx, float cy, float radius, Rgba c)
    {
        for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y)
            for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Set(x, y, c);
    }
    // A rectangle with rounded corners of that radius.
    void Rounded(int x0, int y0, int x1, int y1, int radius, Rgba c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int dx = std::max({x0 + radius - x, 0, x - (x1 - 1 - radius)});
                int dy = std::max({y0 + radius - y, 0, y - (y1 - 1 - radius)});
                if (dx * dx + dy * dy <= radius * radius) Set(x, y, c);
            }
    }
    bool Write(const std::string& path) const
    {
        FILE* file = fopen(path.c_str(), "wb");
        if (!file) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            fclose(file);
            return false;
        }
        png_init_io(png, file);
        png_set_compression_level(png, 9);
        png_set_IHDR(png, info, m_w, m_h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < m_h; ++y)
            png_write_row(png, reinterpret_cast<png_const_bytep>(&m_pixels[size_t(y) * m_w]));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return fclose(file) == 0;
    }

private:
    int m_w, m_h;
    std::vector<Rgba> m_pixels;
};

uint8_t Mix(uint8_t a, uint8_t b, float t) { return uint8_t(std::lround(a + (b - a) * t)); }
Rgba Blend(Rgba a, Rgba b, float t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)}; }

Picture Backdrop()
{
    Picture p(1024, 768);
    const Rgba skyTop{70, 130, 200, 255}, skyLow{180, 215, 240, 255};
    const Rgba grass{90, 160, 70, 255}, grassLow{50, 110, 45, 255};
    for (int y = 0; y < 768; ++y) {
        Rgba c = y < 560 ? Blend(skyTop, skyLow, y / 560.0f) : Blend(grass, grassLow, (y - 560) / 208.0f);
        p.Fill(0, y, 1024, y + 1, c);
    }
    // A road the vehicles drive along.
    p.Fill(0, 640, 1024, 700, Rgba{80, 80, 88, 255});
    for (int x = 0; x < 1024; x += 64) p.Fill(x, 668, x + 32, 672, Rgba{240, 230, 140, 255});
    // A sun.
    p.Disc(880, 110, 60, Rgba{255, 225, 120, 255});
    return p;
}

Picture Panel(int w, int h)
{
    Picture p(w, h);
    p.Rounded(0, 0, w, h, 24, Rgba{60, 45, 30, 235});
    p.Rounded(6, 6, w - 6, h - 6, 18, Rgba{250, 240, 215, 240});
    return p;
}

Picture ButtonFace(Rgba face)
{
    Picture p(220, 48);
    p.Rounded(0, 0, 220, 48, 14, Rgba{50, 35, 20, 255});
    p.Rounded(3, 3, 217, 45, 11, face);
    return p;
}

// A 32 by 32 arrow, fully opaque or fully clear.
Picture Arrow(Rgba fill)
{
    Picture p(32, 32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x <= y * 2 / 3; ++x) {
            bool edge = x == 0 || x == y * 2 / 3 || y == 23;
            p.Set(x, y, edge ? Rgba{0, 0, 0, 255} : fill);
        }
    return p;
}

Picture Hand()
{
    Picture p(32, 32);
    p.Rounded(8, 12, 26, 30, 5, Rgba{0, 0, 0, 255});
    p.Rounded(10, 14, 24, 28, 4, Rgba{255, 220, 180, 255});
    p.Fill(10, 2, 15, 14, Rgba{0, 0, 0, 255});
    p.Fill(11, 3, 14, 15, Rgba{255, 220, 180, 255});
    return p;
}

Picture Clouds()
{
    Picture p(1600, 180);
    const Rgba white{255, 255, 255, 230};
    for (int i = 0; i < 6; ++i) {
        float cx = 130 + i * 260.0f, cy = 80 + (i % 2) * 30.0f;
        p.Disc(cx, cy, 40, white);
        p.Disc(cx + 45, cy - 15, 50, white);
        p.Disc(cx + 95, cy, 38, white);
    }
    return p;
}

Picture Vehicle(Rgba body, bool siren)
{
    Picture p(240, 120);
    p.Rounded(10, 50, 230, 100, 16, Rgba{30, 30, 30, 255});
    p.Rounded(13, 53, 227, 97, 13, body);
    p.Rounded(60, 18, 180, 60, 14, Rgba{30, 30, 30, 255});
    p.Rounded(63, 21, 177, 58, 11, body);
    p.Fill(75, 28, 115, 52, Rgba{170, 210, 240, 255});
    p.Fill(125, 28, 165, 52, Rgba{170, 210, 240, 255});
    if (siren) {
        p.Fill(100, 6, 120, 18, Rgba{220, 30, 30, 255});
        p.Fill(120, 6, 140, 18, Rgba{30, 60, 220, 255});
    }
    for (float cx : {60.0f, 180.0f}) {
        p.Disc(cx, 100, 19, Rgba{20, 20, 20, 255});
        p.Disc(cx, 100, 8, Rgba{180, 180, 180, 255});
    }
    return p;
}

Picture Dot()
{
    Picture p(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            float d = std::sqrt((x - 7.5f) * (x - 7.5f) + (y - 7.5f) * (y - 7.5f)) / 8.0f;
            float a = std::clamp(1.0f - d, 0.0f, 1.0f);
            p.Set(x, y, Rgba{255, 255, 255, uint8_t(std::lround(a * a * 255))});
        }
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root = argc > 1 ? argv[1] : "assets";
    for (const char* folder : {"", "/images", "/cursor", "/particles"}) mkdir((root + folder).c_str(), 0755);
    struct Output {
        const char* name;
        Picture picture;
    } outputs[] = {
        {"images/backdrop.png", Backdrop()},
        {"images/panel.png", Panel(640, 520)},
        {"images/button_up.png", ButtonFace(Rgba{240, 190, 90, 255})},
        {"images/button_hover.png", ButtonFace(Rgba{255, 215, 120, 255})},
        {"images/button_down.png", ButtonFace(Rgba{200, 150, 60, 255})},
        {"images/clouds.png", Clouds()},
        {"images/car.png", Vehicle(Rgba{230, 90, 140, 255}, false)},
        {"images/policecar.png", Vehicle(Rgba{245, 245, 250, 255}, true)},
        {"cursor/cursor.png", Arrow(Rgba{255, 255, 255, 255})},
        {"cursor/busy.png", Arrow(Rgba{250, 200, 60, 255})},
        {"cursor/hand.png", Hand()},
        {"particles/dot.png", Dot()},
    };
    int failures = 0;
    for (const Output& o : outputs) {
        std::string path = root + "/" + o.name;
        if (!o.picture.Write(path)) {
            fprintf(stderr, "makeart: cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
