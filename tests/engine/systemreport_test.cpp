// The system report written by the "collectspecs" setting.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <string>

#include "base/settings_fixture.h"
#include "core/base/settings.h"
#include "core/engine/systemreport.h"
#include "support/tempfolder.h"

using namespace TR50;
using TR50Test::FakeTarget;
using TR50Test::SettingsTest;
using TR50Test::TempFolder;
using TR50Test::TemporaryFilesBeside;
namespace fs = std::filesystem;

// Giving the "collectspecs" setting a folder makes the engine write dxdiag.xml there, and the test
// parses that file back to check its shape. The graphics strings are handed over before the
// setting, because setting it is what writes the report. They would outlast the test, so they are
// blanked at the end.
TEST_F(SettingsTest, CollectSpecsWritesTheSystemReport) {
    TempFolder folder{"tr50_settings_"};
    FakeTarget target;
    TSettings::AttachReactionTarget(&target);
    SetSystemReportGraphics("Mesa", "llvmpipe", "4.5 (Compatibility Profile) Mesa");
    TSettings::Set("collectspecs", (folder.Path() + "/").c_str());

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((folder.Path() + "/dxdiag.xml").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), "DxDiag");
    tinyxml2::XMLElement* sys = root->FirstChildElement("SystemInformation");
    ASSERT_NE(sys, nullptr);
    for (const char* name : {"MachineName", "OperatingSystem", "Processor", "Memory"}) {
        SCOPED_TRACE(name);
        tinyxml2::XMLElement* e = sys->FirstChildElement(name);
        EXPECT_NE(e, nullptr) << name;
        // EXPECT_NE does not end the test, so this keeps a missing element from being dereferenced
        // while the other names are still checked.
        if (!e)
            continue;
        EXPECT_NE(e->GetText(), nullptr) << name;
    }
    // The handle passes null down the chain, so a missing level ends in a null card.
    tinyxml2::XMLHandle h(root);
    tinyxml2::XMLElement* card =
        h.FirstChildElement("DisplayDevices").FirstChildElement("DisplayDevice").FirstChildElement("CardName").ToElement();
    ASSERT_NE(card, nullptr);
    EXPECT_STREQ(card->GetText(), "llvmpipe");
    EXPECT_EQ(TemporaryFilesBeside(folder.Path() + "/dxdiag.xml"), 0);

    EXPECT_FALSE(WriteSystemReport(""));
    EXPECT_FALSE(WriteSystemReport((folder.Path() + "/no/such/folder").c_str()));
    SetSystemReportGraphics("", "", "");
}
