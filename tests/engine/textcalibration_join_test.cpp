// The rasteriser's calibration joins in the running engine: the display
// mode creates (and so calibrates) the rasteriser, and every device reset
// calibrates it again. Runs the whole start-up on the framework's null
// display, whose device draws nothing, so every calibration finds its
// candidates dark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/engine/application.h"
#include "core/engine/enginemain.h"
#include "core/render/texture.h"
#include "core/window/glyphraster.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "render/readable_texture.h"
#include "support/enginerun.h"

using namespace TR50;

namespace {

int g_frames = 0;
int g_batchAtShutdown = 0;

void Render() {
    // One device loss after the first frame; the next frame resets.
    if (++g_frames == 1) TFramework::Get().SimulateDeviceLoss(0);
    if (g_frames >= 3) TFramework::Get().PostQuit(0);
}
void Shutdown() {
    if (TCvMiniVecDraw* raster = TCvMiniVecDraw::GetExisting()) g_batchAtShutdown = raster->GetBatchVertices();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TextCalibrationJoin, DisplayModeAndEveryResetCalibrate) {
    int code = 0;
    std::string log;
    {
        TR50Test::EngineRun run("calibrationjoin", std::make_unique<TNullDisplay>());
        TFramework::Get().SetLostDeviceWait(0);
        TTexture::SetFactory(TR50Test::ReadableTextureFactory());
        g_frames = 0;
        code = EngineMain(nullptr, nullptr, "--multiple options=debugtextcalibration=1", 1,
                          TR50Test::OpenDisplayAtInit, TR50Test::AcceptEvent, Render, TR50Test::IgnoreStep, Shutdown,
                          false);
        TTexture::SetFactory(TTextureFactory{});
        std::ifstream in(run.UserFolder() + "/logfile.txt");
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
    }

    EXPECT_EQ(code, 0);
    EXPECT_GE(g_frames, 3);
    // Creation: a dark pass, then one more with short batches; the reset:
    // one pass (the batch is short already).
    EXPECT_EQ(Count(log, "TEXT CALIBRATION pass 1"), 3) << log;
    EXPECT_EQ(g_batchAtShutdown, 64);
    // The rasteriser went with the application object.
    EXPECT_EQ(TCvMiniVecDraw::GetExisting(), nullptr);
}
