// The game played as a player plays it, for tests: the whole game through
// its real start-up (EngineMain with the game shell's callbacks, on the
// sample content of the source tree) on SDL's offscreen video driver with
// GL (llvmpipe when headless), driven only by mouse and key messages at
// screen positions, the frame clock moved 1/60 s a frame by hand. Frames
// are read back from the back buffer before they are presented, with the
// platform's pointer image laid over them at the pointer, as a screen shows
// it, and compared with stored pictures.
//
//   PlayerDriver player(kSource, "mygame");
//   player.Then("menu", [] { return ...; }, [](ScriptedDisplay& d) { d.ClickAt(382, 224); });
//   player.Snap("menu");
//   player.Then("done", [] { return true; }, [](ScriptedDisplay& d) { d.Close(); });
//   const int code = player.Run();
//   if (!player.HasGl()) GTEST_SKIP() << "no GL window on this machine";
//   EXPECT_TRUE(MatchesPicture(player.Shot("menu"), kSource + "/tests/x/data/menu.png"));
//
// The caller sets the folders and the world behind the seam beforehand and
// ends the run with EndSampleGame (samplegame.h). With TILLORY_SHOTS_DIR
// set, every kept frame is also written there whole, as "<name>.png".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/rect.h"
#include "core/window/window.h"
#include "game/framework/motionwindows.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "support/framecapture.h"
#include "support/pngfixture.h"
#include "support/samplegame.h"
#include "support/scripteddisplay.h"

namespace TR50Test {

// A frame as the player saw it: 0xAARRGGBB pixels, rows top-down.
struct Frame {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The scripted display over SDL's, which also keeps the pointer image that
// the game hands the platform (a hardware pointer is not in the back
// buffer, but the player sees it).
class PlayerDisplay : public ScriptedDisplay {
public:
    PlayerDisplay(std::unique_ptr<TR50::TDisplay> inner, int maxFrames) : ScriptedDisplay(std::move(inner), maxFrames) {}

    void ShowCursor(bool visible) override
    {
        cursorShown = visible;
        ScriptedDisplay::ShowCursor(visible);
    }
    void SetSystemCursor() override
    {
        cursor.pixels.clear();
        ScriptedDisplay::SetSystemCursor();
    }
    // SDL's offscreen driver has no pointer of its own: the image is kept
    // and shown over the frames as a display with a hardware pointer (an X
    // display) shows it.
    bool SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override
    {
        ScriptedDisplay::SetCursorImage(argb, width, height, hotX, hotY);
        cursor.pixels.clear();
        if (!argb || width <= 0 || height <= 0 || width > 256 || height > 256) return false;
        cursor.pixels.assign(argb, argb + size_t(width) * size_t(height));
        cursor.width = width;
        cursor.height = height;
        hot = TR50::TPoint(hotX, hotY);
        return true;
    }

    // The frame with the platform's pointer image blended over it at the
    // pointer (nothing while the pointer is hidden or the system arrow).
    void LayPointerOver(Frame& frame) const
    {
        if (!cursorShown || cursor.pixels.empty()) return;
        int x = 0, y = 0;
        GetMousePosition(x, y);
        uint32_t* const pixels = frame.pixels.data();
        const uint32_t* const image = cursor.pixels.data();
        for (int cy = 0; cy < cursor.height; ++cy)
            for (int cx = 0; cx < cursor.width; ++cx) {
                const int fx = x - hot.x + cx, fy = y - hot.y + cy;
                if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height) continue;
                const uint32_t c = image[size_t(cy) * size_t(cursor.width) + size_t(cx)];
                const uint32_t a = c >> 24;
                uint32_t& p = pixels[size_t(fy) * size_t(frame.width) + size_t(fx)];
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t s = c >> shift & 0xFF, d = p >> shift & 0xFF;
                    out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
                }
                p = out;
            }
    }

