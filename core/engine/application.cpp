// The application object: construction (setting defaults, random seeding,
// machine identifier, folders, mount, name and version), the late shutdown
// sequence, the built-in cursor image and the statistics service requests.
// Services that later subsystems provide join the constructor and the
// destructor at the places marked, in the order shown.
#include "core/engine/application.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/asset/failure.h"
#include "core/asset/loader.h"
#include "core/base/commandline.h"
#include "core/base/scopedflag.h"
#include "core/file/file.h"
#include "core/script/gamestate.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/engine/platformimpl.h"
#include "core/model/effects3d.h"
#include "core/model/containerfile.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/data/stringtable.h"
#include "core/base/timesource.h"
#include "core/render/imagecodecs.h"
#include "core/render/renderer.h"
#include "core/render/silhouette.h"
#include "core/base/xmlparse.h"
#include "core/services/metricshandler.h"
#include "core/services/simplehttp.h"
#include "core/window/glyphraster.h"
#include "core/window/vecfont.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/soundmanager.h"
#include "core/sound/speexdatasource.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "platform/framework.h"
#include "platform/netid.h"

namespace TR50 {

namespace {

TPlatform* s_application = nullptr;

// The host of the statistics service when the setting "site" is absent.
constexpr const char* kDefaultStatisticsSite = "localhost";

// The statistics requests are polled at this interval. Both run at
// shutdown, when the window is already gone: together they may take at
// most kShutdownNetworkMs, each one's own deadline and stall limit being
// cut to what is left of it. A termination signal during the wait
// abandons them at once.
constexpr int kRequestPollMs = 20;
constexpr int kShutdownNetworkMs = 9000;
constexpr int kRequestConnectMs = 2000;
constexpr int kRequestStallMs = 2000;

// Longest post-settings answer kept and read back.
constexpr int kMaxPostSettingsBytes = 65536;

// Largest part of the metrics file that the exit statistics send.
constexpr int kMaxMetricsBytes = 65536;

// A 16 x 16 arrow, black outline on white, transparent elsewhere (RGBA PNG).
const uint8_t kSystemCursorPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10,
    0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xf3, 0xff, 0x61, 0x00, 0x00, 0x00,
    0x4f, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xad, 0xd2, 0x3b, 0x0a, 0x00,
    0x20, 0x0c, 0x04, 0xd1, 0xbd, 0xff, 0xa5, 0x47, 0x2c, 0x04, 0x09, 0x6a,
    0x7e, 0x0e, 0xd8, 0x99, 0x57, 0x84, 0x48, 0x12, 0x6a, 0x46, 0x17, 0x61,
    0xd6, 0x41, 0x58, 0x55, 0x11, 0xf6, 0x2a, 0x08, 0xb6, 0x2c, 0xc2, 0xa9,
    0x0c, 0xc2, 0xad, 0x28, 0xc2, 0xab, 0x08, 0x82, 0x97, 0x87, 0xbc, 0x86,
    0xec, 0xf3, 0xef, 0xa0, 0xbc, 0xc4, 0x6d, 0x20, 0xbf, 0x44, 0xf3, 0xb1,
    0x04, 0xfc, 0x3f, 0xef, 0xc8, 0xf2, 0x66, 0x03, 0xf8, 0x05, 0xfa, 0x06,
    0xf2, 0x61, 0xce, 0x42, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
    0xae, 0x42, 0x60, 0x82,
};

str StatisticsSite() { return TSettings::Get("site", kDefaultStatisticsSite); }

// The shutdown's network budget: when it ends, and the signal count when
// the shutdown's requests began.
struct ShutdownNetworkBudget {
    std::chrono::steady_clock::time_point end;
    int signals = 0;
    bool active = false;
};
ShutdownNetworkBudget s_budget;

int RemainingBudgetMs() {
    if (!s_budget.active) return kShutdownNetworkMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s_budget.end - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Gives the request time-outs that fit in what is left of the budget.
void FitTimeouts(TSimpleHttp& http) {
    int left = RemainingBudgetMs();
    if (left < 1) left = 1;
    http.SetTimeouts(std::min(kRequestConnectMs, left), std::min(kRequestStallMs, left), left);
}

// Polls the request until it is no longer running, the budget is spent or
// a termination signal arrives; the request is then abandoned (the object's
// destruction lets go of it without waiting).
void WaitForRequest(const TSimpleHttp& http, const char* what) {
    while (http.GetStatus() == TSimpleHttp::kStatusRunning) {
        if (s_budget.active && TFramework::GetTerminationSignalCount() != s_budget.signals) {
            DebugOut(StrFormat("%s request abandoned: termination requested", what));
            return;
        }
        if (RemainingBudgetMs() <= 0) {
            DebugOut(StrFormat("%s request given up after %d ms", what, kShutdownNetworkMs));
            return;
        }
        TPlatform::Sleep(kRequestPollMs);
    }
}

// Today's local date as year*10000 + month*100 + day.
int Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// The whole file through the file layer; false when it cannot be opened.
bool ReadWholeFile(const char* path, std::vector<char>& bytes, int limit) {
    TFile file;
    if (!file.Open(path, kFileModeRead)) return false;
    int length = file.GetLength();
    if (length < 0) length = 0;
    if (limit >= 0 && length > limit) length = limit;
    bytes.assign(size_t(length) + 1, '\0');
    int got = length > 0 ? file.Read(bytes.data(), length) : 0;
    bytes.resize(size_t(got > 0 ? got : 0) + 1);
    bytes.back() = '\0';
    return true;
}

}  // namespace

// --- Construction and destruction ---

TPlatform::TPlatform(std::unique_ptr<TPlatformImpl> platform) {
    // 1.
    m_resetTaskList = std::make_unique<TTaskList>();
    m_fontTable = std::make_unique<TFontTable>();
    EvaluateCheatGate();
    // The engine's failure reporter lives as long as this object.
    TFailure::Create();
    // 2. The JPEG-2000 file and code-stream formats, the model files'
    // 3-D, toon and inking effect passes, and the model files themselves
    // (".p3d", ".dae").
    RegisterJpeg2000Formats();
    RegisterModelEffects();
    RegisterContainerFileKinds();
    // 3.
    s_application = this;
    TAppHost::Set(this);
    // 4.
    TSettings::Set("memorymax", StrFormat("%d", 0x20000000));
    TSettings::Set("virtualvram", StrFormat("%d", 0x3400000));
    // 5.
    const str& line = TPlatformImpl::GetCommandLine();
    ApplyUrlSwitch(line);
    ApplyStringTestSwitch(line);
    // 6. The platform object (made here for a tool that has none), which
    //    from now on hears the command-like settings; its random generator
    //    reseeded from three GUIDs (twelve words in byte order).
    if (!platform) platform = TPlatformImpl::CreatePlatform(nullptr, nullptr, line, 1, true);
    m_platform = std::move(platform);
    TSettings::AttachReactionTarget(m_platform.get());
    uint32_t key[12];
    for (int i = 0; i < 3; ++i) {
        TGuid guid = TR50::NewGuid();
        for (int w = 0; w < 4; ++w) key[i * 4 + w] = guid.words[w];
    }
    m_platform->GetRandom().SeedArray(key, 12);
    // 7. The window script (its constructor hands its Lua state to the game
    //    state); the window manager schedules it on the task list, which
    //    owns it from then on.
    if (TWindowManager* windows = m_platform->GetWindowManager()) {
        auto* script = new TWindowScript();
        RegisterWidgetClasses(script);
        windows->SetWindowScript(script);
    }
    // 8.
    TSettings::Set("computerid", MakeMachineId());
    // 9.
    SetFileSystemFolders(m_platform->GetUserFolder(), m_platform->GetCommonFolder(),
                         m_platform->GetDesktopFolder());
    // 10.
    bool glintmark = TSettings::GetBool("glintmark");
    if (glintmark) SetGlintmarkTokenFile(true);
    m_metricsOn = glintmark || PostSettings(false);
    // When metrics are on, the game state is created here with the metrics
    // handler as one of its handlers.
    ResetMetricsOutputPath();
    if (m_metricsOn) {
        TGameState::Get();
        AddGameStateHandler(new TGlintmarkHandler);
    }
    // 11.
    SetFileSystemMountHook(&RegisterSystemCursorImage);
    SetAssetFolder(m_platform->GetAssetFolder());
    MountFileSystem();
    // 12. The string tables: "strings.xml", then the "string*.xml" files of
    //     "user:" and "common:". When "strings.xml" loaded, window labels are
    //     looked up in the string table.
    if (TStringTable* strings = m_platform->GetStringTable())
        if (LoadStartupStringTables(*strings))
            if (TWindowManager* windows = m_platform->GetWindowManager()) windows->SetTranslateLabels(true);
    // 13.
    str title = m_platform->GetGameTitle();
    str version = m_platform->GetVersion();
    TSettings::Set("buildtag", m_platform->GetInternalName());
    DebugOut(StrFormat("%s, version %s.", title.c_str(), version.c_str()));
    TSettings::Set("gamename", title);
    TSettings::Set("version", version);
    // 14.
    RegisterOggDataSource();
    // 15.
    if (TAssetManager* assets = m_platform->GetAssetManager()) assets->ResetLoader();
    // 16. With "noflipcenter" true, the texture layer's no-flip-centre switch
    //     is set here.
}

TPlatform::~TPlatform() {
    // The start-up sequence deletes the game state before this object; a
    // tool that never did still has its handlers told and deleted first.
    DeleteGameState();
    TSilhouette::FreeSharedBuffers();
    m_platform->DeleteWindowManager();
    m_platform->GetTaskList()->DeleteAll();
    TCvMiniVecDraw::Destroy();
    if (TLoader* loader = GetLoader()) {
        loader->StopAndWait();
        loader->Stop();
        loader->Clear();
    }
    // The renderer is deleted, then the window framework shut down (device
    // lost and destroyed, window gone); a framework that was shut down
    // already only records the exit code again.
    TPlatformImpl::SetHardwareCursorFunc(nullptr);
    TRenderer::Destroy();
    TFramework::Get().Shutdown(0);
    delete GetSoundManager();
    if (s_application == this) {
        s_application = nullptr;
        TAppHost::Set(nullptr);
    }
    if (TSettings::GetReactionTarget() == m_platform.get()) TSettings::AttachReactionTarget(nullptr);
    m_platform->DeleteStringTable();
    m_platform->DeleteAssetManager();
    m_platform.reset();
    s_budget.end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownNetworkMs);
    s_budget.signals = TFramework::GetTerminationSignalCount();
    {
        TScopedFlag budget(s_budget.active);
        if (PostSettings(true)) SendExitStatistics();
    }
    TSettings::Clear();
    ClearFileIndex();
    SetFileSystemMountHook(nullptr);
    SetGlintmarkTokenFile(false);
    ReleaseJpeg2000Formats();
    m_resetTaskList.reset();
    TFailure::Destroy();
}

