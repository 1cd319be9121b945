// Draws the sample content's pictures with plain code and writes them as
// PNG files under the given asset folder (default "assets"): the menu
// backdrop, dialog panel, button states, the options screen's check boxes
// and slider pieces, cursors, the menu show's clouds and vehicles with
// their animation descriptions, the particle dot, and the rooms "yard" and
// "shed" (their backdrops, the heroine's and the keeper's frames with their
// animation descriptions, the lantern, its icon and cursor, the speech
// bubbles, the HUD atlases and the inventory strip's backdrop). The output
// depends only on this program, so running it again writes the same bytes.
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
    void Triangle(float ax, float ay, float bx, float by, float cx, float cy, Rgba c)
    {
        auto side = [](float px, float py, float qx, float qy, float rx, float ry) {
            return (qx - px) * (ry - py) - (qy - py) * (rx - px);
        };
        int x0 = int(std::floor(std::min({ax, bx, cx}))), x1 = int(std::ceil(std::max({ax, bx, cx})));
        int y0 = int(std::floor(std::min({ay, by, cy}))), y1 = int(std::ceil(std::max({ay, by, cy})));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float px = x + 0.5f, py = y + 0.5f;
                float d1 = side(ax, ay, bx, by, px, py), d2 = side(bx, by, cx, cy, px, py),
                      d3 = side(cx, cy, ax, ay, px, py);
                bool negative = d1 < 0 || d2 < 0 || d3 < 0, positive = d1 > 0 || d2 > 0 || d3 > 0;
                if (!(negative && positive)) Set(x, y, c);
            }
    }
    // Another picture copied in at (x, y), replacing what was there.
    void Paste(const Picture& other, int x, int y)
    {
        for (int j = 0; j < other.m_h; ++j)
            for (int i = 0; i < other.m_w; ++i) Set(x + i, y + j, other.Get(i, j));
    }
    // The picture mirrored left to right.
    Picture Mirrored() const
    {
        Picture p(m_w, m_h);
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) p.Set(m_w - 1 - x, y, Get(x, y));
        return p;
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
        // Rows unfiltered and deflated fast: a file is a few KB larger and
        // decodes several times faster (the full-screen backdrop in under
        // 2 ms instead of 9), which start-up waits for.
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_compression_level(png, 1);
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

// A rounded face inside a rounded edge of that width.
Picture Framed(int w, int h, int radius, int border, Rgba edge, Rgba face)
{
    Picture p(w, h);
    p.Rounded(0, 0, w, h, radius, edge);
    p.Rounded(border, border, w - border, h - border, radius - border, face);
    return p;
}

// The panel every menu screen sits on: opaque, so that the menu behind it
// does not show through.
Picture Panel(int w, int h) { return Framed(w, h, 24, 6, Rgba{60, 45, 30, 255}, Rgba{250, 240, 215, 255}); }

const Rgba kButtonEdge{50, 35, 20, 255};
const Rgba kFaceUp{240, 190, 90, 255}, kFaceHover{255, 215, 120, 255}, kFaceDown{200, 150, 60, 255};

Picture ButtonFace(Rgba face) { return Framed(220, 48, 14, 3, kButtonEdge, face); }

// The small face of the high-score screen's arrows.
Picture ArrowFace(Rgba face) { return Framed(48, 40, 10, 3, kButtonEdge, face); }

// A 28 by 28 check box of the options screen, with a tick when on.
Picture CheckBox(Rgba face, bool on)
{
    Picture p = Framed(28, 28, 6, 3, kButtonEdge, face);
    if (on) {
        for (int i = 0; i < 6; ++i) p.Fill(7 + i, 13 + i, 10 + i, 16 + i, kButtonEdge);
        for (int i = 0; i < 10; ++i) p.Fill(12 + i, 17 - i, 15 + i, 20 - i, kButtonEdge);
    }
    return p;
}

// A slider's rail, drawn upright (the slider turns it for a horizontal
// rail): a 12 pixel wide groove, its ends rounded.
Picture RailPiece(int part)
{
    const Rgba groove{120, 95, 60, 255};
    Picture p(12, part == 1 ? 4 : 8);
    if (part == 1) {
        p.Fill(0, 0, 12, 4, kButtonEdge);
        p.Fill(3, 0, 9, 4, groove);
    } else {
        Picture end(12, 16);
        end.Rounded(0, 0, 12, 16, 6, kButtonEdge);
        end.Rounded(3, 3, 9, 13, 3, groove);
        end.Fill(3, 3, 9, 13, groove);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) p.Set(x, y, end.Get(x, part == 0 ? y : y + 8));
    }
    return p;
}

