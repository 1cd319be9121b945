// The animation-file readers: the XML description (frames with inherited
// registration and transform, anchors, timelines and key frames, the
// missing-node lines), the binary ".anm" description (versions, the
// optional script, damaged files) and the search for a texture's
// description.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/anim/animatedtextureimpl.h"
#include "core/base/settings.h"
#include "core/file/file.h"
#include "core/file/path.h"
#include "support/anmwriter.h"
#include "support/logcapture.h"
#include "support/strprint.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

using TR50Test::AnmWriter;
using TR50Test::WriteAnm;

// A texture that only reads descriptions.
class Reader : public TAnimatedTextureImpl {
public:
    // Marked as loaded so that queries answer from what the test has read and do not start a load.
    // The default name is the one that the expected log lines quote.
    explicit Reader(const char* name = "anims/hero") : TAnimatedTextureImpl(name) { SetLoadState(kLoaded); }
};

// Returns the reader even when the read failed; ok, if given, receives the result. The reader is
// made by make_shared because its timelines refer back to it as their owner.
std::shared_ptr<Reader> ReadXml(const std::string& xml, bool* ok = nullptr) {
    auto r = std::make_shared<Reader>();
    bool read = r->ReadXmlText(xml.data(), xml.size(), "test.xml");
    if (ok) *ok = read;
    return r;
}

// Sets the old-script setting for one scope. The store is cleared at both ends: at the start so
// that a cached answer is dropped, at the end so that the next test does not inherit the value.
// Other settings are lost too.
class OldScriptSetting {
public:
    explicit OldScriptSetting(bool on) {
        TSettings::Clear();
        TSettings::Set("animreadoldscript", on ? "1" : "0");
    }
    ~OldScriptSetting() { TSettings::Clear(); }
};

// Covers which frame values carry over. Registration and transform pass to the next frame when
// absent, whereas alpha falls back to 1 and anchors start empty.
TEST(AnimationXml, FramesInheritRegistrationAndTransform) {
    bool ok = false;
    auto r = ReadXml(R"X(<anim name="hero" source="hero.psd">
      <img name="hero.png?slow" mask="heromask.png" regx="5" regy="6" w="64" h="32"/>
      <framelist>
        <frame name="a" x="0" y="0" w="10" h="20" regx="3" regy="4" xform="1 0 0 1 10 20">
          <anchor name="hand" x="7" y="8"/><anchor name="foot" x="1"/>
        </frame>
        <frame name="b" x="10" y="0" w="30" h="5" alpha=""/>
        <frame x="40" y="0" w="8" h="25" alpha="0.5" regx="9" xform="2 0 0 2"/>
        <frame x="48" y="0" w="1" h="1" xform="1  2 3"/>
      </framelist></anim>)X",
                     &ok);
    ASSERT_TRUE(ok);
    const TAnimatedTextureData& d = r->GetData();
    EXPECT_EQ(d.name, str("hero"));
    EXPECT_EQ(d.source, str("hero.psd"));
    EXPECT_EQ(d.imageName, str("hero.png?slow"));
    EXPECT_EQ(d.maskName, str("heromask.png"));
    EXPECT_EQ(d.regX, 5);
    EXPECT_EQ(d.regY, 6);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 32);
    ASSERT_EQ(d.frameCount, 4);
    // The two maxima are taken separately and come from different frames: width 30 from the
    // second, height 25 from the third.
    EXPECT_EQ(d.maxFrameWidth, 30);
    EXPECT_EQ(d.maxFrameHeight, 25);

    // The third frame gives regx alone, and its regy becomes 0 instead of the inherited 4, so the
    // pair is read or inherited as a whole. Its four-value xform likewise clears the inherited 10
    // and 20. The fourth frame inherits the 9 and 0, but not the alpha of 0.5.
    const struct {
        const char* name;
        int x, w, regX, regY;
        float alpha;
        std::vector<float> transform;
    } want[] = {
        {"a", 0, 10, 3, 4, 1.0f, {1, 0, 0, 1, 10, 20}},
        {"b", 10, 30, 3, 4, 1.0f, {1, 0, 0, 1, 10, 20}},     // inherited; empty alpha is absent
        {"", 40, 8, 9, 0, 0.5f, {2, 0, 0, 2, 0, 0}},          // regy missing beside regx reads 0
        {"", 48, 1, 9, 0, 1.0f, {1, 2, 2, 3, 0, 0}},          // two spaces repeat a value
    };
    for (int i = 0; i < 4; ++i) {
        const TAnimationFrame& f = d.frames[size_t(i)];
        EXPECT_EQ(f.name, str(want[i].name)) << i;
        EXPECT_EQ(f.x, want[i].x) << i;
        EXPECT_EQ(f.w, want[i].w) << i;
        EXPECT_EQ(f.regX, want[i].regX) << i;
        EXPECT_EQ(f.regY, want[i].regY) << i;
        EXPECT_FLOAT_EQ(f.alpha, want[i].alpha) << i;
        EXPECT_EQ(std::vector<float>(f.transform, f.transform + 6), want[i].transform) << i;
    }
    ASSERT_EQ(d.frames[0].anchors.size(), 2u);
    EXPECT_EQ(d.frames[0].anchors[0].name, str("hand"));
    EXPECT_EQ(d.frames[0].anchors[0].x, 7);
    EXPECT_EQ(d.frames[0].anchors[1].y, 0) << "a missing anchor coordinate reads 0";
    EXPECT_TRUE(d.frames[1].anchors.empty()) << "anchors are not inherited";

    // No timeline: the default "main", one show key frame per frame.
    ASSERT_EQ(d.animations.size(), 1u);
    auto main = r->FindAnimation("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetDefaultFrameTime(), 50);
    EXPECT_EQ(main->GetOwner(), r);
    const auto& keys = main->GetKeyFrames().GetStorage();
    ASSERT_EQ(keys.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(keys[size_t(i)].type, kKeyFrameShow);
        EXPECT_EQ(keys[size_t(i)].frame, i);
        EXPECT_EQ(keys[size_t(i)].time, kKeyFrameDefaultTime);
    }
    // Four frames at the default of 50 ms make 200 ms.
    EXPECT_NEAR(main->GetLength(), 0.2f, 1e-6f);
}

