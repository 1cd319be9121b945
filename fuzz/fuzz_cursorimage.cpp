// The custom cursor's image preparation on arbitrary pointer images (game
// images are files): the input gives the size (1 to 100 on each side), the
// custom-cursor switch, the hot spot and the pixels. Oracles: the prepared
// image is 32 x 32 exactly when the image fits or is halved, else the
// source's size; with the switch off every alpha is 0 or 255; with it on an
// unhalved image is the source (transparent outside it); the hardware cursor
// is chosen exactly for 32 x 32 images without partial alpha, with the hot
// spot halved when the image was; the source is unlocked as often as locked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "framework/memtexture.h"
#include "game/framework/customcursor.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

class Host : public TCursorHost {
public:
    void SetCursor(std::shared_ptr<TTexture> texture, int x, int y) override
    {
        ++calls;
        last = texture.get();
        hotX = x;
        hotY = y;
    }
    void ShowCursor(bool) override {}
    void AddResetTask(TTask* task) override { delete task; }
    int calls = 0;
    TTexture* last = nullptr;
    int hotX = 0, hotY = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host* host = nullptr;
    if (!host) {
        host = new Host();
        SetCursorHost(host);
        TRenderer::Instance();
        TTextureFactory factory;
        factory.createBlank = [](int w, int h, bool alpha, int) -> TTexturePtr {
            return std::make_shared<TR50Test::MemTexture>(w, h, "blank", alpha);
        };
        TTexture::SetFactory(factory);
    }
    TR50Test::FuzzReader in{data, size};
    int w = 1 + in.Byte() % 100;
    int h = 1 + in.Byte() % 100;
    uint8_t flags = in.Byte();
    bool custom = flags & 1;
    const int hotX = in.Byte() % 64, hotY = in.Byte() % 64;
    TPoint hot(hotX, hotY);
    SetCustomCursorsEnabled(custom);

    auto source = std::make_shared<TR50Test::MemTexture>(w, h, "source");
    // The pixels: runs of one value, so that small inputs cover big images.
    for (size_t i = 0; i < source->pixels.size();) {
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k) value = value << 8 | in.Byte();
        size_t run = 1 + in.Byte() * 16u;
        for (; run && i < source->pixels.size(); --run, ++i) source->pixels[i] = value;
    }
    bool fits = true;
    bool partial = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t a = source->At(x, y) >> 24;
            if (a && (x > 32 || y > 32)) fits = false;
            if (a && a != 255) partial = true;
        }
    }
    bool halve = !fits && !custom && w > 32 && w <= 64 && h > 32 && h <= 64;

    TCustomCursor cursor;
    int calls = host->calls;
    cursor.SetCursorTexture(source, hot);
    auto* image = static_cast<TR50Test::MemTexture*>(cursor.GetImage().get());
    Check(image != nullptr);
    Check(source->locks == source->unlocks && source->locks == 1);
    int expectedSize = (fits || halve) ? 32 : 0;
    if (expectedSize) Check(image->width == 32 && image->height == 32);
    else Check(image->width == w && image->height == h);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            uint32_t p = image->At(x, y);
            uint32_t a = p >> 24;
            if (!custom) Check(a == 0 || a == 255);
            if (custom && !halve) Check(p == (x < w && y < h ? source->At(x, y) : 0u));
        }
    }
    bool hardware = image->width == 32 && image->height == 32 && !(custom && partial && !halve && fits) &&
                    !(custom && partial && !fits && !halve);
    // With the switch on, partial alpha anywhere in the copied part counts.
    if (custom && !halve) {
        bool copiedPartial = false;
        for (uint32_t p : image->pixels) {
            uint32_t a = p >> 24;
            if (a && a != 255) copiedPartial = true;
        }
        hardware = image->width == 32 && image->height == 32 && !copiedPartial;
    }
    Check(cursor.IsHardware() == hardware);
    Check(host->calls == calls + (hardware ? 1 : 0));
    if (hardware) {
        Check(host->last == image);
        Check(host->hotX == (halve ? hot.x / 2 : hot.x) && host->hotY == (halve ? hot.y / 2 : hot.y));
    }
    return 0;
}
