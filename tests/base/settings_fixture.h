// The settings tests' fixture: an empty store with nothing attached, and a
// reaction target that records what the reactions asked of it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/settings.h"

namespace TR50Test {

using namespace TR50;

// Every test starts from an empty store with nothing attached.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSettings::Clear();
        TSettings::AttachReactionTarget(nullptr);
        TSettings::SetCheatGateCipher(nullptr);
    }
    void TearDown() override {
        TSettings::AttachReactionTarget(nullptr);
        TSettings::SetCheatGateCipher(nullptr);
        TSettings::Clear();
    }
    static std::string Get(const char* key) { return TSettings::Get(key, "<absent>").c_str(); }
};

// Records what the reactions asked of the platform.
class FakeTarget : public TSettingReactionTarget {
public:
    void SetViewportScale(float scale) override { viewportScale = scale; }
    str CollectDeviceSpecs() override {
        ++specCalls;
        return "<specs><A>1</A></specs>";
    }
    void StartResourceStats() override { calls += "start;"; }
    void StopResourceStats() override { calls += "stop;"; }
    void DumpResourceStats() override { calls += "dump;"; }

    float viewportScale = -1.0f;
    int specCalls = 0;
    std::string calls;
};

}  // namespace TR50Test