TPlatform* TPlatform::Get() { return s_application; }

// --- Forwarding to the platform object ---

TAssetManager* TPlatform::GetAssetManager() const { return m_platform->GetAssetManager(); }

TStringTable* TPlatform::GetStringTable() const { return m_platform ? m_platform->GetStringTable() : nullptr; }

TTaskList* TPlatform::GetTaskList() { return m_platform->GetTaskList(); }

TRandom& TPlatform::GetRandom() { return m_platform->GetRandom(); }

uint32_t TPlatform::GetTimer() { return uint32_t(GetEngineTime()); }

void TPlatform::Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TPlatform::PostQuit(int exitCode) { TFramework::Get().PostQuit(exitCode); }

void TPlatform::SetDisplayMode(int width, int height, bool fullScreen, bool keepAspect, int multiSample) {
    m_platform->SetDisplayModeImpl(width, height, fullScreen, keepAspect, multiSample);
    TRenderer* renderer = TRenderer::Instance();
    renderer->SetOption("initcache", "1");
    renderer->SetOption("width", StrFormat("%d", width));
    renderer->SetOption("height", StrFormat("%d", height));
    renderer->SetClipRect(TRect(0, 0, width, height));
    // The vector-font rasteriser is created (and calibrated) when missing.
    TCvMiniVecDraw::Get();
}

