// A fixture that builds the application object the way the start-up
// sequence does, in a temporary program folder with its own asset, user and
// common folders, on the framework's recording display and with the log in
// the temporary folder. It restores the process-wide state afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/engine_state_fixture.h"
#include "core/engine/application.h"
#include "core/engine/platformimpl.h"
#include "platform/framework.h"
#include "platform/nulldisplay.h"

namespace TR50Test {

class ApplicationFixture : public EngineStateFixture {
protected:
    ApplicationFixture() : EngineStateFixture("tr50app.", "apptest") {}

    void SetUp() override {
        EngineStateFixture::SetUp();
        for (const char* folder : {"/user", "/common", "/desktop"}) std::filesystem::create_directories(root + folder);
        TR50::TFramework::Get().SetDisplay(std::make_unique<TR50::TNullDisplay>());
    }

    void TearDown() override {
        app.reset();
        EngineStateFixture::TearDown();
    }

    // Builds the platform object for the command line and the application
    // object around it, as the start-up sequence does.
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

    std::unique_ptr<TR50::TPlatform> app;
};

}  // namespace TR50Test
