// The application object: what its construction stores and sets up, what
// its destruction tears down, its random numbers and tasks, the machine
// identifier, the built-in cursor image and the rules of the statistics
// service that need no server.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "engine/application_fixture.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/file/file.h"
#include "core/base/task.h"
#include "core/base/timesource.h"
#include "platform/netid.h"

using namespace TR50;
using TR50Test::ApplicationFixture;

namespace {

// Checks the application object from outside: a test prepares settings and files, lets Build()
// construct the object, then reads back the settings, the file layer, the asset manager, the
// loader and the log. Much of that state is process-wide, so the order counts: what the
// construction reads must be in place before Build(), and a test that builds again first drops the
// old object and sets the program folder anew. The timer and machine identifier tests build no
// object and call the functions directly.
class ApplicationTest : public ApplicationFixture {};

// Digits 0 and 1 are refused, so the accepted set has 26 letters and 8 digits.
bool IsIdCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); }

TEST_F(ApplicationTest, ConstructionStoresDefaultsAndSetsUpServices) {
    // Stored before Build() because the construction copies it into "buildtag", checked below.
    TSettings::Set("internalname", "AppInternal");
    // Lies in the asset folder before the construction mounts it; finding it later by its short
    // name shows that the mount worked.
    WriteFile(root + "/prog/assets/images/logo.png", "png");
    Build();
    ASSERT_EQ(TPlatform::Get(), app.get());
    ASSERT_NE(app->GetPlatformImpl(), nullptr);

    // 512 MiB in bytes; the next value is 52 MiB (52 * 1048576).
    EXPECT_STREQ(TSettings::Get("memorymax").c_str(), "536870912");
    EXPECT_STREQ(TSettings::Get("virtualvram").c_str(), "54525952");
    EXPECT_STREQ(TSettings::Get("buildtag").c_str(), "AppInternal");
    EXPECT_STREQ(TSettings::Get("gamename").c_str(), "apptest");
    EXPECT_STREQ(TSettings::Get("version").c_str(), TILLORY_VERSION);
    // The cheat gate ran first: its keys exist.
    EXPECT_TRUE(TSettings::Has("cheatcode"));
    EXPECT_STREQ(TSettings::Get("cheatmode").c_str(), "0");

    std::string id = TSettings::Get("computerid").c_str();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE(IsIdCharacter(c)) << id;

    EXPECT_NE(ReadLog().find(": apptest, version " TILLORY_VERSION ".\n"), std::string::npos) << ReadLog();

    // Folders handed to the file layer, the asset folder mounted with the
    // built-in cursor image.
    EXPECT_STREQ(GetFileLayerUserFolder().c_str(), UserFolder().c_str());
    EXPECT_STREQ(GetFileLayerCommonFolder().c_str(), (root + "/common").c_str());
    // Build() passes this folder with a trailing slash and the file layer reports it without one.
    EXPECT_STREQ(GetFileLayerDesktopFolder().c_str(), (root + "/desktop").c_str());
    EXPECT_TRUE(TFileSystem::FileExists("images/logo.png"));
    EXPECT_TRUE(TFileSystem::FileExists("__systemcursor__.png"));

    // The asset manager and its loader run.
    EXPECT_EQ(app->GetAssetManager(), TAssetManager::Instance());
    ASSERT_NE(TAssetManager::Instance(), nullptr);
    ASSERT_NE(GetLoader(), nullptr);
    EXPECT_FALSE(app->AreMetricsOn());

    // From here on only static accessors are used, since app is null. They must report null, and
    // the settings and the file index must have been emptied of what the construction put there.
    app.reset();
    EXPECT_EQ(TPlatform::Get(), nullptr);
    EXPECT_EQ(TPlatformImpl::Get(), nullptr);
    EXPECT_EQ(TAssetManager::Instance(), nullptr);
    EXPECT_EQ(GetLoader(), nullptr);
    EXPECT_FALSE(TSettings::Has("memorymax"));
    EXPECT_EQ(GetFileIndexSize(), 0u);
}