    // Whether the pointer a player sees is the picture (0xAARRGGBB): the
    // platform's pointer image shown, of the picture's size, with its
    // transparency and, where the picture is opaque, its colours (within
    // `channel`).
    bool ShowsPointer(const Frame& picture, int channel = 24) const
    {
        if (!cursorShown || cursor.pixels.empty() || cursor.width != picture.width || cursor.height != picture.height)
            return false;
        for (size_t i = 0; i < picture.pixels.size(); ++i) {
            const uint32_t want = picture.pixels[i], have = cursor.pixels[i];
            if ((want >> 24 == 0xFF) != (have >> 24 == 0xFF) || (want >> 24 == 0) != (have >> 24 == 0)) return false;
            if (want >> 24 != 0xFF) continue;
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int(want >> shift & 0xFF) - int(have >> shift & 0xFF)) > channel) return false;
        }
        return true;
    }

    bool cursorShown = true;
    Frame cursor;
    TR50::TPoint hot;
};

class PlayerDriver {
public:
    // The game's settings under gameName (which names its user folder);
    // the assets of sourceDir.
    PlayerDriver(std::string sourceDir, std::string gameName)
        : m_source(std::move(sourceDir)), m_gameName(std::move(gameName))
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        auto display = std::make_unique<PlayerDisplay>(TR50::CreateSdlDisplay(), kMaxFrames);
        display->stepFrames = kStepFrames;
        m_display = display.get();
        m_owned = std::move(display);
    }

    // A step: once ready holds (asked once a frame), act queues its input.
    void Then(std::string what, std::function<bool()> ready, std::function<void(ScriptedDisplay&)> act)
    {
        m_display->steps.push_back({std::move(what), std::move(ready), std::move(act)});
    }
    // A step that waits that many frames, then acts.
    void After(std::string what, int frames, std::function<void(ScriptedDisplay&)> act)
    {
        Then(std::move(what), [n = 0, frames]() mutable { return ++n >= frames; }, std::move(act));
    }
    // The first start's name prompt answered with the name (a click in its
    // field, the name typed, OK).
    void AnswerNamePrompt(const std::string& name) { m_display->AnswerNamePrompt(name); }
    // Two steps: the next frame is read back, then kept under the name.
    void Snap(const std::string& name)
    {
        Then("snap " + name, [] { return true; }, [this](ScriptedDisplay&) {
            m_capture = FrameCapture();
            m_capture.wanted = true;
        });
        Then("snapped " + name, [this] { return m_capture.taken; }, [this, name](ScriptedDisplay&) {
            Frame& frame = m_shots[name];
            frame.pixels = std::move(m_capture.pixels);
            frame.width = m_capture.width;
            frame.height = m_capture.height;
            m_display->LayPointerOver(frame);
            m_capture = FrameCapture();
            if (const char* folder = getenv("TILLORY_SHOTS_DIR"))
                WritePng(std::string(folder) + "/" + name + ".png", frame.width, frame.height, frame.pixels, false);
        });
    }

    // Runs the game over the steps; its exit code. The display, the clock
    // and the capture are the game's for the run.
    int Run()
    {
        TR50::TFramework::Get().SetClock(m_display->clock);
        TR50::TFramework::Get().SetDisplay(std::move(m_owned));
        TR50::TFramework::Get().SetLostDeviceWait(0);
        CurrentFrameCapture() = &m_capture;
        const int code = RunSampleGame(m_gameName.c_str(), m_source, RenderAndCapture);
        CurrentFrameCapture() = nullptr;
        return code;
    }

    // Whether the run had a GL window (at least two frames went by).
    bool HasGl() const { return m_display->frames >= 2; }
    ScriptedDisplay& Display() { return *m_display; }
    // Whether the pointer the player sees now is the picture (see
    // PlayerDisplay::ShowsPointer): a step waits on it before it moves a
    // pointer whose look a later frame is to show.
    bool ShowsPointer(const Frame& picture) const { return m_display->ShowsPointer(picture); }
    // The frame kept under the name (empty when it was never taken).
    const Frame& Shot(const std::string& name) { return m_shots[name]; }
    // Why a run stopped short: the last step done.
    std::string Stuck() const
    {
        return m_display->gaveUp ? "stuck after " + (m_display->done.empty() ? std::string("start")
                                                                              : m_display->done.back())
                                 : std::string();
    }

    // A step waits at most this many frames; a run lasts at most kMaxFrames.
    static constexpr int kStepFrames = 2000;
    static constexpr int kMaxFrames = 12000;

private:
    std::string m_source, m_gameName;
    std::unique_ptr<PlayerDisplay> m_owned;
    PlayerDisplay* m_display = nullptr;
    FrameCapture m_capture;
    std::map<std::string, Frame> m_shots;
};