// A transform is present when some frame so far has given one, even if its four values are those
// of an identity matrix. Frames before the first xform have none.
TEST(AnimationXml, FirstFrameWithoutTransformHasNone) {
    auto r = ReadXml(R"X(<a><img name="i.png"/><framelist><frame x="1" y="2" w="3" h="4"/>
      <frame x="1" y="2" w="3" h="4" xform="1 0 0 1"/><frame x="1" y="2" w="3" h="4"/></framelist></a>)X");
    const auto& f = r->GetData().frames;
    EXPECT_FALSE(f[0].HasTransform());
    EXPECT_TRUE(f[1].HasTransform());
    EXPECT_EQ(f[1].transform[4], 0.0f) << "four values leave e and f at 0";
    EXPECT_TRUE(f[2].HasTransform()) << "inherited from the frame before";
}

// Reads each form of key frame, and timelines that share a name. Two of the four timelines end up
// as "main", so three remain.
TEST(AnimationXml, TimelinesAndKeyFrames) {
    auto r = ReadXml(R"X(<anim><img name="i.png"/><framelist><frame x="0" y="0" w="1" h="1"/></framelist>
      <timeline name="walk" frametime="40">
        <keyframe frame="1" name="first"/>
        <keyframe frame="0"/>
        <keyframe time="pause"/>
        <keyframe time="Pause"/>
        <keyframe time="120" comment="slow part"/>
        <keyframe frame="3" jumpto="first" lua="ignored()"/>
        <keyframe switchtotimeline="hero&lt;run&gt;" jumpto=""/>
        <keyframe lua="Say('hi')" comment="c" frame="2"/>
        <keyframe jumpto="5"/>
      </timeline>
      <timeline frametime="10"><keyframe frame="1"/></timeline>
      <timeline name=""><keyframe frame="1"/><keyframe frame="1"/></timeline>
      <timeline name="idle"/>
    </anim>)X");
    const TAnimatedTextureData& d = r->GetData();
    ASSERT_EQ(d.animations.size(), 3u);
    EXPECT_EQ(r->GetAnimationName(0), str("idle"));
    EXPECT_EQ(r->GetAnimationName(1), str("main"));
    EXPECT_EQ(r->GetAnimationName(2), str("walk"));
    // Index 3 is one past the last timeline and gives an empty name, as does -1.
    EXPECT_EQ(r->GetAnimationName(3), str());
    EXPECT_EQ(r->GetAnimationName(-1), str());
    // A later timeline of the same name (also an empty name, which is
    // "main") replaces the earlier.
    auto main = r->FindAnimation("main");
    ASSERT_NE(main, nullptr);
    // Two key frames show that the later timeline replaced the earlier one, which had a single key
    // frame; the two were not merged.
    EXPECT_EQ(main->GetKeyFrames().Size(), 2u);
    EXPECT_EQ(main->GetDefaultFrameTime(), 0) << "no frametime reads 0";
    EXPECT_EQ(r->FindAnimation("idle")->GetOwner(), r);
    EXPECT_EQ(r->FindAnimation("idle")->GetLength(), 0.0f);
    EXPECT_EQ(r->FindAnimation("nothing"), nullptr);

    auto walk = r->FindAnimation("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetDefaultFrameTime(), 40);
    // Frame numbers count from 1 in the file and from 0 here, so frame 1 is stored as 0. Without a
    // time attribute the time is -2, the default. Where several commands are given, jumpto wins
    // over lua and lua over comment; an empty jumpto does not count, so the switch takes effect.
    const struct {
        int32_t type, frame, time;
        const char* name;
        const char* argument;
    } want[] = {
        {kKeyFrameShow, 0, -2, "first", ""},
        {kKeyFrameShow, -1, -2, "", ""},  // frame 0 gives -1
        {kKeyFrameHold, 0, -1, "", ""},
        {kKeyFrameHold, 0, 0, "", ""},  // only "pause" pauses
        {kKeyFrameComment, 0, 120, "", "slow part"},
        {kKeyFrameJump, 0, -2, "", "0;first"},
        {kKeyFrameSwitch, 0, -2, "", "hero<run>"},
        {kKeyFrameLua, 1, -2, "", "Say('hi')"},  // the frame number stays on a command
        {kKeyFrameJump, 0, -2, "", "5"},
    };
    const auto& keys = walk->GetKeyFrames().GetStorage();
    // Checked with ASSERT because the loop indexes the table by the number of keys read.
    ASSERT_EQ(keys.size(), std::size(want));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].type, want[i].type) << i;
        EXPECT_EQ(keys[i].frame, want[i].frame) << i;
        EXPECT_EQ(keys[i].time, want[i].time) << i;
        EXPECT_EQ(keys[i].name, str(want[i].name)) << i;
        EXPECT_EQ(keys[i].argument, str(want[i].argument)) << i;
    }
    // Two shows at 40 ms; the pause and the hold of time 0 add nothing; the
    // comment's 120 ms does not count.
    EXPECT_NEAR(walk->GetLength(), 0.08f, 1e-6f);
}