bool TPlatform::SetFullScreen(bool on) { return m_platform->SetFullScreenImpl(on); }

bool TPlatform::IsFullScreen() const { return m_platform->IsFullScreenImpl(); }

void TPlatform::GetScreenMode(int* width, int* height, bool* fullScreen, bool* keepAspect, int* multiSample) const {
    m_platform->GetScreenModeImpl(width, height, fullScreen, keepAspect, multiSample);
}

bool TPlatform::AlwaysAllowWindowed() const {
    if (TSettings::GetBool("alwaysallowwindowed")) return true;
    int width = 0, height = 0;
    m_platform->GetScreenModeImpl(&width, &height, nullptr, nullptr, nullptr);
    return m_platform->FitsDesktop(width, height);
}

void TPlatform::SetDialogBoxMode(bool on) { m_platform->SetDialogBoxModeImpl(on); }

bool TPlatform::IsDeviceReady() const {
    TRenderer* renderer = TRenderer::Get();
    return m_platform && !m_platform->IsDeviceLost() && (!renderer || renderer->Impl().IsDeviceReady());
}

void TPlatform::ShowCursor(bool visible) { m_platform->ShowCursorImpl(visible); }

void TPlatform::SetCursor(std::shared_ptr<TTexture> texture, int hotX, int hotY) {
    // A texture that is not loaded yet is loaded at once here when textures
    // join with the renderer.
    m_platform->SetCursorImpl(std::move(texture), hotX, hotY);
}