// The frame averaged over blocks of kPictureBlock x kPictureBlock pixels, as
// the stored pictures hold it.
constexpr int kPictureBlock = 4;

inline Frame BlockAverage(const Frame& frame)
{
    Frame out;
    out.width = frame.width / kPictureBlock;
    out.height = frame.height / kPictureBlock;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    // Plain pointers and the channels summed by hand: test code is compiled
    // without optimisation, and this runs over every pixel of each frame
    // compared.
    const uint32_t* const in = frame.pixels.data();
    uint32_t* const blocks = out.pixels.data();
    for (int by = 0; by < out.height; ++by)
        for (int bx = 0; bx < out.width; ++bx) {
            uint32_t blue = 0, green = 0, red = 0;
            const uint32_t* row = in + size_t(by) * kPictureBlock * size_t(frame.width) + size_t(bx) * kPictureBlock;
            for (int y = 0; y < kPictureBlock; ++y, row += frame.width)
                for (int x = 0; x < kPictureBlock; ++x) {
                    const uint32_t p = row[x];
                    blue += p & 0xFF;
                    green += p >> 8 & 0xFF;
                    red += p >> 16 & 0xFF;
                }
            constexpr uint32_t n = kPictureBlock * kPictureBlock;
            blocks[size_t(by) * size_t(out.width) + size_t(bx)] =
                0xFF000000u | (red + n / 2) / n << 16 | (green + n / 2) / n << 8 | (blue + n / 2) / n;
        }
    return out;
}

// How near a frame must come to its picture: within the region of the
// screen (all of it when empty), at least `share` of the blocks have every
// channel within `channel` of the picture's, and the mean difference over
// all channels of the region's blocks is under `mean`.
struct PictureTolerance {
    TR50::TRect region;
    int channel = 12;
    double share = 0.99;
    double mean = 2.0;
};

// Two frames of blocks (of the same size) against each other within the
// tolerance's region (its pixels, divided into blocks).
inline ::testing::AssertionResult BlocksAlike(const Frame& blocks, const Frame& expected,
                                              const PictureTolerance& tolerance, const std::string& what)
{
    TR50::TRect region = tolerance.region;
    if (region.IsEmpty()) region = TR50::TRect(0, 0, 1024, 768);
    const int left = std::max(0, region.left / kPictureBlock), top = std::max(0, region.top / kPictureBlock);
    const int right = std::min(blocks.width, region.right / kPictureBlock);
    const int bottom = std::min(blocks.height, region.bottom / kPictureBlock);
    int off = 0, count = 0;
    double total = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint32_t a = blocks.At(x, y), b = expected.At(x, y);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a >> (8 * c) & 0xFF) - int(b >> (8 * c) & 0xFF));
                worst = std::max(worst, d);
                total += d;
            }
            if (worst > tolerance.channel) ++off;
            ++count;
        }
    if (count == 0) return ::testing::AssertionFailure() << "empty region for " << what;
    const double mean = total / (3.0 * count);
    if (off > int(double(count) * (1.0 - tolerance.share)) || mean >= tolerance.mean)
        return ::testing::AssertionFailure() << what << ": " << off << " of " << count << " blocks off by more than "
                                             << tolerance.channel << ", mean difference " << mean;
    return ::testing::AssertionSuccess();
}

// The frame (1024 x 768) against the picture stored at the path, averaged
// over blocks (256 x 192). With TILLORY_WRITE_FRAMES set, the picture is
// written from the frame instead (after a deliberate change of the look).
inline ::testing::AssertionResult MatchesPicture(const Frame& frame, const std::string& picture,
                                                 const PictureTolerance& tolerance = PictureTolerance())
{
    if (frame.width != 1024 || frame.height != 768)
        return ::testing::AssertionFailure() << "no 1024 x 768 frame for " << picture << " (" << frame.width << " x "
                                             << frame.height << ")";
    const Frame blocks = BlockAverage(frame);
    if (getenv("TILLORY_WRITE_FRAMES")) {
        WritePng(picture, blocks.width, blocks.height, blocks.pixels, false);
        return ::testing::AssertionSuccess() << "wrote " << picture;
    }
    Frame expected;
    if (!ReadPng(picture, expected.width, expected.height, expected.pixels))
        return ::testing::AssertionFailure() << "cannot read " << picture;
    if (expected.width != blocks.width || expected.height != blocks.height)
        return ::testing::AssertionFailure() << picture << " is " << expected.width << " x " << expected.height;
    const ::testing::AssertionResult alike = BlocksAlike(blocks, expected, tolerance, picture);
    if (!alike) {
        // The frame as it was, beside the picture, to look at.
        const std::string seen = picture.substr(0, picture.size() - 4) + ".seen.png";
        WritePng(seen, frame.width, frame.height, frame.pixels, false);
        return ::testing::AssertionFailure() << alike.message() << "; the frame is in " << seen;
    }
    return alike;
}