// A slider's thumb: a small button face.
Picture Thumb(Rgba face) { return Framed(20, 28, 6, 3, kButtonEdge, face); }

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


// --- The playable rooms: the yard and the shed ---

const Rgba kInk{40, 30, 30, 255};

// Small noise that does not depend on anything but its arguments, so that
// the pictures come out the same every run.
int Speckle(int x, int y)
{
    uint32_t cx = uint32_t(x) / 6, cy = uint32_t(y) / 6;
    return int((cx * 73856093u ^ cy * 19349663u) % 17u);
}

Rgba Shade(Rgba c, int d)
{
    auto clampByte = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    return {clampByte(c.r + d), clampByte(c.g + d), clampByte(c.b + d), c.a};
}

// The yard, 1600 by 768 (wider than the screen, so the camera scrolls). The
// walkable floor is a gravel path in the shape of an L around a flower bed:
// the left arm x 80..320, y 400..600, the bottom arm x 80..1520, y 520..600;
// the bed fills x 320..1000, y 400..520. The shed stands on the right with
// its door at x 1380..1480, y 330..520 (the room's walk mesh and zones use
// the same numbers).
Picture YardBack()
{
    Picture p(1600, 768);
    const Rgba skyTop{90, 150, 215, 255}, skyLow{200, 225, 245, 255};
    for (int y = 0; y < 330; ++y) p.Fill(0, y, 1600, y + 1, Blend(skyTop, skyLow, y / 330.0f));
    // Far hills.
    for (int x = 0; x < 1600; ++x) {
        int top = 250 + int(30 * std::sin(x / 170.0f) + 18 * std::sin(x / 61.0f));
        p.Fill(x, top, x + 1, 330, Rgba{120, 170, 110, 255});
    }
    // Lawn.
    for (int y = 330; y < 768; ++y)
        for (int x = 0; x < 1600; ++x) p.Set(x, y, Shade(Rgba{95, 165, 75, 255}, Speckle(x, y) - 8));
    // The garden wall behind the yard.
    p.Fill(0, 300, 1280, 345, Rgba{150, 120, 100, 255});
    for (int y = 300; y < 345; y += 15)
        for (int x = (y / 15) % 2 * 20; x < 1280; x += 40) p.Fill(x, y, x + 2, y + 15, Rgba{110, 85, 70, 255});
    // Gravel path.
    auto gravel = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) p.Set(x, y, Shade(Rgba{200, 185, 150, 255}, Speckle(x, y) - 8));
    };
    gravel(80, 400, 320, 600);
    gravel(80, 520, 1520, 600);
    // Flower bed: soil edged with stones, rows of flowers.
    p.Fill(320, 400, 1000, 520, Rgba{110, 75, 50, 255});
    for (int x = 326; x < 1000; x += 18) {
        p.Disc(float(x), 403, 5, Rgba{160, 160, 160, 255});
        p.Disc(float(x), 517, 5, Rgba{160, 160, 160, 255});
    }
    const Rgba petals[] = {{235, 80, 90, 255}, {250, 210, 60, 255}, {180, 110, 220, 255}, {250, 250, 250, 255}};
    int n = 0;
    for (int y = 425; y < 505; y += 26)
        for (int x = 345 + (y / 26) % 2 * 20; x < 985; x += 40, ++n) {
            p.Fill(x - 1, y, x + 2, y + 16, Rgba{40, 120, 40, 255});
            Rgba c = petals[n % 4];
            for (int k = 0; k < 5; ++k)
                p.Disc(x + 6 * std::cos(k * 1.2566f), y + 6 * std::sin(k * 1.2566f), 4, c);
            p.Disc(float(x), float(y), 3, Rgba{250, 170, 40, 255});
        }
    // The shed: plank walls, a roof and the door.
    for (int x = 1280; x < 1600; ++x)
        for (int y = 170; y < 520; ++y)
            p.Set(x, y, (x - 1280) % 32 < 2 ? Rgba{90, 60, 40, 255} : Shade(Rgba{160, 110, 70, 255}, Speckle(x, y) / 2));
    p.Triangle(1250, 175, 1440, 60, 1630, 175, Rgba{120, 50, 45, 255});
    p.Fill(1370, 320, 1490, 520, Rgba{70, 45, 30, 255});
    p.Fill(1380, 330, 1480, 520, Rgba{120, 80, 50, 255});
    p.Fill(1380, 420, 1480, 428, Rgba{90, 60, 40, 255});
    p.Disc(1465, 430, 6, Rgba{230, 200, 90, 255});
    p.Fill(1300, 230, 1350, 280, Rgba{70, 45, 30, 255});
    p.Fill(1304, 234, 1346, 276, Rgba{60, 70, 90, 255});
    return p;
}