// With the setting on, the script comes from the luascript attribute if that has text, else from
// the node's content. With it off the script stays empty.
TEST(AnimationXml, ScriptOnlyWithTheOldScriptSetting) {
    const std::string xml = R"X(<a><img name="i.png"/><framelist><frame x="0" y="0" w="1" h="1"/></framelist>
      <script luascript="">function Walk() end</script></a>)X";
    const std::string attr = R"X(<a><img name="i.png"/><framelist><frame x="0" y="0" w="1" h="1"/></framelist>
      <script luascript="Run()">ignored</script></a>)X";
    {
        // The inner scope ends before the second setting is made. Otherwise the destructor of this
        // one would run later and clear the store a second time.
        OldScriptSetting off(false);
        EXPECT_EQ(ReadXml(xml)->GetScript(), str());
    }
    OldScriptSetting on(true);
    EXPECT_EQ(ReadXml(xml)->GetScript(), str("function Walk() end"));
    EXPECT_EQ(ReadXml(attr)->GetScript(), str("Run()"));
}

// An empty text and one cut off inside a tag give the same line as a description without a root
// node. A framelist that holds only other nodes counts as having no frames.
TEST(AnimationXml, MissingNodesAreLoggedAndFail) {
    const struct {
        const char* xml;
        const char* line;
    } cases[] = {
        {"", "Animation anims/hero does not contain a sequence node"},
        {"<a><img", "Animation anims/hero does not contain a sequence node"},
        {"<a><framelist><frame x='0' y='0' w='1' h='1'/></framelist></a>", "Animation anims/hero does not contain an img node"},
        {"<a><img name='i.png'/></a>", "Animation anims/hero does not contain a framelist node"},
        {"<a><img name='i.png'/><framelist><anchor/></framelist></a>", "Animation anims/hero does not contain any frames!"},
    };
    for (const auto& c : cases) {
        // A new capture for each case: the first two expect the same line, and a shared log would
        // let the second pass on the output of the first.
        TR50Test::LogCapture log;
        // Starts as true, so that a false must come from the read itself.
        bool ok = true;
        ReadXml(c.xml, &ok);
        EXPECT_FALSE(ok) << c.xml;
        EXPECT_TRUE(log.Contains(c.line)) << c.xml << "\n" << log.Text();
    }
}