// Two frames (1024 x 768) of one run against each other, averaged over
// blocks, at the tolerance of pictures: what stayed the same between two
// moments.
inline ::testing::AssertionResult FramesAlike(const Frame& frame, const Frame& other, const std::string& what,
                                              const PictureTolerance& tolerance = PictureTolerance())
{
    for (const Frame* f : {&frame, &other})
        if (f->width != 1024 || f->height != 768)
            return ::testing::AssertionFailure() << "no 1024 x 768 frame for " << what;
    return BlocksAlike(BlockAverage(frame), BlockAverage(other), tolerance, what);
}

// Where the picture (0xAARRGGBB, its fully opaque pixels compared) first
// stands in the frame at or below the row `fromY`, scanning rows from the
// top: every compared pixel's channels within `channel`. (-1, -1) when
// nowhere. A player finds a button by its look, wherever its panel has come
// to rest.
inline TR50::TPoint FindPicture(const Frame& frame, const Frame& picture, int fromY = 0, int channel = 24)
{
    // Each opaque pixel as its offset from the place tried and its colour;
    // plain pointers and arithmetic, as test code is compiled without
    // optimisation and this tries every place of the frame.
    std::vector<size_t> offsets;
    std::vector<uint32_t> colours;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if ((picture.At(x, y) >> 24) == 0xFF) {
                offsets.push_back(size_t(y) * size_t(frame.width) + size_t(x));
                colours.push_back(picture.At(x, y));
            }
    if (offsets.empty()) return TR50::TPoint(-1, -1);
    const size_t count = offsets.size();
    const size_t* const offset = offsets.data();
    const uint32_t* const colour = colours.data();
    const uint32_t* const pixels = frame.pixels.data();
    for (int y = std::max(fromY, 0); y + picture.height <= frame.height; ++y)
        for (int x = 0; x + picture.width <= frame.width; ++x) {
            const uint32_t* const at = pixels + size_t(y) * size_t(frame.width) + size_t(x);
            size_t i = 0;
            for (; i < count; ++i) {
                const uint32_t a = at[offset[i]], b = colour[i];
                const int blue = int(a & 0xFF) - int(b & 0xFF);
                const int green = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
                const int red = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
                if (blue > channel || blue < -channel || green > channel || green < -channel || red > channel ||
                    red < -channel)
                    break;
            }
            if (i == count) return TR50::TPoint(x, y);
        }
    return TR50::TPoint(-1, -1);
}

// The dark pixels (text drawn in the screens' and dialogs' dark inks: no
// channel above 110) of a rectangle of the frame, row by row.
inline std::vector<bool> DarkMask(const Frame& frame, const TR50::TRect& r)
{
    std::vector<bool> mask;
    mask.reserve(size_t(r.right - r.left) * size_t(r.bottom - r.top));
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t p = frame.At(x, y);
            mask.push_back((p >> 16 & 0xFF) <= 110 && (p >> 8 & 0xFF) <= 110 && (p & 0xFF) <= 110);
        }
    return mask;
}

// The open screen's or dialog's sliding panel has arrived where its script
// put it.
inline bool PanelInPlace()
{
    auto* panel = TR50::WindowCast<TR50::tTransitionWindow>(FindInTop("transition"));
    return panel && panel->GetState() == TR50::tTransitionWindow::kInPlace;
}

// The main menu is the top window.
inline bool MenuOnTop() { return FindInTop("newgame") != nullptr; }
// The pause dialog has arrived in place.
inline bool PausedAtRest() { return FindInTop("mainmenu") && PanelInPlace(); }
// The question a refused save asks (Keep Playing, Quit Without Saving) has
// arrived in place.
inline bool QuitQuestionAtRest() { return FindInTop("quitwithoutsaving") && PanelInPlace(); }

}  // namespace TR50Test
