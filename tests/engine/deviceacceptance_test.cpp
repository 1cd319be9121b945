// Device acceptance over made-up capabilities and format answers, and the
// device specs document with and without a diagnostic report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file/path.h"
#include "core/engine/platformimpl.h"
#include "core/base/settings.h"
#include "core/engine/systemreport.h"
#include "core/render/texturedata.h"
#include "platform/gpucaps.h"
#include "platform/mixer.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

namespace {

using namespace TR50;
using namespace TR50Test;

// A device that can do everything the game asks; tests take abilities away.
TGpuCapabilityAnswer GoodDevice() {
    TGpuCapabilityAnswer a;
    // The compare bits are all set here; the alpha test cases clear the top one, giving 0x7F, and
    // leave the other seven.
    a.caps.alphaCmpCaps = 0xFF;
    a.caps.caps2 = kCaps2DynamicTextures;
    a.caps.pixelShaderVersion = kPixelShader14;
    a.caps.vertexShaderVersion = kVertexShader11;
    // A callback taking usage, type and format and returning a result code. Cases replace it
    // outright or wrap the same function, so that queries they don't refuse still get the normal
    // answer.
    a.checkFormat = &GlDeviceFormatAnswer;
    return a;
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last match: "aa" is found twice in "aaa". The text searched for must not be empty, since an
// empty one matches at every position.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Acceptance reads settings and remembers the last logged pixel shader version outside the
// fixture, so both ends of a test put that shared state back.
class DeviceAcceptanceTest : public ::testing::Test {
protected:
    // Without this, a version logged by an earlier test would count as unchanged, and a test
    // waiting for its line would not see it.
    void SetUp() override { ResetLoggedPixelShaderVersion(); }
    void TearDown() override {
        // An empty value turns a setting off. The case loop clears both before a case but not
        // after the last one, so the clearing is repeated here.
        for (const char* key : {"disablealphatest", "needshaders"}) TSettings::Set(key, "");
        TGpuCapabilityAnswer good = GoodDevice();
        // Chooses the texture formats again from the good device's answers, so that a later test
        // does not depend on choices made under a refusing callback.
        SelectTextureFormats(good.checkFormat);
    }
};

// Runs a table of devices through acceptance. A case starts from a new GoodDevice, applies its
// change, and states both the verdict and the log line expected with it.
TEST_F(DeviceAcceptanceTest, EachMissingAbilityRejectsWithItsLine) {
    // Builds a format callback that refuses a query carrying any of the given usage bits and
    // passes the rest to the GL answers. The bits are captured by value because the returned
    // callback is called after this lambda has ended.
    auto refuseUsage = [](uint32_t refused) {
        return [refused](uint32_t usage, uint32_t type, uint32_t format) {
            return (usage & refused) ? uint32_t(kD3dErrNotAvailable) : GlDeviceFormatAnswer(usage, type, format);
        };
    };
    struct Case {
        const char* what;
        std::function<void(TGpuCapabilityAnswer&)> change;
        const char* setting;  // set to "1" for the case
        // Passed as the back-buffer format, while the adapter format stays X8R8G8B8 for the whole
        // table. The last two cases differ from it and are refused.
        uint32_t backBuffer;
        bool accepted;
        const char* line;  // the rejection line, or "" for none
    } cases[] = {
        {"everything", [](TGpuCapabilityAnswer&) {}, nullptr, kFmtX8R8G8B8, true, ""},
        {"no alpha test", [](TGpuCapabilityAnswer& a) { a.caps.alphaCmpCaps = 0x7F; }, nullptr, kFmtX8R8G8B8, false,
         "Device failed: No support for alpha test D3DCMP_GREATEREQUAL"},
        {"no alpha test, allowed", [](TGpuCapabilityAnswer& a) { a.caps.alphaCmpCaps = 0x7F; }, "disablealphatest",
         kFmtX8R8G8B8, true, ""},
        {"no formats", [](TGpuCapabilityAnswer& a) { a.checkFormat = [](uint32_t, uint32_t, uint32_t) { return uint32_t(kD3dErrNotAvailable); }; },
         nullptr, kFmtX8R8G8B8, false, ""},
        {"no blending", [&](TGpuCapabilityAnswer& a) { a.checkFormat = refuseUsage(kUsageQueryPostPixelShaderBlending); },
         nullptr, kFmtX8R8G8B8, false, "Device failed: No support for alpha blending."},
        {"no wrap and mip", [&](TGpuCapabilityAnswer& a) { a.checkFormat = refuseUsage(kUsageQueryWrapAndMip); },
         nullptr, kFmtX8R8G8B8, false, "Device failed: No support for texture wrapping and mipmapping."},
        {"no render targets", [&](TGpuCapabilityAnswer& a) {
             a.checkFormat = [](uint32_t usage, uint32_t type, uint32_t format) {
                 // Render-target textures of the back-buffer format only.
                 if ((usage & kUsageRenderTarget) && format == kFmtX8R8G8B8) return uint32_t(kD3dErrNotAvailable);
                 return GlDeviceFormatAnswer(usage, type, format);
             };
         },
         nullptr, kFmtX8R8G8B8, false, "Device failed: No support for render target textures."},
        {"no dynamic textures", [](TGpuCapabilityAnswer& a) { a.caps.caps2 = 0; }, nullptr, kFmtX8R8G8B8, false,
         "Device failed: No support for dynamic textures."},
        {"pixel shader 1.1", [](TGpuCapabilityAnswer& a) { a.caps.pixelShaderVersion = 0xFFFF0101; }, "needshaders",
         kFmtX8R8G8B8, false, "Device failed: No support for pixel shader 1.4."},
        {"vertex shader 1.0", [](TGpuCapabilityAnswer& a) { a.caps.vertexShaderVersion = 0xFFFE0100; }, "needshaders",
         kFmtX8R8G8B8, false, "Device failed: No support for vertex shader 1.1."},
        {"shaders 2.0", [](TGpuCapabilityAnswer& a) {
             // The low two bytes hold major and minor version, so 0x0200 is 2.0 and 0x0104 is 1.4.
             // This case shows that the shader check takes newer versions and does not ask for an
             // exact match.
             a.caps.pixelShaderVersion = 0xFFFF0200;
             a.caps.vertexShaderVersion = 0xFFFE0200;
         },
         "needshaders", kFmtX8R8G8B8, true, ""},
        {"pixel shader 1.1 without needshaders", [](TGpuCapabilityAnswer& a) { a.caps.pixelShaderVersion = 0xFFFF0101; },
         nullptr, kFmtX8R8G8B8, true, ""},
        // A device that takes 16-bit render targets: only the last step
        // refuses the format, without a line.
        {"back buffer R5G6B5", [](TGpuCapabilityAnswer& a) {
             a.checkFormat = [](uint32_t, uint32_t, uint32_t format) {
                 return GpuFormatBytes(format) ? uint32_t(kResultOk) : uint32_t(kD3dErrNotAvailable);
             };
         },
         nullptr, kFmtR5G6B5, false, ""},
        {"back buffer A8R8G8B8", [](TGpuCapabilityAnswer&) {}, nullptr, kFmtA8R8G8B8, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are cleared first, so one turned on by the case before cannot change this
        // verdict: "disablealphatest" left on would hide a missing alpha test.
        TSettings::Set("disablealphatest", "");
        TSettings::Set("needshaders", "");
        if (c.setting) TSettings::Set(c.setting, "1");
        TGpuCapabilityAnswer answer = GoodDevice();
        c.change(answer);
        // A new capture for the case, made after the setup, so a rejection line from an earlier
        // case cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(TPlatformImpl::IsDeviceAcceptable(answer, kFmtX8R8G8B8, c.backBuffer, true), c.accepted);
        // An empty line does not mean the device is accepted: "no formats" and the two back-buffer
        // cases are refused and must still write no "Device failed" line.
        if (*c.line) EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        else EXPECT_FALSE(log.Contains("Device failed")) << log.Text();
    }
}

TEST_F(DeviceAcceptanceTest, ThePixelShaderLineIsWrittenWhenTheVersionChanges) {
    LogCapture log;
    TGpuCapabilityAnswer answer = GoodDevice();
    // The same version is checked three times, yet one line is expected, since the version last
    // logged is remembered between calls.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TPlatformImpl::IsDeviceAcceptable(answer, kFmtX8R8G8B8, kFmtX8R8G8B8, true));
    EXPECT_EQ(Count(log.Text(), "Pixel Shader Version: ffff0104"), 1) << log.Text();
    answer.caps.pixelShaderVersion = 0xFFFF0200;
    EXPECT_TRUE(TPlatformImpl::IsDeviceAcceptable(answer, kFmtX8R8G8B8, kFmtX8R8G8B8, true));
    EXPECT_EQ(Count(log.Text(), "Pixel Shader Version: ffff0200"), 1);
    // Counts the lines of any version: one for ffff0104 and one for ffff0200, so the change did
    // not write the old version again.
    EXPECT_EQ(Count(log.Text(), "Pixel Shader Version:"), 2);
}

// Points the first file system folder at a temporary one, where the specs builder looks for
// dxdiag.xml. A test that never calls WriteReport therefore runs with no report at all.
class DeviceSpecsTest : public ::testing::Test {
protected:
    void SetUp() override { SetFileSystemFolders(str(folder.Path().c_str()), str(), str()); }
    void TearDown() override { SetFileSystemFolders(str(), str(), str()); }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the builder reads it. Opening truncates the file, so a second call replaces the report.
    void WriteReport(const std::string& text) { std::ofstream(folder / "dxdiag.xml") << text; }

    // The numbers are distinct, so a value written under the wrong element shows up in the
    // comparison with kCapabilityElements.
    static TDeviceCapsRecord Record() {
        TDeviceCapsRecord r;
        r.maxTextureWidth = 8192;
        r.maxTextureHeight = 4096;
        r.pixelShaderVersion = 0xFFFF0104;
        r.vertexShaderVersion = 0xFFFE0101;
        r.maxSimultaneousTextures = 8;
        r.maxPrimitiveCount = 0xFFFFF;
        r.stretchRectFilterCaps = 0x03030000;
        r.textureAddressCaps = 0x1F;
        r.primitiveMiscCaps = 0x3FFF2;
        r.rasterCaps = 0x7310000;
        r.devCaps = 0x1BBEF0;
        r.fvfCaps = 0x80008;
        return r;
    }

    TempFolder folder{"tr50specs."};
};

// What Record() must turn into, with the closing tag left off so that tests can append copied
// report elements. Sizes and counts are decimal (0xFFFFF becomes 1048575); masks and caps are
// lowercase hexadecimal without leading zeros (0x03030000 becomes 3030000).
const char* const kCapabilityElements =
    "<specs>\n"
    "    <MaxTextureSize>8192x4096</MaxTextureSize>\n"
    "    <PixelShaderMask>ffff0104</PixelShaderMask>\n"
    "    <VertexShaderMask>fffe0101</VertexShaderMask>\n"
    "    <MaxSimultaneousTextures>8</MaxSimultaneousTextures>\n"
    "    <MaxPrimitiveCount>1048575</MaxPrimitiveCount>\n"
    "    <StretchRectFilterCaps>3030000</StretchRectFilterCaps>\n"
    "    <TextureAddressCaps>1f</TextureAddressCaps>\n"
    "    <PrimitiveMiscCaps>3fff2</PrimitiveMiscCaps>\n"
    "    <RasterCaps>7310000</RasterCaps>\n"
    "    <DevCaps>1bbef0</DevCaps>\n"
    "    <FVFCaps>80008</FVFCaps>\n";

TEST_F(DeviceSpecsTest, WithoutAReportOnlyTheCapabilitiesAreWritten) {
    TDeviceCapsRecord r = Record();
    EXPECT_EQ(std::string(BuildDeviceSpecsXml(&r).c_str()), std::string(kCapabilityElements) + "</specs>\n");
    // With no record, a single NoDX9 element takes the place of all the capability elements.
    EXPECT_EQ(std::string(BuildDeviceSpecsXml(nullptr).c_str()),
              "<specs>\n    <NoDX9>DirectX 9 lib not found or couldn't load</NoDX9>\n</specs>\n");
}

TEST_F(DeviceSpecsTest, TheReportsElementsAreCopiedInOrder) {
    // The input differs from the output on purpose. Language comes before MachineName here but
    // after it in the result, the empty Memory becomes "none", Processor is written twice, and the
    // second display device is left out.
    WriteReport(
        "<DxDiag><SystemInformation><Language>English</Language><Processor>Fast CPU</Processor>"
        "<MachineName>box</MachineName><Memory/></SystemInformation>"
        "<DisplayDevices><DisplayDevice><CardName>First card</CardName><VendorID>0x10DE</VendorID></DisplayDevice>"
        "<DisplayDevice><CardName>Second card</CardName></DisplayDevice></DisplayDevices>"
        "<DirectSound><SoundDevices><SoundDevice><Description>Speakers</Description></SoundDevice></SoundDevices>"
        "</DirectSound></DxDiag>");
    TDeviceCapsRecord r = Record();
    EXPECT_EQ(std::string(BuildDeviceSpecsXml(&r).c_str()),
              std::string(kCapabilityElements) +
                  "    <MachineName>box</MachineName>\n"
                  "    <Language>English</Language>\n"
                  "    <Processor>Fast CPU</Processor>\n"
                  "    <Memory>none</Memory>\n"
                  "    <Processor>Fast CPU</Processor>\n"
                  "    <CardName>First card</CardName>\n"
                  "    <VendorID>0x10DE</VendorID>\n"
                  "    <Description>Speakers</Description>\n"
                  "</specs>\n");
}

TEST_F(DeviceSpecsTest, ADamagedReportAddsNothing) {
    // Three kinds of damage: elements never closed, an empty file, and well-formed text under
    // another root. The last shows that a Language element outside DxDiag is not picked up.
    for (const char* text : {"<DxDiag><SystemInformation><Language>", "", "<Other><Language>x</Language></Other>"}) {
        SCOPED_TRACE(text);
        WriteReport(text);
        TDeviceCapsRecord r = Record();
        EXPECT_EQ(std::string(BuildDeviceSpecsXml(&r).c_str()), std::string(kCapabilityElements) + "</specs>\n");
    }
}

TEST_F(DeviceSpecsTest, ProvidedAnswersReachTheAcceptanceCallbackAndNoAnswerRefuses) {
    // The overload taking settings has no capability argument, so it gets its answer from this
    // provider; returning true marks the answer as filled in.
    SetGpuCapabilityProvider([](TGpuCapabilityAnswer& a) {
        a = GoodDevice();
        return true;
    });
    TDeviceSettings settings;
    settings.adapterFormat = kFmtX8R8G8B8;
    settings.backBufferFormat = kFmtX8R8G8B8;
    EXPECT_TRUE(TPlatformImpl::IsDeviceAcceptable(settings));
    settings.backBufferFormat = kFmtR5G6B5;
    EXPECT_FALSE(TPlatformImpl::IsDeviceAcceptable(settings));
    // The formats go back to the pair accepted above, so the refusal can come only from the
    // provider returning false.
    SetGpuCapabilityProvider([](TGpuCapabilityAnswer&) { return false; });
    settings.backBufferFormat = kFmtX8R8G8B8;
    EXPECT_FALSE(TPlatformImpl::IsDeviceAcceptable(settings));
    // The provider outlives the test unless removed. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached.
    SetGpuCapabilityProvider(nullptr);
}

}  // namespace

namespace {

using namespace TR50;

// Builds the report before, during and after the life of a sound device, to show that the entry
// follows the open output. It needs no device to be open at the start.
TEST(SystemReportSound, TheOpenAudioOutputIsNamedInTheReport) {
    std::string before = BuildSystemReportXml().c_str();
    EXPECT_EQ(before.find("<SoundDevice>"), std::string::npos);
    SetSoundBackend(TSoundBackend::Sdl);
    std::unique_ptr<TSoundDevice> sound;
    // A machine without audio output skips here, before anything about the entry is checked.
    if (CreateSoundDevice(sound) != kResultOk || !sound) GTEST_SKIP() << "no SDL audio output here";
    std::string report = BuildSystemReportXml().c_str();
    // Indentation and nesting are part of the match. The text stops at the opening parenthesis, so
    // whatever follows it in the description is not checked.
    EXPECT_NE(report.find("<DirectSound>\n        <SoundDevices>\n            <SoundDevice>\n"
                          "                <Description>SDL audio output ("),
              std::string::npos)
        << report;
    // Destroying the device must take its entry out of the next report.
    sound.reset();
    EXPECT_EQ(std::string(BuildSystemReportXml().c_str()).find("<SoundDevice>"), std::string::npos);
}

}  // namespace