// The yard's front layer: bushes along the bottom edge, clear elsewhere.
Picture YardFront()
{
    Picture p(1600, 768);
    for (int cx : {60, 420, 760, 1180, 1560}) {
        p.Disc(float(cx), 760, 70, Rgba{40, 100, 45, 255});
        p.Disc(float(cx) - 50, 745, 45, Rgba{55, 125, 55, 255});
        p.Disc(float(cx) + 45, 740, 50, Rgba{50, 115, 50, 255});
    }
    return p;
}

// The shed inside, 1024 by 768; the floor runs x 120..900, y 520..700.
Picture ShedBack()
{
    Picture p(1024, 768);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            bool floor = y >= 480;
            Rgba base = floor ? Rgba{130, 95, 60, 255} : Rgba{150, 115, 80, 255};
            bool seam = floor ? (y - 480) % 40 < 2 : x % 48 < 2;
            p.Set(x, y, seam ? Rgba{80, 55, 35, 255} : Shade(base, Speckle(x, y) / 2 - 4));
        }
    // A window with evening light, a shelf with pots, a workbench.
    p.Fill(600, 120, 800, 300, Rgba{80, 55, 35, 255});
    p.Fill(610, 130, 790, 290, Blend(Rgba{250, 180, 110, 255}, Rgba{120, 90, 160, 255}, 0.5f));
    p.Fill(696, 130, 704, 290, Rgba{80, 55, 35, 255});
    p.Fill(100, 260, 420, 272, Rgba{90, 60, 40, 255});
    for (int i = 0; i < 5; ++i) p.Rounded(120 + i * 60, 215, 160 + i * 60, 260, 8, Rgba{190, 100, 60, 255});
    p.Fill(150, 400, 450, 420, Rgba{100, 70, 45, 255});
    p.Fill(165, 420, 180, 500, Rgba{90, 60, 40, 255});
    p.Fill(420, 420, 435, 500, Rgba{90, 60, 40, 255});
    return p;
}

// Directions in the order of the actors' picture rows.
enum Facing { kNorth, kEast, kSouth, kWest };
const char* const kFacingNames[] = {"N", "E", "S", "W"};
// Poses in the order of the picture columns.
enum Pose { kStand, kWalk1, kWalk2, kTalk1, kTalk2 };
const int kPoseCount = 5;

struct Look {
    Rgba skin, hair, body, legs;
    bool dress, hat;
};

// One frame of a person seen from the facing, 64 by 144, feet at (32, 140).
Picture Person(const Look& look, Facing facing, Pose pose)
{
    Picture p(64, 144);
    // Legs: apart in the walk poses.
    int swing = pose == kWalk1 ? 5 : pose == kWalk2 ? -5 : 0;
    if (facing == kEast || facing == kWest) {
        p.Fill(26 + swing, 108, 33 + swing, 140, look.legs);
        p.Fill(31 - swing, 108, 38 - swing, 140, Shade(look.legs, -25));
    } else {
        p.Fill(22, 108 + std::max(swing, 0), 30, 140, look.legs);
        p.Fill(34, 108 + std::max(-swing, 0), 42, 140, look.legs);
    }
    // Body: a dress widening downwards, or a straight coat.
    for (int y = 62; y < 114; ++y) {
        int half = look.dress ? 12 + (y - 62) * 9 / 52 : 15;
        p.Fill(32 - half, y, 32 + half, y + 1, look.body);
    }
    // Arms swing with the legs.
    if (facing == kEast || facing == kWest) {
        p.Fill(28 - swing, 66, 36 - swing, 100, Shade(look.body, -30));
    } else {
        p.Fill(12, 66 - swing / 2, 19, 98 - swing / 2, Shade(look.body, -30));
        p.Fill(45, 66 + swing / 2, 52, 98 + swing / 2, Shade(look.body, -30));
    }
    // Head; the talk poses bob it a little.
    float headY = pose == kTalk2 ? 39.0f : 40.0f;
    p.Disc(32, headY, 19, kInk);
    p.Disc(32, headY, 17, look.skin);
    // Hair: over the whole head from behind, on top and to the back otherwise.
    if (facing == kNorth) {
        p.Disc(32, headY, 17, look.hair);
    } else {
        p.Fill(15, int(headY) - 18, 49, int(headY) - 8, look.hair);
        if (facing == kEast) p.Fill(15, int(headY) - 10, 26, int(headY) + 12, look.hair);
        if (facing == kWest) p.Fill(38, int(headY) - 10, 49, int(headY) + 12, look.hair);
        if (facing == kSouth) {
            p.Fill(15, int(headY) - 10, 20, int(headY) + 14, look.hair);
            p.Fill(44, int(headY) - 10, 49, int(headY) + 14, look.hair);
        }
    }
    if (look.hat) {
        p.Fill(8, int(headY) - 20, 56, int(headY) - 15, Rgba{110, 80, 40, 255});
        p.Fill(16, int(headY) - 34, 48, int(headY) - 19, Rgba{110, 80, 40, 255});
    }
    // Face: eyes and a mouth that opens in the talk poses.
    if (facing != kNorth) {
        int centre = facing == kEast ? 40 : facing == kWest ? 24 : 32;
        bool open = pose == kTalk1;
        if (facing == kSouth) {
            p.Disc(26, headY - 2, 2.2f, kInk);
            p.Disc(38, headY - 2, 2.2f, kInk);
        } else {
            p.Disc(float(centre + (facing == kEast ? 2 : -2)), headY - 2, 2.2f, kInk);
        }
        if (open)
            p.Disc(float(centre), headY + 8, 3.5f, Rgba{120, 30, 40, 255});
        else
            p.Fill(centre - 4, int(headY) + 8, centre + 4, int(headY) + 10, Rgba{120, 30, 40, 255});
    }
    return p;
}

