// Where the platform reaches the sound manager: the mute while the game is
// inactive or the device is lost, the frame hook that delivers completions,
// and the application object deleting the manager at shutdown.
#include <gtest/gtest.h>

#include "engine/platformimpl_fixture.h"
#include "core/sound/soundmanager.h"
#include "platform/mixer.h"

using namespace TR50;

namespace {

class SoundPlatformTest : public TR50Test::PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        SetSoundBackend(TSoundBackend::Manual);
        UseNullDisplay();
    }
    void TearDown() override
    {
        PlatformFixture::TearDown();
        SetSoundBackend(TSoundBackend::Sdl);
    }
};

class CountingCallback : public TSoundCallBack {
public:
    void OnSoundEvent(std::shared_ptr<TSoundInstance>, bool) override { ++count; }
    int count = 0;
};

TEST_F(SoundPlatformTest, MuteFrameHookAndShutdownReachTheManager)
{
    Build();
    auto* manager = new TSoundManager;  // the application object deletes it
    ASSERT_EQ(GetSoundManager(), manager);

    platform->SetDeviceLost(true);
    EXPECT_TRUE(manager->IsPaused());
    platform->SetActive(false);
    platform->SetDeviceLost(false);
    EXPECT_TRUE(manager->IsPaused());
    platform->SetActive(true);
    EXPECT_FALSE(manager->IsPaused());

    CountingCallback callback;
    TSoundNotification record;
    record.callback = &callback;
    manager->QueueNotification(record);  // no instance: dropped silently
    platform->OnFrameMove(0.0, 0.01f);
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 1u);
    platform->OnFrameMove(0.0, 0.01f);
    EXPECT_EQ(manager->GetQueuedNotificationCount(), 0u);
    EXPECT_EQ(callback.count, 0);

    app.reset();
    EXPECT_EQ(GetSoundManager(), nullptr);
}

}  // namespace