bool TPlatform::OpenUrl(const str& url) { return m_platform->OpenUrlImpl(url); }

bool TPlatform::StringToClipboard(const str& text) { return m_platform->SetClipboardText(text); }

str TPlatform::GetClipboardText() { return m_platform->GetClipboardText(); }

TGuid TPlatform::NewGuid() { return TR50::NewGuid(); }

int TPlatform::RandRange(int a, int b) {
    double span = double(b) - double(a) + 1.0;
    return int(double(a) + double(int64_t(GetRandom().Real53() * span)));
}

void TPlatform::EnableSpeexSounds() {
    RegisterSpeexDataSource();
}

// --- Cursor image ---

const uint8_t* GetSystemCursorImage(size_t* size) {
    if (size) *size = sizeof(kSystemCursorPng);
    return kSystemCursorPng;
}

void RegisterSystemCursorImage() {
    const char* name = "__systemcursor__.png";
    if (TFileSystem::FileExists(name)) return;
    RegisterMemoryFile(name, kSystemCursorPng, sizeof(kSystemCursorPng));
}

// --- Machine identifier ---

str MachineIdFromAddress(const uint8_t address[6]) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    uint8_t bytes[8] = {address[0], address[1], address[2], address[3], address[4], address[5],
                        address[3], address[4]};
    char text[17];
    for (int i = 0; i < 8; ++i) {
        uint32_t pair = uint32_t(bytes[i]) << 8 | bytes[(i + 1) % 8];
        uint32_t mixed = (pair * 40503u) & 0xFFFFu;
        text[i * 2] = kAlphabet[mixed >> 11];
        text[i * 2 + 1] = kAlphabet[(mixed >> 6) & 31];
    }
    text[16] = '\0';
    return str(text);
}