// --- Binary descriptions ---

TAnimatedTextureData SampleData() {
    TAnimatedTextureData d;
    d.name = "hero";
    d.source = "hero.psd";
    d.regX = -3;
    d.regY = 4;
    d.width = 64;
    d.height = 32;
    d.imageName = "hero.png";
    d.maskName = "mask.png";
    d.frames.resize(2);
    d.frameCount = 2;
    TAnimationFrame& a = d.frames[0];
    a.name = "a";
    a.x = 1, a.y = 2, a.w = 30, a.h = 10, a.regX = 5, a.regY = 6;
    a.alpha = 0.25f;
    float t[6] = {1, 0, 0, 1, 10, 20};
    std::copy(t, t + 6, a.transform);
    // The second anchor has an empty name and negative coordinates, to check that neither ends the
    // list nor loses its sign.
    a.anchors = {{"hand", 7, 8}, {"", -1, -2}};
    // Registration, alpha and transform keep their defaults here. The maxima are split on purpose
    // between the frames: a is the wider with 30, b the taller with 40.
    TAnimationFrame& b = d.frames[1];
    b.name = "b";
    b.x = 31, b.w = 12, b.h = 40;
    // Reaches the file only when WriteAnm is asked to write a script.
    d.script = "function Walk() end";
    return d;
}

// Writes the sample in three versions, with and without the script, and reads it back. Failed
// checks skip to the next combination and do not end the test, so one broken version does not hide
// the others.
TEST(AnimationAnm, VersionsAndScript) {
    const TAnimatedTextureData want = SampleData();
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        for (bool script : {false, true}) {
            SCOPED_TRACE(testing::Message() << "script " << script);
            auto r = std::make_shared<Reader>();
            std::vector<uint8_t> bytes = WriteAnm(want, version, script);
            const bool read = r->ReadAnmBytes(bytes.data(), bytes.size());
            EXPECT_TRUE(read) << version << script;
            if (!read)
                continue;
            const TAnimatedTextureData& d = r->GetData();
            EXPECT_EQ(d.name, want.name);
            EXPECT_EQ(d.source, want.source);
            EXPECT_EQ(d.regX, -3);
            EXPECT_EQ(d.height, 32);
            EXPECT_EQ(d.imageName, want.imageName);
            EXPECT_EQ(d.maskName, want.maskName);
            EXPECT_EQ(d.frameCount, 2);
            if (d.frameCount != 2)
                continue;
            EXPECT_EQ(d.maxFrameWidth, 30);
            EXPECT_EQ(d.maxFrameHeight, 40);
            // Version 1 has no frame alpha.
            EXPECT_FLOAT_EQ(d.frames[0].alpha, version == 1 ? 1.0f : 0.25f) << version;
            EXPECT_EQ(d.frames[0].transform[5], 20.0f);
            // Unlike in XML, a frame does not inherit from the one before: b follows a frame with
            // a transform and still has none.
            EXPECT_FALSE(d.frames[1].HasTransform());
            EXPECT_EQ(d.frames[0].anchors.size(), 2u);
            if (d.frames[0].anchors.size() != 2u)
                continue;
            EXPECT_EQ(d.frames[0].anchors[0].name, str("hand"));
            EXPECT_EQ(d.frames[0].anchors[1].y, -2);
            EXPECT_EQ(d.frames[1].name, str("b"));
            // A script means no timeline; without one the default "main".
            EXPECT_EQ(d.script, script ? want.script : str());
            EXPECT_EQ(d.animations.size(), script ? 0u : 1u);
            if (!script) {
                // One show key frame for each of the two frames, as with an XML description that
                // has no timeline.
                EXPECT_EQ(r->FindAnimation("main")->GetKeyFrames().Size(), 2u);
            }
        }
    }
}

