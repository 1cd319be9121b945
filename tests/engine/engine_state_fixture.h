// The process-wide engine state shared by the application and platform
// fixtures: a temporary program folder with its asset and log folders, the
// settings that name the program and the game, and the log in the temporary
// folder. TearDown puts the settings, the log, the framework (window,
// display and clock) and the file system folders, asset folder and file
// index back; the folder goes with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/settings.h"
#include "platform/framework.h"
#include "support/tempfolder.h"

namespace TR50Test {

class EngineStateFixture : public ::testing::Test {
protected:
    // prefix names the temporary folder; gameName is the game's name and the
    // program's file name in <root>/prog/.
    EngineStateFixture(const std::string& prefix, std::string gameName)
        : temp_(prefix), root(temp_.Path()), gameName_(std::move(gameName)) {}

    void SetUp() override {
        for (const char* folder : {"/prog/assets", "/log"}) std::filesystem::create_directories(root + folder);
        TR50::TSettings::Clear();
        TR50::TSettings::Set("programdir", (root + "/prog/").c_str());
        TR50::TSettings::Set("exepath", (root + "/prog/" + gameName_).c_str());
        TR50::TSettings::Set("gamename", gameName_.c_str());
        TR50::SetLogFolder((root + "/log").c_str());
    }

    void TearDown() override {
        TR50::SetLogFolder(nullptr);
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        TR50::TFramework::Get().SetClock(nullptr);
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::SetAssetFolder("assets");
        TR50::ClearFileIndex();
        TR50::TSettings::Clear();
    }

    std::string ReadLog() const {
        std::ifstream in(root + "/log/logfile.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempFolder temp_;  // declared before root, which is read from it
    std::string root;
    std::string gameName_;
};

}  // namespace TR50Test
