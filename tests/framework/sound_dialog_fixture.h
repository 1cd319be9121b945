// A DialogFixture with sound: an asset manager, the Ogg Vorbis source, the
// sound manager on the manual mixer (no thread: instances stay until the
// test ticks it), and short tones as the game's sound files.
#pragma once

#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sounddatasource.h"
#include "core/sound/soundmanager.h"
#include "framework/dialog_fixture.h"
#include "platform/mixer.h"
#include "sound/sound_fixtures.h"

namespace TR50Test {

class SoundDialogFixture : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        TR50::ClearSoundDataSourceBuilders();
        TR50::RegisterOggDataSource();
        TR50::SetSoundBackend(TR50::TSoundBackend::Manual);
        assets = std::make_unique<TR50::TAssetManager>();
        sounds = std::make_unique<TR50::TSoundManager>(TR50::TSoundTicks::Manual);
    }
    void TearDown() override
    {
        sounds.reset();
        assets.reset();
        soundFiles.Clear();
        TR50::SetSoundBackend(TR50::TSoundBackend::Sdl);
        TR50::ClearSoundDataSourceBuilders();
        DialogFixture::TearDown();
    }
    // A short mono tone under the name.
    void AddSound(const std::string& name, double seconds = 0.05)
    {
        soundFiles.Add(name, EncodeVorbis(Tone(seconds, 22050, 1), 1, 22050));
    }
    size_t Playing() { return sounds->GetInstanceCount(); }

    MemoryFiles soundFiles;
    std::unique_ptr<TR50::TAssetManager> assets;
    std::unique_ptr<TR50::TSoundManager> sounds;
};

}  // namespace TR50Test