// Feeds the reader the sample cut at each length and then with single fields overwritten. It must
// refuse them without reading past the end or making room for a count that the bytes cannot back.
TEST(AnimationAnm, DamagedFilesFail) {
    const std::vector<uint8_t> good = WriteAnm(SampleData(), 2, true);
    // Every cut before the end fails, except a cut right after the frames:
    // a file without a script.
    std::vector<uint8_t> noScript = WriteAnm(SampleData(), 2, false);
    for (size_t n = 0; n < good.size(); ++n) {
        auto r = std::make_shared<Reader>();
        // Copied into a vector of just n bytes, so a read past the cut leaves the buffer and does
        // not find the rest of the good file. For n = 0 the pointer may be null.
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        // Fewer than four bytes after the frames are no "SCRP" tag.
        bool ok = n >= noScript.size() && n < noScript.size() + 4;
        // Just four lengths succeed, from the end of the frames up to three bytes more. From the
        // fourth byte on the tag is complete, and a script that is cut short is an error.
        EXPECT_EQ(r->ReadAnmBytes(cut.data(), cut.size()), ok) << n;
    }

    // Overwrites bytes of a copy in place. The length stays the same, so only the patched field
    // can cause the failure; at plus the patch must fit inside the sample.
    auto patched = [&](size_t at, const AnmWriter& w) {
        std::vector<uint8_t> b = good;
        std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // Offsets in the version 2 sample: header 4+4+4, name 4+4, source 4+8.
    const size_t imgnAt = 32, frmsAt = imgnAt + 20 + 12 + 12, countAt = frmsAt + 4;
    // The name length sits at 12 and its text at 16: 0x7FFFFFF0 + 16 is just past the largest
    // 32-bit int. The anchor count sits at 80 + 4 + 28 + 24 + 5 = 141, and 0x40000000 times any
    // multiple of four wraps to 0 in 32 bits. Bounds checks therefore have to hold without such
    // sums wrapping.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong file tag", patched(0, AnmWriter().Tag("ANIX"))},
        {"wrong image tag", patched(imgnAt, AnmWriter().Tag("imgn"))},
        {"wrong frames tag", patched(frmsAt, AnmWriter().Tag("FRMZ"))},
        {"huge frame count", patched(countAt, AnmWriter().Int(0x7FFFFFFF))},
        {"more frames than follow", patched(countAt, AnmWriter().Int(3))},
        {"huge name length", patched(12, AnmWriter().Int(0x7FFFFFF0))},
        {"huge anchor count", patched(countAt + 4 + 7 * 4 + 24 + 5, AnmWriter().Int(0x40000000))},
    };
    for (const auto& c : cases) {
        auto r = std::make_shared<Reader>();
        EXPECT_FALSE(r->ReadAnmBytes(c.bytes.data(), c.bytes.size())) << c.what;
        // The list may not grow to the claimed count: the sample has two frames, so even a count
        // of 3 or 0x7FFFFFFF must leave two at most.
        EXPECT_LE(r->GetData().frames.size(), 2u) << c.what;
    }
    // A negative count is no frames, and a negative string length the
    // empty text.
    AnmWriter empty;
    // Written by hand, with -5 as the length of the name, -1 as that of the image name and -9 as
    // the frame count. No text bytes follow a negative length, so reading goes straight on with
    // the next field.
    empty.Tag("ANIM").Int(0).Int(2).Int(-5).Int(0).Tag("IMGN").Int(0).Int(0).Int(0).Int(0).Int(-1).Int(0).Tag("FRMS").Int(-9);
    auto r = std::make_shared<Reader>();
    ASSERT_TRUE(r->ReadAnmBytes(empty.bytes.data(), empty.bytes.size()));
    EXPECT_EQ(r->GetData().frameCount, 0);
    EXPECT_EQ(r->GetData().name, str());
    // The default timeline is made even without frames, and is then empty.
    EXPECT_EQ(r->FindAnimation("main")->GetKeyFrames().Size(), 0u);
}

// --- Finding the description ---

