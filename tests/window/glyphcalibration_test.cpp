// The rasteriser's calibration pass against model devices: which offsets it
// picks, its fallback and retry with a short batch, a target that cannot be
// made, and its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/base/settings.h"
#include "core/window/glyphraster.h"
#include "core/window/vecfontwriter.h"
#include "support/logcapture.h"

using namespace TR50;

namespace {

// A device model: a segment from x0 to x1 on row y lights the pixels that
// `light` names.
using LightModel = std::function<void(float x0, float x1, float y, std::vector<int>* columns, int* row)>;

// Pixel centres on integers, the end excluded: the columns whose centres lie
// in [x0, x1), on the row whose centre is nearest.
void HalfOpenModel(float x0, float x1, float y, std::vector<int>* columns, int* row) {
    *row = int(std::floor(y + 0.5f));
    for (int c = int(std::floor(x0 + 0.5f)); c < int(std::floor(x1 + 0.5f)); ++c) columns->push_back(c);
}

class ModelScreen : public TGlyphScreen {
public:
    ModelScreen(LightModel model, bool canMakeTarget = true) : m_model(std::move(model)), m_canMake(canMakeTarget) {}
    void ClearDefaultTexture() override {}
    void DrawLineList(const TGlyphVertex* v, int count) override {
        maxBatch = std::max(maxBatch, count);
        for (int i = 0; i + 1 < count; i += 2) {
            std::vector<int> columns;
            int row = 0;
            m_model(v[i].x, v[i + 1].x, v[i].y, &columns, &row);
            for (int c : columns)
                if (row >= 0 && row < m_h && c >= 0 && c < m_w) m_pixels[size_t(row * m_w + c)] = v[i].color;
        }
    }
    void Invalidate() override {}
    bool BeginCalibration(int w, int h) override {
        ++passes;
        if (!m_canMake) return false;
        m_w = w;
        m_h = h;
        m_pixels.assign(size_t(w * h), 0);
        return true;
    }
    void FillCalibrationRect(int l, int t, int r, int b, uint32_t argb) override {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) m_pixels[size_t(y * m_w + x)] = argb;
    }
    bool EndCalibration(std::vector<uint32_t>& pixels, int rows) override {
        pixels.assign(m_pixels.begin(), m_pixels.begin() + std::min<ptrdiff_t>(ptrdiff_t(rows) * m_w, ptrdiff_t(m_pixels.size())));
        return true;
    }
    int passes = 0, maxBatch = 0;

private:
    LightModel m_model;
    bool m_canMake;
    int m_w = 0, m_h = 0;
    std::vector<uint32_t> m_pixels;
};

struct Offsets {
    float startX, endX, y;
};

Offsets Calibrated(TCvMiniVecDraw& r) {
    return {r.GetCalibrationStartX(), r.GetCalibrationEndX(), r.GetCalibrationY()};
}

}  // namespace