// Every frame of a person: one row per facing, one column per pose.
Picture PersonSheet(const Look& look)
{
    Picture sheet(64 * kPoseCount, 144 * 4);
    for (int f = 0; f < 4; ++f)
        for (int pose = 0; pose < kPoseCount; ++pose)
            sheet.Paste(Person(look, Facing(f), Pose(pose)), pose * 64, f * 144);
    return sheet;
}

// The animation description of a person sheet: frames named
// <who>_<facing>_<pose>, and for each facing the timelines DoStand (one
// frame), DoWalk (two frames, looping) and DoTalk (mouth open, then shut).
std::string PersonDescription(const std::string& who)
{
    static const char* const poseNames[] = {"stand", "walk1", "walk2", "talk1", "talk2"};
    std::string xml = "<anim name=\"" + who + "\"><img name=\"" + who + ".png\"/><framelist>\n";
    for (int f = 0; f < 4; ++f)
        for (int pose = 0; pose < kPoseCount; ++pose)
            xml += "  <frame name=\"" + who + "_" + kFacingNames[f] + "_" + poseNames[pose] + "\" x=\"" +
                   std::to_string(pose * 64) + "\" y=\"" + std::to_string(f * 144) +
                   "\" w=\"64\" h=\"144\" regx=\"32\" regy=\"140\"/>\n";
    xml += "</framelist>\n";
    for (int f = 0; f < 4; ++f) {
        auto frame = [f](int pose) { return std::to_string(f * kPoseCount + pose + 1); };
        std::string d = kFacingNames[f];
        xml += "<timeline name=\"DoStand" + d + "\"><keyframe frame=\"" + frame(kStand) + "\"/></timeline>\n";
        xml += "<timeline name=\"DoWalk" + d + "\"><keyframe frame=\"" + frame(kWalk1) +
               "\" time=\"160\"/><keyframe frame=\"" + frame(kWalk2) +
               "\" time=\"160\"/><keyframe jumpto=\"0\"/></timeline>\n";
        xml += "<timeline name=\"DoTalk" + d + "\"><keyframe frame=\"" + frame(kTalk1) +
               "\" time=\"180\"/><keyframe frame=\"" + frame(kTalk2) + "\" time=\"180\"/></timeline>\n";
    }
    return xml + "</anim>\n";
}