TEST_F(ApplicationTest, CommandLineSwitchesStoreTheirSettings) {
    struct Case {
        const char* line;
        const char* downloadUrl;  // null: not stored
        const char* stringTest;
    };
    // The address runs from the first "=" to the next space, so a later "=" or "&" stays part of
    // it. "-url=" with nothing after it still stores the setting, as an empty text.
    const Case cases[] = {
        {"-url=http://example.test/get --stringtest", "http://example.test/get", "1"},
        {"--multiple -url=http://a.test/x?y=1&z", "http://a.test/x?y=1&z", nullptr},
        {"-url=", "", nullptr},
        {"--stringtest", nullptr, "1"},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Destroying the object of the round before removes settings, so the program folder is
        // given again for each Build().
        TSettings::Set("programdir", (root + "/prog/").c_str());
        Build(c.line);
        // Has() tells a setting that is absent from one stored empty, which the "-url=" row
        // depends on.
        EXPECT_EQ(TSettings::Has("downloadurl"), c.downloadUrl != nullptr);
        if (c.downloadUrl) {
            EXPECT_STREQ(TSettings::Get("downloadurl").c_str(), c.downloadUrl);
        }
        EXPECT_EQ(TSettings::Has("stringtest"), c.stringTest != nullptr);
        if (c.stringTest) {
            EXPECT_STREQ(TSettings::Get("stringtest").c_str(), c.stringTest);
        }
        app.reset();
    }
}

TEST_F(ApplicationTest, MetricsAreOnWithGlintmarkOrAllowedStatistics) {
    struct Case {
        const char* glintmark;
        const char* postmetrics;
        bool disabledFile;
        bool expected;
    };
    // "glintmark" set to "1" turns metrics on even when the file disables them; "postmetrics" set
    // to "1" counts only without such a file. A null leaves the setting unset before Build().
    const Case cases[] = {
        {nullptr, nullptr, false, false}, {"1", nullptr, false, true}, {nullptr, "1", false, true},
        {nullptr, "1", true, false},      {"1", "1", true, true},      {"0", "0", false, false},
    };
    for (const Case& c : cases) {
        // testing::Message prints a null pointer as "(null)"; streaming a null char pointer
        // straight into a standard stream would be undefined.
        SCOPED_TRACE(testing::Message() << c.glintmark << "/" << c.postmetrics << "/" << c.disabledFile);
        TSettings::Set("programdir", (root + "/prog/").c_str());
        TSettings::Set("gamename", "apptest");
        if (c.glintmark) TSettings::Set("glintmark", c.glintmark);
        if (c.postmetrics) TSettings::Set("postmetrics", c.postmetrics);
        // The user folder outlives the round, so a file left by the row before would decide this
        // one. Removing a file that does not exist is no error here.
        std::filesystem::remove(UserFolder() + "/postsettings.xml");
        if (c.disabledFile) WriteFile(UserFolder() + "/postsettings.xml", "<r><disablepostmetrics until=\"-1\"/></r>");
        Build();
        EXPECT_EQ(app->AreMetricsOn(), c.expected);
        // Keep the destructor from contacting a server.
        TSettings::Set("postmetrics", "0");
        app.reset();
    }
}

