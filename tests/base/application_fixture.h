// A fixture that builds the application object the way the start-up
// sequence does, in a temporary program folder with its own asset, user and
// common folders, on the framework's recording display and with the log in
// the temporary folder. It restores the process-wide state afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/application.h"
#include "core/base/log.h"
#include "core/base/path.h"
#include "core/base/platformimpl.h"
#include "core/base/settings.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"

namespace TR50Test {

class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tr50app.XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        root = buffer.data();
        for (const char* folder : {"/prog/assets", "/user", "/common", "/desktop", "/log"})
            std::filesystem::create_directories(root + folder);

        TR50::TSettings::Clear();
        TR50::TSettings::Set("programdir", (root + "/prog/").c_str());
        TR50::TSettings::Set("exepath", (root + "/prog/apptest").c_str());
        TR50::TSettings::Set("gamename", "apptest");
        TR50::TFramework::Get().SetDisplay(std::make_unique<TR50::TNullDisplay>());
        TR50::SetLogFolder((root + "/log").c_str());
    }

    void TearDown() override {
        app.reset();
        TR50::SetLogFolder(nullptr);
        TR50::TFramework::Get().Reset();
        TR50::TFramework::Get().SetDisplay(nullptr);
        TR50::SetFileSystemFolders(TR50::str(), TR50::str(), TR50::str());
        TR50::SetAssetFolder("assets");
        TR50::ClearFileIndex();
        TR50::TSettings::Clear();
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }

    // Builds the platform object for the command line and the application
    // object around it, as start-up steps 3, 8 and 10 do.
    void Build(const char* commandLine = "") {
        auto platform = TR50::TPlatformImpl::CreatePlatform(nullptr, nullptr, commandLine, 1, true);
        ASSERT_NE(platform, nullptr);
        platform->SetDataFolders(UserFolder().c_str(), (root + "/common").c_str(), (root + "/desktop/").c_str());
        app = std::make_unique<TR50::TPlatform>(std::move(platform));
    }

    std::string UserFolder() const { return root + "/user"; }

    void WriteFile(const std::string& path, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::string ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string ReadLog() const { return ReadFile(root + "/log/logfile.txt"); }

    std::string root;
    std::unique_ptr<TR50::TPlatform> app;
};

}  // namespace TR50Test