class DescriptionSearch : public ::testing::Test {
protected:
    // Prefixed names are cached in the file index: start each test afresh.
    void SetUp() override {
        ClearFileIndex();
        SetFileSystemFolders(str(folder.Path().c_str()), str(), str());
    }
    // Takes the scratch folder out of the global folder settings and the index, so later tests do
    // not look for files in a folder that is gone.
    void TearDown() override {
        SetFileSystemFolders(str(), str(), str());
        ClearFileIndex();
    }
    // Writes the bytes unchanged and closes the temporary stream at the end of the statement, so
    // that the file is complete before a reader opens it.
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Put(const std::string& name, const std::string& text) { Put(name, std::vector<uint8_t>(text.begin(), text.end())); }
    TR50Test::TempFolder folder{"tr50_anim_"};
};

// Looks descriptions up with and without extension, options and overrides. The XML file is
// preferred when both kinds exist, and ".anm" files are found only with the setting on.
TEST_F(DescriptionSearch, NamesExtensionsAndOverrides) {
    const std::string xml = "<a><img name='walk.png?slow' mask='m.png'/><framelist><frame x='0' y='0' w='1' h='1'/></framelist></a>";
    Put("walk.xml", xml);
    Put("old.anm", WriteAnm(SampleData(), 2, false));
    Put("both.xml", xml);
    Put("both.anm", WriteAnm(SampleData(), 2, false));
    // Options after the "?" of the texture's name are added to the image name, even if that has
    // options already: "walk.png?slow" becomes "walk.png?slow?norotate,x=1". An image override
    // replaces the description's name. The folder is empty because "user:walk" has no separator;
    // the prefix alone is not a folder.
    const struct {
        bool setting;
        const char* name;
        const char* image, *mask;
        bool ok;
        const char* imageName;
        const char* folder;
    } cases[] = {
        {false, "user:walk", "", "", true, "walk.png?slow", ""},
        {false, "user:walk.xml", "", "", true, "walk.png?slow", ""},
        {false, "user:walk?norotate,x=1", "", "", true, "walk.png?slow?norotate,x=1", ""},
        {false, "user:walk", "other.png", "", true, "other.png", ""},
        {false, "user:old", "", "", false, "", ""},
        {true, "user:old", "", "", true, "hero.png", ""},
        {false, "user:old.anm", "", "", false, "", ""},
        {true, "user:old.anm?x", "", "", true, "hero.png?x", ""},
        {true, "user:both", "", "", true, "walk.png?slow", ""},
        {true, "user:missing", "", "", false, "", ""},
    };
    for (const auto& c : cases) {
        // Lives for one case, so its destructor clears the cached answer before the next case sets
        // its own.
        OldScriptSetting setting(c.setting);
        auto r = std::make_shared<Reader>(c.name);
        EXPECT_EQ(r->LoadDescription(c.image, c.mask), c.ok) << c.name;
        // After a failed search the names are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(r->GetData().imageName, str(c.imageName)) << c.name;
        EXPECT_EQ(r->GetFolder(), str(c.folder)) << c.name;
    }
    // A mask override replaces the description's mask; the folder stops at
    // the last separator of either kind.
    std::filesystem::create_directories(folder / "sub");
    Put("sub/walk.xml", xml);
    // Asks with a backslash for the file that was stored under "sub/". The folder keeps the
    // separator as it was written in the name, along with the prefix.
    auto r = std::make_shared<Reader>("user:sub\\walk");
    ASSERT_TRUE(r->LoadDescription("", "other.png"));
    EXPECT_EQ(r->GetFolder(), str("user:sub\\"));
    EXPECT_EQ(r->GetData().maskName, str("other.png"));
}

// Changing the value in the store is not enough to switch the ".anm" reader. Only clearing the
// store drops the remembered answer, which is why the helpers of these tests clear before they
// set.
TEST_F(DescriptionSearch, SettingIsReadOnceUntilTheStoreStartsOver) {
    Put("old.anm", WriteAnm(SampleData(), 2, false));
    OldScriptSetting on(true);
    EXPECT_TRUE(std::make_shared<Reader>("user:old")->LoadDescription("", ""));
    TSettings::Set("animreadoldscript", "0");
    EXPECT_TRUE(std::make_shared<Reader>("user:old")->LoadDescription("", "")) << "the first answer is kept";
    TSettings::Clear();
    // The cleared store has no value for the setting, and that counts as off.
    EXPECT_FALSE(std::make_shared<Reader>("user:old")->LoadDescription("", ""));
}

}  // namespace
}  // namespace TR50