TEST_F(ApplicationTest, RandRangeStaysInRangeAndReachesBothEnds) {
    Build();
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(app->RandRange(7, 7), 7);
        EXPECT_EQ(app->RandRange(-5, -5), -5);
    }
    std::set<int> seen;
    // Both ends are inclusive, giving 7 values. With even draws the chance that 2000 of them miss
    // a given one is (6/7)^2000, about 1 in 10^134, so the count below does not fail by bad luck.
    for (int i = 0; i < 2000; ++i) {
        int v = app->RandRange(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    // The widest range must not overflow.
    for (int i = 0; i < 1000; ++i) {
        // This range holds 2^32 values, one more than a 32-bit count can express. Any int is a
        // valid result, so the call itself is the test and the value is dropped.
        int v = app->RandRange(INT_MIN, INT_MAX);
        (void)v;
        float f = app->RandFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
}

TEST_F(ApplicationTest, GeneratorIsReseededForEachObject) {
    Build();
    uint32_t first[4];
    for (uint32_t& w : first) w = app->RandomNext();
    app.reset();
    // The reset above took the settings with it, and the second construction needs the program
    // folder.
    TSettings::Set("programdir", (root + "/prog/").c_str());
    Build();
    uint32_t second[4];
    for (uint32_t& w : second) w = app->RandomNext();
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    // Not the fixed default seed either.
    TRandom fixed;
    EXPECT_NE(second[0], fixed.Next());
}

// Reports its own deletion through a counter that belongs to the test, which must therefore
// outlive the task.
struct CountedTask : TTask {
    explicit CountedTask(int* deleted) : deleted(deleted) {}
    ~CountedTask() override { ++*deleted; }
    bool Run() override { return true; }
    int* deleted;
};

TEST_F(ApplicationTest, TaskListsAddRemoveAndTheDestructorDeletesTheirTasks) {
    Build();
    int deleted = 0;
    auto* kept = new CountedTask(&deleted);
    auto* removed = new CountedTask(&deleted);
    auto* reset = new CountedTask(&deleted);
    app->AddTask(kept);
    app->AddTask(removed);
    app->AddResetTask(reset);
    // The second removal fails because the task has already left the list, and the reset list does
    // not know a task added to the ordinary one.
    EXPECT_TRUE(app->RemoveTask(removed));
    EXPECT_FALSE(app->RemoveTask(removed));
    EXPECT_FALSE(app->RemoveResetTask(kept));
    EXPECT_TRUE(app->GetTaskList()->Contains(kept));
    EXPECT_TRUE(app->GetResetTaskList()->Contains(reset));
    // Must happen inside the test: left to TearDown(), the task destructors would write to the
    // counter after it had gone out of scope.
    app.reset();
    EXPECT_EQ(deleted, 2);  // the removed task belongs to the test now
    delete removed;
}

TEST_F(ApplicationTest, TimerFollowsTheEngineTimeSource) {
    // Static, so that the lambda can read it without a capture and still convert to a plain
    // function pointer.
    static int32_t now = 0;
    TTimeSourceFunc previous = SetEngineTimeSource([] { return now; });
    now = 1234;
    EXPECT_EQ(TPlatform::GetTimer(), 1234u);
    now = -1;  // wraps like the 32-bit platform timer
    EXPECT_EQ(TPlatform::GetTimer(), 0xFFFFFFFFu);
    // The time source is process-wide, so the test's lambda must not stay installed for the tests
    // that follow.
    SetEngineTimeSource(previous == &MonotonicEngineTime ? nullptr : previous);
}

TEST(MachineId, IsSixteenCharactersStableAndDependsOnEveryAddressByte) {
    const uint8_t base[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::string id = MachineIdFromAddress(base).c_str();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE(IsIdCharacter(c)) << id;
    EXPECT_EQ(id, MachineIdFromAddress(base).c_str());
    for (int i = 0; i < 6; ++i) {
        uint8_t other[6];
        std::memcpy(other, base, 6);
        // Flips the lowest bit of one byte, for example 0x1a to 0x1b, so a byte left out of the
        // computation would show as an equal identifier.
        other[i] ^= 0x01;
        EXPECT_NE(id, MachineIdFromAddress(other).c_str()) << "byte " << i;
    }
    uint8_t address[6];
    std::string made = MakeMachineId().c_str();
    EXPECT_EQ(made.size(), 16u);
    // On a machine with a network interface the identifier is stable.
    if (GetFirstHardwareAddress(address)) {
        // The address is filled in by the call above; without an interface only the length is
        // checked.
        EXPECT_EQ(made, MachineIdFromAddress(address).c_str());
        EXPECT_EQ(made, MakeMachineId().c_str());
    }
}

TEST_F(ApplicationTest, SystemCursorImageIsAPngAndDoesNotReplaceAFile) {
    size_t size = 0;
    const uint8_t* png = GetSystemCursorImage(&size);
    // A PNG signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4).
    // The first chunk type thus starts at byte 12, and the closing IEND type stands 8 bytes from
    // the end, before its 4-byte checksum.
    ASSERT_GT(size, 33u);
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(png + 12, "IHDR", 4), 0);
    EXPECT_EQ(std::memcmp(png + size - 8, "IEND", 4), 0);

    // The game's own cursor file wins over the built-in one.
    WriteFile(root + "/prog/assets/__systemcursor__.png", "mine");
    Build();
    TFile file;
    ASSERT_TRUE(file.Open("__systemcursor__.png", kFileModeRead));
    // Zero-filled and read for at most 7 bytes, so the text stays terminated for the comparison.
    char text[8] = {};
    EXPECT_EQ(file.Read(text, 7), 4);
    EXPECT_STREQ(text, "mine");
}

TEST_F(ApplicationTest, PostSettingsAnswerRules) {
    struct Case {
        const char* file;  // null: no file
        int today;
        bool disabled;
    };
    // Dates are compared as yyyymmdd numbers and the ban ends on the day named: with 20100101, the
    // day 20091231 is still disabled and 20100101 is not. A value of -1 has no end, while a
    // missing attribute, "0" or a text that is no number disables nothing.
    const Case cases[] = {
        {nullptr, 20240101, false},
        {"<settings/>", 20240101, false},
        {"not xml at all <", 20240101, false},
        {"<s><disablepostmetrics/></s>", 20240101, false},
        {"<s><disablepostmetrics until=\"0\"/></s>", 20240101, false},
        {"<s><disablepostmetrics until=\"soon\"/></s>", 20240101, false},
        {"<s><disablepostmetrics until=\"-1\"/></s>", 20240101, true},
        {"<s><disablepostmetrics until=\"20100101\"/></s>", 20091231, true},
        {"<s><disablepostmetrics until=\"20100101\"/></s>", 20100101, false},
        {"<s><disablepostmetrics until=\"20100101\"/></s>", 20100102, false},
        // The first element named so counts, wherever it stands among the
        // root's children; deeper ones do not.
        {"<s><other/><disablepostmetrics until=\"-1\"/></s>", 20240101, true},
        {"<s><disablepostmetrics until=\"0\"/><disablepostmetrics until=\"-1\"/></s>", 20240101, false},
        {"<s><deep><disablepostmetrics until=\"-1\"/></deep></s>", 20240101, false},
    };
    Build();
    // One application object serves all rows while the file changes under it, so the answer has to
    // follow the file's present content at each call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        std::filesystem::remove(UserFolder() + "/postsettings.xml");
        if (c.file) WriteFile(UserFolder() + "/postsettings.xml", c.file);
        EXPECT_EQ(PostSettingsDisabled(c.today), c.disabled);
    }

    // Without send no request is made; the answer follows the two rules.
    std::filesystem::remove(UserFolder() + "/postsettings.xml");
    TSettings::Set("postmetrics", "0");
    EXPECT_FALSE(PostSettings(false));
    TSettings::Set("postmetrics", "1");
    EXPECT_TRUE(PostSettings(false));
    WriteFile(UserFolder() + "/postsettings.xml", "<s><disablepostmetrics until=\"-1\"/></s>");
    EXPECT_FALSE(PostSettings(false));
    EXPECT_FALSE(PostSettings(true));  // disabled: no request either
    // TearDown() destroys the object after this, and its destructor must not find statistics
    // switched on and contact a server.
    TSettings::Set("postmetrics", "0");
}

}  // namespace