// A lantern in a box of that size: frame, handle, glowing glass.
Picture Lantern(int w, int h)
{
    Picture p(w, h);
    float u = w / 40.0f, v = h / 56.0f;
    auto box = [&](float x0, float y0, float x1, float y1, Rgba c) {
        p.Fill(int(x0 * u), int(y0 * v), int(std::ceil(x1 * u)), int(std::ceil(y1 * v)), c);
    };
    for (float t = 0; t < 3.1416f; t += 0.02f)
        p.Disc(20 * u + 9 * u * std::cos(t), 10 * v - 8 * v * std::sin(t), std::max(1.0f, 1.5f * u), kInk);
    box(8, 10, 32, 16, kInk);
    box(6, 48, 34, 56, kInk);
    box(9, 16, 31, 48, kInk);
    box(11, 18, 29, 46, Rgba{255, 220, 110, 255});
    p.Disc(20 * u, 32 * v, 6 * u, Rgba{255, 250, 210, 255});
    box(19, 16, 21, 48, kInk);
    return p;
}

// The lantern as the cursor while it is in use: 32 by 32, its hot spot at
// the top-left corner.
Picture LanternCursor()
{
    Picture p(32, 32);
    p.Paste(Lantern(20, 28), 8, 4);
    for (int i = 0; i < 8; ++i) p.Fill(0, i, 8 - i, i + 1, kInk);
    return p;
}

// A speech bubble: a rounded body that holds the text box and a tail whose
// tip is the given point (where the speaker's mouth goes).
Picture Bubble(int w, int h, int x0, int y0, int x1, int y1, int tipX, int tipY)
{
    Picture p(w, h);
    const Rgba edge{60, 50, 60, 255}, fill{255, 252, 240, 250};
    p.Rounded(x0 - 3, y0 - 3, x1 + 3, y1 + 3, 26, edge);
    p.Triangle(float(tipX - 26), float(y1 - 6), float(tipX + 8), float(y1 - 6), float(tipX), float(tipY), edge);
    // A blunt end whose lowest row is the tail point's.
    p.Disc(float(tipX), float(tipY) - 2.5f, 2.5f, edge);
    p.Rounded(x0, y0, x1, y1, 23, fill);
    p.Triangle(float(tipX - 21), float(y1 - 8), float(tipX + 4), float(y1 - 8), float(tipX), float(tipY - 5), fill);
    return p;
}

// A cursor with a small sign beside the arrow: dots for speech.
Picture SpeechCursor()
{
    Picture p = Arrow(Rgba{255, 255, 255, 255});
    p.Rounded(14, 14, 32, 28, 5, kInk);
    p.Rounded(15, 15, 31, 27, 4, Rgba{255, 255, 255, 255});
    for (int x : {18, 23, 28}) p.Disc(float(x), 21, 1.5f, kInk);
    return p;
}

// The panel behind the icon strip, the one piece of the two HUD atlases.
Picture HudPanel(Rgba face) { return Framed(64, 64, 12, 3, Rgba{60, 45, 30, 220}, face); }

// The backdrop of the inventory strip along the bottom of the rooms' screen:
// a framed board with one sunken well per slot. The strip's icons are
// "pitch" apart from the board's left edge plus "margin", "count" of them.
Picture InventoryStrip(int count, int pitch, int margin, int h)
{
    Picture p = Framed(count * pitch + 2 * margin, h, 14, 4, Rgba{60, 45, 30, 255}, Rgba{205, 180, 135, 235});
    for (int i = 0; i < count; ++i) {
        const int x = margin + i * pitch;
        p.Rounded(x + 4, 10, x + pitch - 4, h - 10, 9, Rgba{120, 95, 65, 240});
        p.Rounded(x + 6, 12, x + pitch - 6, h - 12, 8, Rgba{175, 150, 110, 240});
    }
    return p;
}

// The description of a picture shown whole as one frame, with the one
// timeline "show" (the menu show's clouds and vehicles).
std::string ShowDescription(const std::string& name, int w, int h)
{
    return "<anim name=\"" + name + "\"><img name=\"" + name + ".png\"/><framelist>\n  <frame x=\"0\" y=\"0\" w=\"" +
           std::to_string(w) + "\" h=\"" + std::to_string(h) +
           "\"/>\n</framelist>\n<timeline name=\"show\"><keyframe frame=\"1\"/></timeline></anim>\n";
}

