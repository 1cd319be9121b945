// The surroundings of the game's clock, metrics, profiles and audio tests:
// the window manager and script of ScriptFixture, a per-test user folder
// (the preferences store and the files the game writes), a stand-in
// application object (so the game state exists, with a string table of its
// own), a recording high-score object for the profile manager, a
// game-state handler that records every write, a hand-driven engine
// time, and the sound manager on the manual mixer (no sound thread: the
// test pulls the output itself).
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/apphost.h"
#include "core/base/settings.h"
#include "core/base/timesource.h"
#include "core/data/stringtable.h"
#include "core/file/path.h"
#include "core/render/renderer.h"
#include "core/script/gamestate.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sound.h"
#include "core/sound/soundmanager.h"
#include "core/sound/soundmanagerdata.h"
#include "core/sound/speexdatasource.h"
#include "core/window/vecfont.h"
#include "framework/script_fixture.h"
#include "game/framework/awards.h"
#include "game/framework/customcursor.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameworld.h"
#include "game/framework/gameshell.h"
#include "game/framework/playmetrics.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"
#include "platform/mixer.h"
#include "sound/sound_fixtures.h"
#include "support/recordinghiscores.h"
#include "support/taskhost.h"
#include "support/tempfolder.h"

namespace TR50Test {

// The application object as the libraries see it, with nothing behind it
// but a task list and a string table.
class StandInAppHost : public TaskHost {
public:
    TR50::TStringTable* GetStringTable() const override { return &strings; }

    mutable TR50::TStringTable strings;
};

// The stand-in host with a font table, for tests that lay text out.
class FontHost : public StandInAppHost {
public:
    TR50::TFontTable* GetFontTable() const override { return &fonts; }
    mutable TR50::TFontTable fonts;
};

// Writes every game-state change it is told into a shared list.
class RecordingHandler : public TGameStateHandler {
public:
    explicit RecordingHandler(std::vector<std::pair<std::string, std::string>>* writes) : m_writes(writes) {}
    bool OnSetState(const char* name, const char* value) override
    {
        m_writes->emplace_back(name, value);
        return false;
    }

private:
    std::vector<std::pair<std::string, std::string>>* m_writes;
};

// A world that does nothing; tests derive from it to answer the queries
// they need.
class QuietWorld : public TR50::TGameWorld {
public:
    void RegisterLua(TR50::LuaStack&) override {}
    bool CreateMainScene() override { return true; }
    void DestroyPhysicsGlobals() override {}
    void DeleteSubScene() override {}
    void UnloadMainScene() override {}
    void DeleteMainScene() override {}
};

inline int32_t& FakeGameTime()
{
    static int32_t now = 0;
    return now;
}
inline int32_t ReadFakeGameTime() { return FakeGameTime(); }

class GameFixture : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        TR50::TSettings::Clear();
        TR50::TSettings::Set("encryptionkey", "FrameworkTestKey");
        TR50::SetFileSystemFolders(TR50::str(temp.Path().c_str()), TR50::str(), TR50::str());
        FakeGameTime() = 100000;
        TR50::SetEngineTimeSource(&ReadFakeGameTime);
        TR50::ResetGameClock();
        TR50::ClearAwardCatalogue();
        TR50::ClearSoundDataSourceBuilders();
        TR50::RegisterOggDataSource();
        TR50::RegisterSpeexDataSource();
        TR50::SetSoundBackend(TR50::TSoundBackend::Manual);
        assets = std::make_unique<TR50::TAssetManager>();
        sound = std::make_unique<TR50::TSoundManager>(TR50::TSoundTicks::Manual);
        TR50::TAppHost::Set(&host);
        TR50::TGameState::Get();
        TR50::AddGameStateHandler(new RecordingHandler(&writes));
        // The tests' own high-score object: nothing reaches the client's
        // files or server unless a test puts the default back.
        TR50::SetGameHiscoresFactory(&RecordingHiscores::Make);
        TR50::SetMetricsOff(false);
        TR50::ResetMetricsProgress();
        TR50::ResetVolumeScales();
        TR50::ResetMissingVoxScan();
        // A refusal an earlier test left waiting would open its dialog at
        // this test's first frame.
        TR50::ResetSavesNotKept();
    }
    void TearDown() override
    {
        TR50::DestroyProfileManager();
        TR50::tSFXManager::DestroyInstance();
        TR50::SetGameHiscoresFactory(nullptr);
        TR50::DeleteGameState();
        TR50::TAppHost::Set(nullptr);
        sound.reset();
        TR50::TRenderer::Destroy();  // brought up by whatever the test drew
        assets.reset();
        sounds.Clear();
        TR50::SetSoundBackend(TR50::TSoundBackend::Sdl);
        TR50::ClearSoundDataSourceBuilders();
        TR50::ResetGameClock();
        TR50::ClearAwardCatalogue();
        // The named cursors and the name last switched to: a scene that
        // followed clicks leaves its cursor's name current, and the next
        // game's switch to that name would then change nothing.
        TR50::tCursorRegistry::Instance().SetCurrent("");
        TR50::tCursorRegistry::Instance().Clear();
        TR50::SetEngineTimeSource(nullptr);
        TR50::ClearFileIndex();
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::TSettings::Clear();
        ScriptFixture::TearDown();
    }

    // The writes since the last call, then forgotten.
    std::vector<std::pair<std::string, std::string>> TakeWrites() { return std::exchange(writes, {}); }

    std::string ReadUserFile(const std::string& name) const
    {
        std::ifstream in(temp / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A tone of that length as an Ogg Vorbis file of the file layer.
    void AddOgg(const std::string& name, double seconds)
    {
        sounds.Add(name, EncodeVorbis(Tone(seconds, 44100, 1), 1, 44100));
    }
    void AddSpeex(const std::string& name, double seconds)
    {
        sounds.Add(name, EncodeSpeex(Tone(seconds, 8000, 1), SpeexOptions()));
    }
    // Ticks the manager and pulls that many output frames from the mixer.
    void Pump(uint32_t frames)
    {
        std::vector<int16_t> chunk(2048);
        while (frames > 0) {
            uint32_t n = std::min<uint32_t>(frames, 1024);
            sound->Update();
            TR50::GetDirectSound()->Mix(chunk.data(), n);
            frames -= n;
        }
    }

    TempFolder temp{"tr50_game_"};
    StandInAppHost host;
    std::vector<std::pair<std::string, std::string>> writes;
    MemoryFiles sounds;
    std::unique_ptr<TR50::TAssetManager> assets;
    std::unique_ptr<TR50::TSoundManager> sound;
};

// An OK dialog for a window script (gDialogTable) that records every dialog
// the game opens, as "title|body" lines in the script's global gDialogs
// (without the "#" that keeps the texts from translation).
constexpr const char* kRecordingOkDialog =
    "gDialogs = (gDialogs or '') .. gDialogTable.title:sub(2) .. '|' .. gDialogTable.body:sub(2) .. '\\n'\n";

}  // namespace TR50Test
