// Texture data: surface sizes on devices that need powers of two or square
// textures, edge replication of uploads, 16-bit locks through a conversion
// buffer, read-only unlocks, the format choice, and the restore failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/render/texturedata.h"
#include "platform/gpudevice.h"
#include "render_fixture.h"
#include "support/logcapture.h"

namespace {

using namespace TR50;
using namespace TR50Test;

// A null device whose only 32-bit opaque and alpha formats are refused, so
// the 16-bit ones are chosen; formats go back to the device's own answers
// afterwards.
class TextureDataTest : public RendererNullFixture {
protected:
    // The chosen formats are read back through getters that take no device, so the choice outlives
    // one call to SelectTextureFormats. Clearing the check and selecting again puts the device's
    // own answers back, and this comes before the base teardown because it still uses the device.
    void TearDown() override {
        device->SetFormatCheck(nullptr);
        SelectTextureFormats(device.get());
        RendererNullFixture::TearDown();
    }
    // Overwrites the whole textureCaps word and leaves the other caps as they were. Flags from an
    // earlier call do not add up, so pass every flag the test needs.
    void SetTextureCaps(uint32_t caps) {
        TGpuCaps c = device->GetDeviceCaps();
        c.textureCaps = caps;
        device->SetDeviceCaps(c);
    }
    // Installs the check and nothing more; the formats in use change when SelectTextureFormats is
    // called next. Each call replaces the previous list. The lambda copies the list because it is
    // run after this function has returned.
    void Refuse(std::vector<uint32_t> formats) {
        device->SetFormatCheck([formats](uint32_t usage, uint32_t, uint32_t format) -> uint32_t {
            for (uint32_t f : formats)
                if (f == format) return kD3dErrNotAvailable;
            if (GpuFormatBytes(format) == 0) return kD3dErrNotAvailable;
            // Render targets must be four bytes wide, so a 16-bit format can be accepted for plain
            // textures and still be refused as a target.
            if ((usage & kUsageRenderTarget) && GpuFormatBytes(format) != 4) return kD3dErrNotAvailable;
            return kResultOk;
        });
    }
};

// Each side is rounded up to a power of two, with 1 going to 2, and a square-only device then
// takes the longer side for both. kTexSlow skips both rules and puts the texture in the scratch
// pool, so 3000 x 10 keeps its size.
TEST_F(TextureDataTest, SurfaceSizesFollowTheDeviceRequirements) {
    struct Case {
        uint32_t caps;
        uint8_t flags;
        int width, height;
        int surfaceWidth, surfaceHeight;
        // The share of the surface that the image covers: 100 / 128 = 0.78125 and 60 / 64 =
        // 0.9375, or 60 / 128 = 0.46875 once the surface is square.
        float usedW, usedH;
    } cases[] = {
        {kTextureCapsPow2, 0, 100, 60, 128, 64, 0.78125f, 0.9375f},
        {kTextureCapsPow2 | kTextureCapsSquareOnly, 0, 100, 60, 128, 128, 0.78125f, 0.46875f},
        {kTextureCapsPow2, 0, 1, 1, 2, 2, 0.5f, 0.5f},
        {kTextureCapsPow2 | kTextureCapsSquareOnly, kTexSlow, 3000, 10, 3000, 10, 1, 1},
        {0, 0, 100, 60, 100, 60, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " caps " << c.caps);
        SetTextureCaps(c.caps);
        TDxTextureData data;
        data.SetFlags(c.flags);
        const bool created = data.Create(c.width, c.height, true);
        EXPECT_TRUE(created);
        // An ASSERT would leave the whole test here; going on to the next row lets the remaining
        // sizes still be checked.
        if (!created)
            continue;
        data.ComputeUsedArea();
        int sw = 0, sh = 0;
        data.GetSurfaceSize(sw, sh);
        EXPECT_EQ(sw, c.surfaceWidth);
        EXPECT_EQ(sh, c.surfaceHeight);
        EXPECT_TRUE(data.GetDeviceTexture());
        if (!data.GetDeviceTexture())
            continue;
        EXPECT_EQ(data.GetDeviceTexture()->Desc().width, uint32_t(c.surfaceWidth));
        EXPECT_EQ(data.GetDeviceTexture()->Desc().pool, (c.flags & kTexSlow) ? kPoolScratch : kPoolManaged);
        EXPECT_EQ(data.HasFlag(kTexScaled), c.usedW != 1 || c.usedH != 1);
        float area[4] = {};
        // The return value says whether the image is smaller than its surface. The area is filled
        // in either way: where false is expected, the zeroed array must still come back with 1 and
        // 1 in its last two entries.
        EXPECT_EQ(data.GetUsedArea(area), c.usedW != 1 || c.usedH != 1);
        EXPECT_FLOAT_EQ(area[2], c.usedW);
        EXPECT_FLOAT_EQ(area[3], c.usedH);
    }
}

TEST_F(TextureDataTest, UploadRepeatsTheLastColumnAndRowOnceIntoThePadding) {
    SetTextureCaps(kTextureCapsPow2);
    TDxTextureData data;
    // The test pixel has an alpha of 0x80, which must survive the upload, so the texture is made
    // with alpha.
    data.SetFlags(kTexAlpha);
    ASSERT_TRUE(data.Create(1, 1, false));
    auto texture = data.GetDeviceTexture();
    ASSERT_TRUE(texture);
    TGpuLockedRect lr;
    ASSERT_EQ(texture->LockRect(0, lr, 0), kResultOk);
    // Marks all four texels of the 2 x 2 surface, so that a texel the upload skips can be told
    // from one it writes.
    for (int i = 0; i < 4; ++i) static_cast<uint32_t*>(lr.bits)[i] = 0x11111111;
    texture->UnlockRect(0);
    const uint32_t pixel = 0x80402010;
    ASSERT_TRUE(data.Upload(1, 1, &pixel));
    ASSERT_EQ(texture->LockRect(0, lr, kLockReadOnly), kResultOk);
    const uint32_t* p = static_cast<const uint32_t*>(lr.bits);
    EXPECT_EQ(p[0], pixel);
    EXPECT_EQ(p[1], pixel);
    EXPECT_EQ(p[2], pixel);
    EXPECT_EQ(p[3], 0x11111111u);  // the corner stays untouched
    texture->UnlockRect(0);
}

TEST_F(TextureDataTest, SixteenBitTexturesLockThroughAConversionBuffer) {
    Refuse({kFmtX8R8G8B8, kFmtX8B8G8R8});
    // Falling back to a 16-bit opaque format still counts as success. The selection has to run
    // after Refuse and before Create, which uses its result.
    ASSERT_TRUE(SelectTextureFormats(device.get()));
    ASSERT_EQ(GetOpaqueTextureFormat(), uint32_t(kFmtR5G6B5));
    SetTextureCaps(kTextureCapsPow2);
    TDxTextureData data;
    ASSERT_TRUE(data.Create(3, 2, true));  // a 4 x 2 surface
    auto texture = data.GetDeviceTexture();
    ASSERT_EQ(texture->Desc().format, uint32_t(kFmtR5G6B5));
    TGpuLockedRect lr;
    ASSERT_EQ(texture->LockRect(0, lr, 0), kResultOk);
    static_cast<uint16_t*>(lr.bits)[0] = 0xF800;  // pure red
    static_cast<uint16_t*>(lr.bits)[1] = 0x07E0;  // pure green
    texture->UnlockRect(0);
    const std::vector<uint8_t> before(static_cast<uint8_t*>(lr.bits), static_cast<uint8_t*>(lr.bits) + 16);

    uint32_t* pixels = nullptr;
    int pitch = 0;
    ASSERT_TRUE(data.Lock(pixels, pitch, 1));
    // The pitch counts pixels, not bytes, and follows the surface width of 4 rather than the image
    // width of 3.
    EXPECT_EQ(pitch, 4);
    // Five and six bit channels are widened by shifting, with the low bits left at zero: red 31 <<
    // 3 = 248 (F8) and green 63 << 2 = 252 (FC). The format has no alpha, so it reads as FF.
    EXPECT_EQ(pixels[0], 0xFFF80000u);  // blue 0, green 0, red 248, alpha 255
    EXPECT_EQ(pixels[1], 0xFF00FC00u);
    // Changes the buffer on purpose, so that a write-back from the read-only lock would show up in
    // the comparison below.
    pixels[0] = 0;
    data.Unlock();  // read-only: nothing is written back
    ASSERT_EQ(texture->LockRect(0, lr, kLockReadOnly), kResultOk);
    EXPECT_EQ(std::memcmp(lr.bits, before.data(), before.size()), 0);
    texture->UnlockRect(0);

    // With 0 as the last argument the lock is writable, and Unlock converts the buffer back into
    // the texture. Blue 255 >> 3 = 31 gives 0x001F, while the untouched green texel goes 07E0,
    // FC00, 07E0 without loss.
    ASSERT_TRUE(data.Lock(pixels, pitch, 0));
    pixels[0] = 0xFF0000FF;  // blue
    data.Unlock();
    ASSERT_EQ(texture->LockRect(0, lr, kLockReadOnly), kResultOk);
    EXPECT_EQ(static_cast<uint16_t*>(lr.bits)[0], 0x001F);
    EXPECT_EQ(static_cast<uint16_t*>(lr.bits)[1], 0x07E0);
    texture->UnlockRect(0);
}

TEST_F(TextureDataTest, FormatChoiceTakesTheFirstAcceptedOfEachList) {
    struct Case {
        std::vector<uint32_t> refused;
        bool all;
        // The lists are walked independently: refusing A8R8G8B8 moves alpha and target on to
        // A8B8G8R8 but leaves the opaque choice at X8R8G8B8.
        uint32_t alpha, target, opaque;
    } cases[] = {
        {{}, true, kFmtA8R8G8B8, kFmtA8R8G8B8, kFmtX8R8G8B8},
        {{kFmtA8R8G8B8}, true, kFmtA8B8G8R8, kFmtA8B8G8R8, kFmtX8R8G8B8},
        {{kFmtA8R8G8B8, kFmtA8B8G8R8, kFmtX8R8G8B8}, false, kFmtA1R5G5B5, kFmtA8R8G8B8, kFmtX8B8G8R8},
        {{kFmtA8R8G8B8, kFmtA8B8G8R8, kFmtA1R5G5B5, kFmtX8R8G8B8, kFmtX8B8G8R8, kFmtR5G6B5}, false, kFmtA4R4G4B4,
         kFmtA8R8G8B8, kFmtX1R5G5B5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "refused " << c.refused.size());
        // Starts each row from a selection made with nothing refused, so a result cannot carry
        // over from the row before.
        device->SetFormatCheck(nullptr);
        SelectTextureFormats(device.get());
        Refuse(c.refused);
        EXPECT_EQ(SelectTextureFormats(device.get()), c.all);
        EXPECT_EQ(GetAlphaTextureFormat(), c.alpha);
        EXPECT_EQ(GetOpaqueTextureFormat(), c.opaque);
        // The target column is compared just for rows where the selection is expected to succeed;
        // in the other rows its value is not used.
        if (c.all) {
            EXPECT_EQ(GetRenderTargetTextureFormat(), c.target);
        }
    }
    // Only the 3-3-2 format left: never chosen.
    Refuse({kFmtA8R8G8B8, kFmtA8B8G8R8, kFmtA1R5G5B5, kFmtA4R4G4B4, kFmtA2B10G10R10, kFmtA2R10G10B10});
    EXPECT_FALSE(SelectTextureFormats(device.get()));
}

TEST_F(TextureDataTest, MasksAndExtractionMatchTheFormatTable) {
    EXPECT_EQ(GetFormatMasks(kFmtR5G6B5).red, 0xF800u);
    EXPECT_EQ(GetFormatMasks(kFmtA4R4G4B4).alpha, 0xF000u);
    EXPECT_EQ(GetFormatMasks(kFmtR8G8B8).bits, 24);
    // A bit count of 0 marks a format without a usable layout, the same one that ExtractSurface
    // rejects below.
    EXPECT_EQ(GetFormatMasks(kFmtA8R3G3B2).bits, 0);
    // 24-bit texels read opaque; an unknown format fails with its line.
    uint8_t rgb[3] = {0x10, 0x20, 0x30};
    TGpuLockedRect lr;
    lr.bits = rgb;
    lr.pitch = 3;
    uint32_t out = 0;
    ASSERT_TRUE(ExtractSurface(kFmtR8G8B8, 1, 1, true, &out, lr));
    // The first byte in memory is blue, so 10 20 30 becomes red 30, green 20, blue 10.
    EXPECT_EQ(out, 0xFF302010u);
    LogCapture log;
    EXPECT_FALSE(ExtractSurface(kFmtA8R3G3B2, 1, 1, true, &out, lr));
    EXPECT_TRUE(log.Contains("ExtractSurface Encountered unknown format: 29"));
    // A 4-4-4-4 round trip keeps the high nibbles.
    uint16_t texel = 0;
    lr.bits = &texel;
    lr.pitch = 2;
    const uint32_t pixel = 0x9A5BC3D4;
    ConvertPixels(kFmtA4R4G4B4, 1, 1, &pixel, 1, 1, 1, true, lr);
    // The top nibbles of 9A, 5B, C3 and D4 are 9, 5, C and D. Without alpha the first nibble is
    // forced to F, and reading back fills the low nibbles with zero, so F returns as F0 and not
    // FF.
    EXPECT_EQ(texel, 0x95CD);
    ConvertPixels(kFmtA4R4G4B4, 1, 1, &pixel, 1, 1, 1, false, lr);
    EXPECT_EQ(texel, 0xF5CD);
    ASSERT_TRUE(ExtractSurface(kFmtA4R4G4B4, 1, 1, true, &out, lr));
    EXPECT_EQ(out, 0xF050C0D0u);
}

TEST(TextureConversionTest, ConvertPixelsPacksEveryChannelLayout) {
    // One texel 0x9A5BC3D4 (A 9A, R 5B, G C3, B D4) into each layout, with
    // and without its alpha; the texel's bytes are read back little-endian.
    struct Case {
        uint32_t format;
        int bytes;
        // Without alpha, formats that have an alpha field get it fully set, while the unused byte
        // of X8R8G8B8 is 0 both ways. A1R5G5B5 gives the same texel twice because the top bit of
        // 9A is already 1.
        uint32_t withAlpha, withoutAlpha;
    };
    const Case cases[] = {
        {kFmtA8R8G8B8, 4, 0x9A5BC3D4u, 0xFF5BC3D4u},    {kFmtX8R8G8B8, 4, 0x005BC3D4u, 0x005BC3D4u},
        {kFmtA8B8G8R8, 4, 0x9AD4C35Bu, 0xFFD4C35Bu},    {kFmtA2B10G10R10, 4, 0xB50C316Cu, 0xF50C316Cu},
        {kFmtR8G8B8, 3, 0x5BC3D4u, 0x5BC3D4u},          {kFmtR5G6B5, 2, 0x5E1Au, 0x5E1Au},
        {kFmtA1R5G5B5, 2, 0xAF1Au, 0xAF1Au},            {kFmtA4R4G4B4, 2, 0x95CDu, 0xF5CDu},
    };
    const uint32_t pixel = 0x9A5BC3D4u;
    for (const Case& c : cases) {
        for (bool alpha : {true, false}) {
            // The narrower layouts leave the upper bytes at zero, so one 32-bit comparison serves
            // every size and also shows a nonzero byte written past the texel.
            uint8_t texel[4] = {0, 0, 0, 0};
            TGpuLockedRect lr;
            lr.bits = texel;
            lr.pitch = c.bytes;
            ConvertPixels(c.format, 1, 1, &pixel, 1, 1, 1, alpha, lr);
            uint32_t got = uint32_t(texel[0]) | uint32_t(texel[1]) << 8 | uint32_t(texel[2]) << 16 |
                           uint32_t(texel[3]) << 24;
            EXPECT_EQ(got, alpha ? c.withAlpha : c.withoutAlpha) << "format " << c.format << " alpha " << alpha;
        }
    }
}

TEST(TextureConversionTest, ConvertPixelsRepeatsTheLastColumnAndRowIntoPadding) {
    // A 2 by 2 image (pitch 3 pixels) in a 3 by 3 surface: the third column
    // repeats the second, the third row the second; the corner stays.
    const uint32_t image[] = {0xFF000001u, 0xFF000002u, 0xDEADBEEFu, 0xFF000003u, 0xFF000004u, 0xDEADBEEFu};
    uint32_t surface[9];
    std::fill(std::begin(surface), std::end(surface), 0x12345678u);
    TGpuLockedRect lr;
    lr.bits = surface;
    // This pitch is in bytes, three texels of four bytes, whereas the source pitch passed to
    // ConvertPixels is 3 pixels.
    lr.pitch = 12;
    ConvertPixels(kFmtA8R8G8B8, 3, 3, image, 2, 2, 3, true, lr);
    const uint32_t expected[9] = {0xFF000001u, 0xFF000002u, 0xFF000002u, 0xFF000003u, 0xFF000004u,
                                  0xFF000004u, 0xFF000003u, 0xFF000004u, 0x12345678u};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(surface[i], expected[i]) << "texel " << i;
}

TEST_F(TextureDataTest, RestoreReuploadsKeptPixelsAndReportsAFailedCreate) {
    TDxTextureData data;
    data.SetFlags(kTexKeepPixels);
    SetTextureCaps(kTextureCapsPow2);
    ASSERT_TRUE(data.Create(3, 3, true));
    data.ReleaseDeviceObjects();
    EXPECT_FALSE(data.GetDeviceTexture());
    ASSERT_TRUE(data.Restore());
    EXPECT_TRUE(data.GetDeviceTexture());

    // The texture has to be released again so that Restore must call CreateTexture and meet the
    // injected fault.
    data.ReleaseDeviceObjects();
    device->InjectFault("CreateTexture", kD3dErrOutOfVideoMemory);
    LogCapture log;
    EXPECT_FALSE(data.Restore());
    // The message gives the image size first and then the surface size, 3 rounded up to 4 on each
    // side.
    EXPECT_TRUE(log.Contains("TDxTextureData::Restore: Failed to restore 3x3 texture (4,4)")) << log.Text();
    EXPECT_TRUE(log.Contains("DX Error:"));
}

TEST_F(TextureDataTest, WorkDuringADeviceLossCreatesNothingAndStillSucceeds) {
    device->SimulateDeviceLost();
    EXPECT_FALSE(impl->BeginDraw());  // the renderer notices the loss
    TDxTextureData data;
    // During a loss, success from Create does not mean a device texture exists. Callers must check
    // GetDeviceTexture or the result of Lock, which fails here.
    EXPECT_TRUE(data.Create(8, 8, true));
    EXPECT_FALSE(data.GetDeviceTexture());
    uint32_t* pixels = nullptr;
    int pitch = 0;
    EXPECT_FALSE(data.Lock(pixels, pitch, 0));
}

}  // namespace