TEST(GlyphCalibration, PicksOffsetsThatLightExactlyOnePixelPerRun) {
    struct Case {
        const char* name;
        LightModel model;
        Offsets expected;
    };
    const Case cases[] = {
        // Start −0.5 and end +0.5 put the segment across the pixel's centre
        // only; every success here has as many working neighbours, so the
        // first one is taken.
        {"half-open", HalfOpenModel, {-0.5f, 0.5f, 0.0f}},
        // A device that draws half a pixel to the right: the ends move left,
        // and the pick sits inside the working range, not at its edge.
        {"shifted", [](float x0, float x1, float y, std::vector<int>* c, int* row) {
             HalfOpenModel(x0 + 0.5f, x1 + 0.5f, y, c, row);
         }, {-0.75f, 0.25f, 0.0f}},
        // A device that rounds rows down: every y offset works, and one
        // inside the range is taken.
        {"rows-truncated", [](float x0, float x1, float y, std::vector<int>* c, int* row) {
             HalfOpenModel(x0, x1, y, c, row);
             *row = int(std::floor(y));
         }, {-0.5f, 0.5f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCvMiniVecDraw r;
        ModelScreen screen(c.model);
        r.SetScreen(&screen);
        r.Calibrate();
        Offsets got = Calibrated(r);
        EXPECT_FLOAT_EQ(got.startX, c.expected.startX);
        EXPECT_FLOAT_EQ(got.endX, c.expected.endX);
        EXPECT_FLOAT_EQ(got.y, c.expected.y);
        EXPECT_EQ(screen.passes, 1);
        EXPECT_EQ(r.GetBatchVertices(), 256);
    }
}

TEST(GlyphCalibration, DarkDeviceFallsBackAndRetriesOnceWithShortBatches) {
    TCvMiniVecDraw r;
    ModelScreen screen([](float, float, float, std::vector<int>*, int* row) { *row = -1; });
    r.SetScreen(&screen);
    r.Calibrate();
    EXPECT_EQ(screen.passes, 2);
    EXPECT_EQ(r.GetBatchVertices(), 64);
    EXPECT_LE(screen.maxBatch, 64);
    Offsets got = Calibrated(r);
    EXPECT_FLOAT_EQ(got.startX, TCvMiniVecDraw::kUncalibratedStartX);
    EXPECT_FLOAT_EQ(got.endX, TCvMiniVecDraw::kUncalibratedEndX);
    EXPECT_FLOAT_EQ(got.y, TCvMiniVecDraw::kUncalibratedY);

    // A device that lights too much is not dark: fallback without a retry.
    TCvMiniVecDraw wide;
    ModelScreen smear([](float x0, float x1, float y, std::vector<int>* c, int* row) {
        HalfOpenModel(x0 - 2.0f, x1 + 2.0f, y, c, row);
    });
    wide.SetScreen(&smear);
    wide.Calibrate();
    EXPECT_EQ(smear.passes, 1);
    EXPECT_EQ(wide.GetBatchVertices(), 256);
    EXPECT_FLOAT_EQ(wide.GetCalibrationStartX(), TCvMiniVecDraw::kUncalibratedStartX);
}

TEST(GlyphCalibration, WithoutATargetTheOffsetsStay) {
    TCvMiniVecDraw r;
    r.SetCalibration(0.1f, 0.2f, 0.3f);
    ModelScreen screen(HalfOpenModel, false);
    r.SetScreen(&screen);
    r.Calibrate();
    EXPECT_EQ(screen.passes, 1);
    Offsets got = Calibrated(r);
    EXPECT_FLOAT_EQ(got.startX, 0.1f);
    EXPECT_FLOAT_EQ(got.endX, 0.2f);
    EXPECT_FLOAT_EQ(got.y, 0.3f);
}

TEST(GlyphCalibration, CalibrationLeavesTextColoursAndDrawingAsTheyWere) {
    TCvMiniVecDraw r;
    ModelScreen screen(HalfOpenModel);
    r.SetScreen(&screen);
    auto target = std::make_shared<TGlyphBufferTarget>(4, 4, 0xFF000000u);
    r.SetColorSlot(TCvMiniVecDraw::kSlotText, TColor(1, 0, 0, 1), 1.0f);
    r.Calibrate();
    TVecOutlineBuilder b;
    b.Fill0(1).Rect(0, 0, 1, 1);
    std::vector<uint8_t> s = b.End();
    r.Begin(1, 1, target);
    r.SetScale(4, 4);
    r.DrawText(s.data(), 0, 0);
    r.End();
    EXPECT_EQ(target->At(1, 1), 0xFFFF0000u);
    EXPECT_EQ(target->At(0, 1), 0xFF000000u);
}

TEST(GlyphCalibration, LogsPassPixelsAndSuccessesWhenAsked) {
    TR50Test::LogCapture log;
    TSettings::Set("debugtextcalibration", "1");
    TCvMiniVecDraw r;
    ModelScreen screen(HalfOpenModel);
    r.SetScreen(&screen);
    r.Calibrate();
    TSettings::Set("debugtextcalibration", "0");
    std::string text = log.Text();
    EXPECT_NE(text.find("TEXT CALIBRATION pass 1"), std::string::npos);
    EXPECT_NE(text.find("TEXT CALIBRATION PIXELS x1: -1.000000 x2: -1.000000 y: 0.000000: ff000000 ff000000 "),
              std::string::npos);
    EXPECT_NE(text.find("TEXT CALIBRATION SUCCESS: -0.500000 0.500000 0.000000"), std::string::npos);
    size_t lines = 0;
    for (size_t at = text.find("TEXT CALIBRATION PIXELS"); at != std::string::npos;
         at = text.find("TEXT CALIBRATION PIXELS", at + 1))
        ++lines;
    EXPECT_EQ(lines, 128u);

    // Quiet without the setting.
    TR50Test::LogCapture quiet;
    TCvMiniVecDraw q;
    ModelScreen s2(HalfOpenModel);
    q.SetScreen(&s2);
    q.Calibrate();
    EXPECT_EQ(quiet.Text().find("TEXT CALIBRATION"), std::string::npos);
}