str MakeMachineId() {
    uint8_t address[6];
    if (!GetFirstHardwareAddress(address)) {
        TGuid guid = TR50::NewGuid();
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(guid.words);
        for (int i = 0; i < 6; ++i) address[i] = raw[i];
    }
    return MachineIdFromAddress(address);
}

// --- Statistics service ---

bool PostSettingsDisabled(int today) {
    std::vector<char> bytes;
    if (!ReadWholeFile("user:postsettings.xml", bytes, kMaxPostSettingsBytes)) return false;
    return PostSettingsTextDisabled(bytes.data(), bytes.size() - 1, today);
}

bool PostSettingsTextDisabled(const char* text, size_t size, int today) {
    if (size > size_t(kMaxPostSettingsBytes)) size = size_t(kMaxPostSettingsBytes);
    TXmlDocument doc;
    if (!ParseXmlText(doc, text, size, "user:postsettings.xml")) return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (!root) return false;
    const tinyxml2::XMLElement* rule = root->FirstChildElement("disablepostmetrics");
    if (!rule) return false;
    const char* until = rule->Attribute("until");
    int value = until ? std::atoi(until) : 0;
    if (value < 0) return true;
    return value > 0 && today < value;
}

bool PostSettingsDisabled() { return PostSettingsDisabled(Today()); }

bool PostSettings(bool send) {
    if (!TSettings::GetBool("postmetrics")) return false;
    if (PostSettingsDisabled()) return false;
    if (!send) return true;

    // The game title may hold spaces and other reserved characters.
    str defaultParam = StrFormat("?game=%s", UrlEncode(TSettings::Get("gamename")).c_str());
    str param = TSettings::Get("postsettingsparam", defaultParam);
    str url = StrFormat("http://%s/servlet/postSettings%s", StatisticsSite().c_str(), param.c_str());
    TSimpleHttp http;
    http.SetRequest(url, false, "user:postsettings.xml");
    http.SetAnswerLimit(kMaxPostSettingsBytes);
    FitTimeouts(http);
    http.Start(0);
    WaitForRequest(http, "postSettings");
    return !PostSettingsDisabled();
}

void SendExitStatistics() {
    // The file the metrics handler wrote (the same as "user:metrics.txt"
    // unless the game named another one).
    str path = GetMetricsOutputPath();
    path = path.IsEmpty() ? str("user:metrics.txt") : str("::") + path;
    std::vector<char> bytes;
    if (!ReadWholeFile(path.c_str(), bytes, kMaxMetricsBytes)) return;
    if (bytes.size() <= 1) return;  // nothing read
    str gameData(bytes.data());

    str url = StrFormat("http://%s/servlet/exitStats", StatisticsSite().c_str());
    str game = TSettings::Get("cvgamehandle");
    str version = TSettings::Get("version");
    str variant = "windows";
    str portal = TSettings::Get("portalname");
    str guid = TSettings::Get("postmetricsid", TSettings::Get("computerid"));

    TSimpleHttp http;
    http.SetRequest(url, true, str());
    http.AddField("game", game);
    http.AddField("game_version", version);
    http.AddField("game_variant", variant);
    http.AddField("portalname", portal);
    http.AddField("guid", guid);
    http.AddField("game_data", gameData);
    DebugOut(StrFormat("PostMetrics{ game = '%s', game_version = '%s', game_variant = '%s', portalname = '%s', "
                       "guid = '%s' }",
                       game.c_str(), version.c_str(), variant.c_str(), portal.c_str(), guid.c_str()));
    // Nothing of the answer is read.
    http.SetDiscardAnswer(true);
    FitTimeouts(http);
    http.Start(0);
    WaitForRequest(http, "exitStats");
}

}  // namespace TR50