std::string AtlasDescription(const std::string& name, const std::string& piece)
{
    return "<anim name=\"" + name + "\"><img name=\"" + name + ".png\"/><framelist>\n  <frame name=\"" + piece +
           ".png\" x=\"0\" y=\"0\" w=\"64\" h=\"64\"/>\n</framelist></anim>\n";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root = argc > 1 ? argv[1] : "assets";
    for (const char* folder : {"", "/images", "/cursor", "/particles", "/quest", "/quest/shared", "/quest/b",
                               "/quest/b/b_hud"})
        mkdir((root + folder).c_str(), 0755);
    const Look heroine{{250, 210, 180, 255}, {150, 70, 30, 255}, {70, 150, 210, 255}, {60, 50, 70, 255}, true, false};
    const Look keeper{{225, 180, 150, 255}, {200, 200, 200, 255}, {80, 120, 60, 255}, {70, 60, 50, 255}, false, true};
    struct Output {
        const char* name;
        Picture picture;
    } outputs[] = {
        {"images/backdrop.png", Backdrop()},
        {"images/panel.png", Panel(640, 520)},
        {"images/button_up.png", ButtonFace(kFaceUp)},
        {"images/button_hover.png", ButtonFace(kFaceHover)},
        {"images/button_down.png", ButtonFace(kFaceDown)},
        {"images/arrow_up.png", ArrowFace(kFaceUp)},
        {"images/arrow_hover.png", ArrowFace(kFaceHover)},
        {"images/arrow_down.png", ArrowFace(kFaceDown)},
        {"images/check_off.png", CheckBox(kFaceUp, false)},
        {"images/check_on.png", CheckBox(kFaceDown, true)},
        {"images/check_off_hover.png", CheckBox(kFaceHover, false)},
        {"images/check_on_hover.png", CheckBox(kFaceHover, true)},
        {"images/rail_top.png", RailPiece(0)},
        {"images/rail_mid.png", RailPiece(1)},
        {"images/rail_bottom.png", RailPiece(2)},
        {"images/thumb.png", Thumb(kFaceUp)},
        {"images/thumb_hover.png", Thumb(kFaceHover)},
        {"images/clouds.png", Clouds()},
        {"images/car.png", Vehicle(Rgba{230, 90, 140, 255}, false)},
        {"images/policecar.png", Vehicle(Rgba{245, 245, 250, 255}, true)},
        {"cursor/cursor.png", Arrow(Rgba{255, 255, 255, 255})},
        {"cursor/busy.png", Arrow(Rgba{250, 200, 60, 255})},
        {"cursor/hand.png", Hand()},
        {"cursor/cursor_inactive.png", Arrow(Rgba{150, 150, 150, 255})},
        {"cursor/cursor_object.png", Arrow(Rgba{255, 210, 90, 255})},
        {"cursor/cursor_speech.png", SpeechCursor()},
        {"cursor/lantern.png", LanternCursor()},
        {"particles/dot.png", Dot()},
        {"quest/yard_back.png", YardBack()},
        {"quest/yard_front.png", YardFront()},
        {"quest/shed_back.png", ShedBack()},
        {"quest/heroine.png", PersonSheet(heroine)},
        {"quest/keeper.png", PersonSheet(keeper)},
        {"quest/lantern.png", Lantern(40, 56)},
        {"quest/lantern_icon.png", Lantern(48, 64)},
        {"quest/shared/bubble_a_small.png", Bubble(300, 180, 62, 32, 293, 134, 170, 168)},
        {"quest/shared/bubble_a.png", Bubble(320, 190, 20, 12, 315, 130, 170, 180)},
        {"quest/b/b_hud/help_panel_pieces.png", HudPanel(Rgba{250, 240, 215, 240})},
        {"quest/b/b_hud/inv_panel_pieces.png", HudPanel(Rgba{230, 215, 180, 240})},
        {"images/inv_strip.png", InventoryStrip(8, 72, 6, 84)},
    };
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"images/car.xml", ShowDescription("car", 240, 120)},
        {"images/clouds.xml", ShowDescription("clouds", 1600, 180)},
        {"images/policecar.xml", ShowDescription("policecar", 240, 120)},
        {"quest/heroine.xml", PersonDescription("heroine")},
        {"quest/keeper.xml", PersonDescription("keeper")},
        {"quest/b/b_hud/help_panel_pieces.xml", AtlasDescription("help_panel_pieces", "help_panel")},
        {"quest/b/b_hud/inv_panel_pieces.xml", AtlasDescription("inv_panel_pieces", "inv_panel")},
    };
    int failures = 0;
    for (const Output& o : outputs) {
        std::string path = root + "/" + o.name;
        if (!o.picture.Write(path)) {
            fprintf(stderr, "makeart: cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    for (const auto& t : texts) {
        std::string path = root + "/" + t.name;
        FILE* file = fopen(path.c_str(), "wb");
        bool written = file && fwrite(t.text.data(), 1, t.text.size(), file) == t.text.size();
        if (file && fclose(file) != 0) written = false;
        if (!written) {
            fprintf(stderr, "makeart: cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
