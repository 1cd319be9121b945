// The three binding mechanisms through one test class, bound as methods of
// a table with "this", as globals and as object-bound closures: the two
// conversion rule sets, missing or extra arguments, the missing-object
// report, functions that read their own arguments, and a closure called
// after its object died.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "framework/script_fixture.h"
#include "core/base/log.h"
#include "game/framework/livehandle.h"
#include "game/framework/luabinding.h"

using namespace TR50;
using namespace TR50Test;

namespace {

enum class Mood { kCalm = 0, kCross = 3 };

std::string ColorText(const TColor& c)
{
    char text[64];
    snprintf(text, sizeof text, "%g,%g,%g,%g", c.r, c.g, c.b, c.a);
    return text;
}

std::string RectText(const TRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Records what reaches it, as text, in 'seen'.
class Probe {
public:
    void TakeInt(int v) { seen = std::to_string(v); }
    void TakeUnsigned(unsigned v) { seen = std::to_string(v); }
    void TakeFloat(float v) { seen = std::to_string(v); }
    void TakeBool(bool v) { seen = v ? "true" : "false"; }
    void TakeStr(str v) { seen = std::string("[") + v.c_str() + "]"; }
    void TakeText(const char* v) { seen = v ? std::string("[") + v + "]" : "null"; }
    void TakeColor(TColor v) { seen = ColorText(v); }
    void TakeRect(const TRect& v) { seen = RectText(v); }
    void TakeVec2(TVec2 v) { seen = std::to_string(int(v.x)) + "," + std::to_string(int(v.y)); }
    void TakeMood(Mood m) { seen = std::to_string(int(m)); }
    void Two(int a, const str& b) { seen = std::to_string(a) + "/" + b.c_str(); }
    void Four(float a, float b, float c, float d) { seen = std::to_string(int(a + b + c + d)); }
    int Echo(int v) { return v; }
    unsigned AllOnes() { return 0xffffffffu; }
    LuaStatus Status(int code) { return static_cast<LuaStatus>(code); }
    TVec2 Where() const { return TVec2(1.5f, -2.0f); }
    TColor Tint() const { return TColor(0.25f, 0.5f, 0.75f, 1.0f); }
    Mood GetMood() const { return Mood::kCross; }
    str Name() const { return "probe"; }
    bool IsOn(int v) { return v != 0; }
    // Reads its own arguments: the object table is at 1.
    int Own(LuaStack& s)
    {
        seen = std::to_string(s.GetTop()) + ":" + s.TypeName(s.Type(1)).c_str() + ":" + s.ToString(2).c_str();
        s.PushInteger(7);
        s.PushInteger(8);
        return 2;
    }
    int OwnRaw(lua_State* L)
    {
        lua_pushnumber(L, lua_gettop(L));
        return 1;
    }

    std::string seen;
    TLiveHandle live;
};

Probe* g_probe = nullptr;

unsigned Flip(unsigned v) { return ~v; }
unsigned Max(unsigned a, unsigned b) { return a > b ? a : b; }
int Add(int a, int b) { return a + b; }
void Note(str text) { g_probe->seen = text.c_str(); }

class BindingTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        g_probe = &probe;
        LuaStack s(L());
        // The method table, and an object table of the probe using it.
        s.NewTable();
        s.DefMethod(&Probe::TakeInt, "TakeInt");
        s.DefMethod(&Probe::TakeUnsigned, "TakeUnsigned");
        s.DefMethod(&Probe::TakeFloat, "TakeFloat");
        s.DefMethod(&Probe::TakeBool, "TakeBool");
        s.DefMethod(&Probe::TakeStr, "TakeStr");
        s.DefMethod(&Probe::TakeColor, "TakeColor");
        s.DefMethod(&Probe::TakeRect, "TakeRect");
        s.DefMethod(&Probe::TakeVec2, "TakeVec2");
        s.DefMethod(&Probe::TakeMood, "TakeMood");
        s.DefMethod(&Probe::Two, "Two");
        s.DefMethod(&Probe::Four, "Four");
        s.DefMethod(&Probe::Echo, "Echo");
        s.DefMethod(&Probe::AllOnes, "AllOnes");
        s.DefMethod(&Probe::Status, "Status");
        s.DefMethod(&Probe::Where, "Where");
        s.DefMethod(&Probe::Tint, "Tint");
        s.DefMethod(&Probe::GetMood, "GetMood");
        s.DefMethod(&Probe::Name, "Name");
        s.DefMethod(&Probe::Own, "Own");
        s.DefMethod(&Probe::OwnRaw, "OwnRaw");
        s.RawSetGlobal("ProbeMethods");
        MakeObjectTable("obj", "ProbeMethods", &probe);
        // Object-bound closures of the probe.
        RegisterObjectGlobal(L(), "CTakeInt", probe.live, &probe, &Probe::TakeInt);
        RegisterObjectGlobal(L(), "CTakeUnsigned", probe.live, &probe, &Probe::TakeUnsigned);
        RegisterObjectGlobal(L(), "CTakeBool", probe.live, &probe, &Probe::TakeBool);
        RegisterObjectGlobal(L(), "CTakeStr", probe.live, &probe, &Probe::TakeStr);
        RegisterObjectGlobal(L(), "CTakeText", probe.live, &probe, &Probe::TakeText);
        RegisterObjectGlobal(L(), "CAllOnes", probe.live, &probe, &Probe::AllOnes);
        RegisterObjectGlobal(L(), "CIsOn", probe.live, &probe, &Probe::IsOn);
        RegisterObjectGlobal(L(), "CName", probe.live, &probe, &Probe::Name);
        RegisterObjectGlobal(L(), "COwnRaw", probe.live, &probe, &Probe::OwnRaw);
        // Globals and a free-function closure.
        s.RegisterFunction(&Flip, "Flip");
        s.RegisterFunction(&Add, "Add");
        s.RegisterFunction(&Note, "Note");
        PushFunctionClosure(L(), &Max);
        s.RawSetGlobal("FMax");
    }
    void TearDown() override
    {
        g_probe = nullptr;
        ScriptFixture::TearDown();
    }
    // Runs the Lua call and answers what reached the probe.
    std::string Seen(const std::string& call)
    {
        probe.seen = "<nothing>";
        Run(call);
        return probe.seen;
    }

