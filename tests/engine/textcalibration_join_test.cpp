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
#include "core/file/folders.h"
#include "core/base/settings.h"
#include "core/render/texture.h"
#include "core/window/glyphraster.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"
#include "platform/process.h"
#include "render/readable_texture.h"
#include "support/tempfolder.h"

using namespace TR50;

namespace {

int g_frames = 0;
int g_batchAtShutdown = 0;

bool Init(const char*) {
    TPlatform::Get()->SetDisplayMode(1024, 768, false, false, 0);
    return true;
}
bool Event(TPlatformEvent*) { return true; }
void Update(float) {}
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
    TR50Test::TempFolder temp{"calibration_join"};
    const std::string root = temp.Path();
    const char* saved = getenv("XDG_DATA_HOME");
    std::string savedValue = saved ? saved : "";
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    CreateFolderPath((root + "/common").c_str());
    SetSystemDataRoot((root + "/common").c_str());
    TSettings::Clear();
    TSettings::Set("gamename", "calibrationjoin");
    TSettings::Set("exepath", GetExecutablePath().c_str());
    TFramework::Get().SetDisplay(std::make_unique<TNullDisplay>());
    TFramework::Get().SetLostDeviceWait(0);
    TTexture::SetFactory(TR50Test::ReadableTextureFactory());
    g_frames = 0;

    int code = EngineMain(nullptr, nullptr, "--multiple options=debugtextcalibration=1", 1, Init, Event, Render,
                          Update, Shutdown, false);

    TTexture::SetFactory(TTextureFactory{});
    TFramework::Get().Reset();
    TFramework::Get().SetDisplay(nullptr);
    TSettings::Clear();
    SetSystemDataRoot("/var/lib");
    if (saved) setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(code, 0);
    EXPECT_GE(g_frames, 3);
    std::ifstream in(root + "/data/Corvane/calibrationjoin/logfile.txt");
    std::stringstream log;
    log << in.rdbuf();
    // Creation: a dark pass, then one more with short batches; the reset:
    // one pass (the batch is short already).
    EXPECT_EQ(Count(log.str(), "TEXT CALIBRATION pass 1"), 3) << log.str();
    EXPECT_EQ(g_batchAtShutdown, 64);
    // The rasteriser went with the application object.
    EXPECT_EQ(TCvMiniVecDraw::GetExisting(), nullptr);
}