    Probe probe;
};

TEST_F(BindingTest, ArgumentsConvertByTheMethodAndTheRawRules)
{
    struct Case {
        const char* type;
        const char* value;
        const char* method;   // through obj:Take<type>(value)
        const char* closure;  // through CTake<type>(value); null: no closure of that type
    };
    const Case cases[] = {
        {"Int", "2.5", "2", "2"},
        {"Int", "3.5", "4", "3"},
        {"Int", "-2.5", "-2", "-2"},
        {"Int", "-2.7", "-3", "-2"},
        {"Int", "true", "1", "0"},
        {"Int", "false", "0", "0"},
        {"Int", "-1", "-1", "-1"},
        {"Int", "'7'", "7", "7"},
        {"Int", "{}", "0", "0"},
        {"Int", "4294967295", "-2147483648", "-2147483648"},
        {"Int", "0/0", "-2147483648", "-2147483648"},
        {"Int", "", "0", "0"},
        {"Unsigned", "-1", "4294967295", "4294967295"},
        {"Unsigned", "4294967295", "4294967295", "4294967295"},
        {"Unsigned", "2.9", "2", "2"},
        {"Unsigned", "1e300", "0", "0"},
        {"Bool", "0", "true", "true"},
        {"Bool", "''", "true", "true"},
        {"Bool", "nil", "false", "false"},
        {"Bool", "", "false", "false"},
        {"Str", "12", "[12]", "[12]"},
        {"Str", "'a\\0b'", "[a]", "[a]"},
        {"Str", "{}", "[]", "[]"},
        {"Str", "", "[]", "[]"},
        {"Text", "nil", nullptr, "null"},
        {"Text", "3", nullptr, "[3]"},
        {"Float", "0.5", "0.500000", nullptr},
        {"Float", "'x'", "0.000000", nullptr},
        {"Color", "{r = 0.5}", "0.5,1,1,1", nullptr},
        {"Color", "{r = 0, g = 'x', a = '0.25'}", "0,1,1,0.25", nullptr},
        {"Color", "0.5", "error", nullptr},
        {"Color", "nil", "1,1,1,1", nullptr},
        {"Color", "", "1,1,1,1", nullptr},
        {"Rect", "{x = 1, y = 2}", "1,2,1,2", nullptr},
        {"Rect", "{x = 10, y = 20, w = 30, h = 40}", "10,20,40,60", nullptr},
        {"Rect", "{x = 2.5, w = 3.5}", "2,0,6,0", nullptr},
        {"Rect", "'x'", "error", nullptr},
        {"Rect", "true", "error", nullptr},
        {"Rect", "nil", "0,0,0,0", nullptr},
        {"Vec2", "{x = 1, y = 2}", "1,2", nullptr},
        {"Vec2", "{y = 3}", "0,3", nullptr},
        {"Vec2", "5", "error", nullptr},
        {"Vec2", "'1,2'", "error", nullptr},
        {"Vec2", "print", "error", nullptr},
        {"Vec2", "nil", "0,0", nullptr},
        {"Vec2", "", "0,0", nullptr},
        {"Mood", "3", "3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "(" + c.value + ")");
        // A value of another kind where a table is needed is refused with a
        // Lua error naming the method and the argument; nothing is called.
        if (c.method && std::string(c.method) == "error") {
            EXPECT_EQ(Seen(std::string("ok, err = pcall(function() obj:Take") + c.type + "(" + c.value + ") end)"),
                      "<nothing>");
            EXPECT_EQ(Global("ok"), "false");
            EXPECT_NE(Global("err").find(std::string("Take") + c.type + ": argument 1 must be a table"),
                      std::string::npos)
                << Global("err");
        } else if (c.method) {
            EXPECT_EQ(Seen(std::string("obj:Take") + c.type + "(" + c.value + ")"), c.method);
        }
        if (c.closure) { EXPECT_EQ(Seen(std::string("CTake") + c.type + "(" + c.value + ")"), c.closure); }
    }
}

TEST_F(BindingTest, ResultsConvertByTheMethodAndTheRawRules)
{
    Run("r = {obj:Echo(2.5), obj:AllOnes(), CAllOnes(), obj:Status(0), obj:Status(-1), obj:GetMood(),"
        "  obj:Name(), CName(), CIsOn(true), CIsOn(2)}"
        "w = obj:Where(); t = obj:Tint(); order = {}; for k in pairs(t) do order[#order + 1] = k end");
    Run("text = table.concat({tostring(r[1]), tostring(r[2]), tostring(r[3]), tostring(r[4]), tostring(r[5]),"
        "  tostring(r[6]), r[7], r[8], tostring(r[9]), tostring(r[10])}, ' ')");
    // Method ints round; unsigned pushes the signed bits from a method and
    // the zero-extended value from a closure; a status is true for 0; a raw
    // int parameter takes true as 0.
    EXPECT_EQ(Global("text"), "2 -1 4294967295 true false 3 probe probe false true");
    Run("wt = w.x .. ',' .. w.y; tt = t.r .. ',' .. t.g .. ',' .. t.b .. ',' .. t.a");
    EXPECT_EQ(Global("wt"), "1.5,-2");
    EXPECT_EQ(Global("tt"), "0.25,0.5,0.75,1");
}

TEST_F(BindingTest, GlobalsAndFreeFunctionClosuresConvertTheirOwnWay)
{
    // unsigned(unsigned) as a global: -1 arrives as 4294967295, whose flip
    // 0 ... and 0 flips to 4294967295, pushed as -1.
    Run("a = Flip(-1); b = Flip(0); c = FMax(4294967295, 1); d = Add(2.5, true); e = Add()");
    EXPECT_EQ(Global("a"), "0");
    EXPECT_EQ(Global("b"), "-1");
    EXPECT_EQ(Global("c"), "4294967295");
    EXPECT_EQ(Global("d"), "3");
    EXPECT_EQ(Global("e"), "0");
    EXPECT_EQ(Seen("Note(12)"), "12");
}

TEST_F(BindingTest, MissingArgumentsConvertAsNilAndExtraOnesAreIgnored)
{
    EXPECT_EQ(Seen("obj:Two()"), "0/");
    EXPECT_EQ(Seen("obj:Two(1.5, 'x', 3, 4)"), "2/x");
    EXPECT_EQ(Seen("obj:Four(1, 2)"), "3");
    EXPECT_EQ(Seen("CTakeStr()"), "[]");
    EXPECT_EQ(Seen("CTakeInt(5, 6, 7)"), "5");
}

TEST_F(BindingTest, FunctionsThatReadTheirOwnArgumentsSeeTheObjectTableFirst)
{
    Run("a, b = obj:Own('first', 'second')");
    EXPECT_EQ(probe.seen, "3:table:first");
    EXPECT_EQ(Global("a"), "7");
    EXPECT_EQ(Global("b"), "8");
    Run("n = COwnRaw(1, 2, 3)");
    EXPECT_EQ(Global("n"), "3");
}

TEST_F(BindingTest, MethodWithoutThisShowsTheDialogWithTheCalledNameWhereTheFamilyCarriesIt)
{
    AddFile("test/call.lua",
            "local plain = setmetatable({}, {__index = ProbeMethods})\n"
            "named = select('#', plain:TakeInt(1))\n"
            "unnamed = select('#', plain:Echo(1))\n");
    probe.seen = "<nothing>";
    ASSERT_TRUE(script->RunScript("test/call.lua"));
    EXPECT_EQ(probe.seen, "<nothing>");
    EXPECT_EQ(Global("named"), "0");
    EXPECT_EQ(Global("unnamed"), "0");
    EXPECT_EQ(Global("gOkRuns"), "2");
    EXPECT_EQ(Global("gOkTitle"), "#Missing base object in Lua function call");
    // The last report: the R1P1 family carries no name. The location is
    // the caller's chunk as Lua names it ("@" and the file).
    EXPECT_EQ(Global("gOkBody"), "#Called Function \nFile @test/call.lua\nLine 3");
    EXPECT_TRUE(logCapture.Contains("DumpStack no this"));

    // The first report, alone: the 1p family names the method.
    Run("gOkRuns = 0");
    AddFile("test/named.lua", "local plain = {}\nProbeMethods.TakeInt(plain, 1)\n");
    ASSERT_TRUE(script->RunScript("test/named.lua"));
    EXPECT_EQ(Global("gOkBody"), "#Called Function TakeInt\nFile @test/named.lua\nLine 2");
}

TEST_F(BindingTest, MethodCalledOnSomethingThatCannotBeIndexedRaisesALuaError)
{
    Run("ok, err = pcall(ProbeMethods.TakeInt, nil, 1)");
    EXPECT_EQ(Global("ok"), "false");
    EXPECT_NE(Global("err").find("index"), std::string::npos);
    EXPECT_EQ(Global("gOkRuns"), "nil");
}

TEST_F(BindingTest, ObjectClosureCalledAfterItsObjectDiedDoesNothingAndLogsOneLine)
{
    auto owned = std::make_unique<Probe>();
    RegisterObjectGlobal(L(), "Late", owned->live, owned.get(), &Probe::TakeInt);
    RegisterObjectGlobal(L(), "LateName", owned->live, owned.get(), &Probe::Name);
    Run("Late(4)");
    EXPECT_EQ(owned->seen, "4");
    owned.reset();
    // A new object takes the freed slot: the old closures still see theirs
    // as dead.
    auto next = std::make_unique<Probe>();
    int before = logCapture.LineCount();
    Run("Late(5); n = select('#', LateName())");
    EXPECT_EQ(Global("n"), "0");
    // Each call logs its line; the log folds the identical second one into
    // a repeat count.
    FlushLog();
    EXPECT_EQ(logCapture.LineCount(), before + 2);
    EXPECT_TRUE(logCapture.Contains("called after the object was destroyed"));
    EXPECT_TRUE(logCapture.Contains("repeated 1 more time"));
    EXPECT_EQ(next->seen, "");
}

// Registration runs outside any Lua call, and some of it after the scripts
// ran (the shell registers its globals after quest/shared.lua): a strict _G
// and a method table whose "__newindex" raise do not stop it (an error there
// would cross C++ frames and end the game). Globals are set past the strict
// _G; the method table's refusal leaves that method out.
TEST_F(BindingTest, RegistrationOutsideALuaCallSurvivesAScriptsStrictTables)
{
    Run("gRefused = 0\n"
        "local strict = { __newindex = function(t, k) gRefused = gRefused + 1; error('strict: ' .. k) end }\n"
        "gStrictMethods = setmetatable({}, strict)\n"
        "setmetatable(_G, strict)");
    LuaStack s(L());
    const int top = s.GetTop();
    s.RegisterFunction(&Add, "LateAdd");
    s.SetGlobalNumber("kLateNumber", 5);
    s.GetGlobalHook("gStrictMethods");
    s.DefMethod(&Probe::Echo, "Echo");
    s.Pop(1);
    PushFunctionClosure(L(), &Max);
    s.RawSetGlobal("LateMax");
    EXPECT_EQ(s.GetTop(), top);
    Run("rawset(_G, 'gSum', LateAdd(2, 3) + kLateNumber + LateMax(1, 4))\n"
        "rawset(_G, 'gHasEcho', type(rawget(gStrictMethods, 'Echo')))");
    EXPECT_EQ(Global("gSum"), "14");
    EXPECT_EQ(Global("gHasEcho"), "nil");
    EXPECT_EQ(Global("gRefused"), "1");
}

TEST(LiveHandleTest, KeysDieWithTheirHandleAndNeverMatchAReusedSlot)
{
    TLiveKey none;
    EXPECT_FALSE(none.IsAlive());
    TLiveKey first;
    {
        TLiveHandle a;
        first = a.GetKey();
        EXPECT_TRUE(first.IsAlive());
    }
    EXPECT_FALSE(first.IsAlive());
    TLiveHandle b;
    EXPECT_TRUE(b.GetKey().IsAlive());
    EXPECT_FALSE(first.IsAlive());
}

}  // namespace

namespace {

TEST_F(BindingTest, MissingObjectReportFromInsideTheDialogCoroutineShowsAndTheScriptGoesOn)
{
    // The method is called by the running dialog coroutine: the report's
    // dialog opens all the same, and the script carries on.
    Run("return function() local plain = setmetatable({}, {__index = ProbeMethods}); "
        "plain:TakeInt(1); after = 'went on' end");
    EXPECT_EQ(Global("after"), "went on");
    EXPECT_TRUE(logCapture.Contains("Missing base object in Lua function call"));
    EXPECT_EQ(Global("gOkRuns"), "1");
}

}  // namespace
