// The object model through test classes registered as the game's classes
// are: "Factory" and the "vtable" shapes, bad names, a destroyed object's
// table, one table per object, the argument check by class record, repeated
// registration, reference objects on coroutines; then the table accessors
// and the small shared utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "core/base/strformat.h"
#include "core/script/script.h"
#include "core/window/slider.h"
#include "core/window/textedit.h"
#include "framework/script_fixture.h"
#include "game/framework/helpers.h"
#include "game/framework/luaobject.h"
#include "support/fixedluaarena.h"

using namespace TR50;
using namespace TR50Test;

namespace {

int g_probesAlive = 0;

class tProbe : public baseObj {
public:
    tProbe()
    {
        SetClassRecord(&StaticClassRecord());
        ++g_probesAlive;
    }
    ~tProbe() override
    {
        --g_probesAlive;
        if (onDestroy) onDestroy();
    }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& s)
    {
        s.DefMethod(&tProbe::Poke, "Poke");
        s.DefMethod(&tProbe::Pokes, "Pokes");
        s.DefMethod(&tProbe::Friend, "Friend");
        s.DefMethod(&tProbe::Self, "Self");
    }
    void Poke(int n) { pokes += n; }
    int Pokes() const { return pokes; }
    // Takes another probe by its table: null unless it is a probe.
    bool Friend(tProbe* other) { return other != nullptr; }
    tProbe* Self() { return this; }

    int pokes = 0;
    // Run by the destructor (for a child, once the child part is gone).
    std::function<void()> onDestroy;
};

class tProbeChild : public tProbe {
public:
    tProbeChild() { SetClassRecord(&StaticClassRecord()); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& s)
    {
        s.DefMethod(&tProbeChild::Shout, "Shout");
        s.DefMethod(&tProbeChild::Fill, "Fill");
    }
    str Shout() const { return "child"; }
    // Writes well past what a plain probe holds.
    void Fill(int v)
    {
        for (int& slot : wide) slot = v;
    }

    int wide[64] = {};
};

baseObj* MakeProbe() { return new tProbe(); }
baseObj* MakeProbeChild() { return new tProbeChild(); }
baseObj* MakeNothing() { return nullptr; }

LuaClassRecord& tProbe::StaticClassRecord()
{
    static LuaClassRecord record{"tProbe", &MakeProbe, &tProbe::RegisterMethods, nullptr};
    return record;
}
LuaClassRecord& tProbeChild::StaticClassRecord()
{
    static LuaClassRecord record{"tProbeChild", &MakeProbeChild, &tProbeChild::RegisterMethods, nullptr};
    return record;
}
LuaClassRecord g_noCreate{"tProbeNoCreate", nullptr, nullptr, nullptr};
LuaClassRecord g_nullCreate{"tProbeNull", &MakeNothing, nullptr, nullptr};

const LuaClassRegistrar s_probe(tProbe::StaticClassRecord(), &baseObj::StaticClassRecord());
const LuaClassRegistrar s_child(tProbeChild::StaticClassRecord(), &tProbe::StaticClassRecord());
const LuaClassRegistrar s_noCreate(g_noCreate, &baseObj::StaticClassRecord());
const LuaClassRegistrar s_nullCreate(g_nullCreate, &baseObj::StaticClassRecord());

class ObjectModelTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        LuaStack s(L());
        RegisterLuaClasses(s);
        Run("function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end");
    }
    // The object behind a global table.
    baseObj* ObjectOf(const char* global)
    {
        LuaStack s(L());
        s.GetGlobalInLuaCall(global);
        void* p = LuaToObject(s, -1);
        s.Pop(1);
        return static_cast<baseObj*>(p);
    }
};

TEST_F(ObjectModelTest, FactoryMakesTablesChainedToTheirBaseClass)
{
    int before = g_probesAlive;
    Run("t = Factory('tProbeChild')\n"
        "thisType = type(t.this)\n"
        "sameMeta = getmetatable(t) == vtable.tProbeChild\n"
        "chained = getmetatable(vtable.tProbeChild.__index) == vtable.tProbe\n"
        "rootChained = getmetatable(vtable.tProbe.__index) == vtable.baseObj\n"
        "t:Poke(2); t:Poke(3)\n"
        "pokes = t:Pokes(); shout = t:Shout()\n"
        "gcField = rawget(vtable.tProbe, '__gc')");
    EXPECT_EQ(g_probesAlive, before + 1);
    EXPECT_EQ(Global("thisType"), "userdata");
    EXPECT_EQ(Global("sameMeta"), "true");
    EXPECT_EQ(Global("chained"), "true");
    EXPECT_EQ(Global("rootChained"), "true");
    EXPECT_EQ(Global("pokes"), "5");
    EXPECT_EQ(Global("shout"), "child");
    EXPECT_EQ(Global("gcField"), "nil");
    baseObj* object = ObjectOf("t");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetClassRecord(), &tProbeChild::StaticClassRecord());
    EXPECT_EQ(static_cast<tProbe*>(object)->pokes, 5);
    // Collecting the table leaves the object to its owner.
    Run("t = nil; collectgarbage('collect')");
    EXPECT_EQ(g_probesAlive, before + 1);
    delete object;
}

TEST_F(ObjectModelTest, FactoryTakesTheLastArgumentAndGivesNothingForBadNames)
{
    struct Case {
        const char* call;
        const char* made;  // class name, or "" for no results
    };
    const Case cases[] = {
        {"Factory()", ""},
        {"Factory('nope')", ""},
        {"Factory(12)", ""},
        {"Factory({})", ""},
        {"Factory('tprobe')", ""},          // letter case matters
        {"Factory('tProbeNoCreate')", ""},  // no create function
        {"Factory('tProbeNull')", ""},      // create gives null
        {"Factory('tProbe', 'tProbeChild')", "tProbeChild"},
        {"Factory('nope', 'tProbe')", "tProbe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Run(std::string("res = {") + c.call + "}; n = #res; r = res[1]; res = nil");
        if (!*c.made) {
            EXPECT_EQ(Global("n"), "0") << c.call;
            continue;
        }
        EXPECT_EQ(Global("n"), "1") << c.call;
        baseObj* object = ObjectOf("r");
        EXPECT_NE(object, nullptr) << c.call;
        if (!object)
            continue;
        EXPECT_STREQ(object->GetClassRecord()->name, c.made);
        delete object;
    }
    EXPECT_TRUE(logCapture.Contains("DumpStack lf_Factory"));
}

TEST_F(ObjectModelTest, DestroyedObjectLeavesATableThatReportsTheMissingObject)
{
    Run("t = Factory('tProbe'); keep = t");
    delete ObjectOf("t");
    Run("thisGone = t.this == nil\n"
        "r = select('#', t:Pokes())");
    EXPECT_EQ(Global("thisGone"), "true");
    EXPECT_EQ(Global("r"), "0");
    EXPECT_EQ(Global("gOkTitle"), "#Missing base object in Lua function call");
    EXPECT_TRUE(logCapture.Contains("DumpStack no this"));
}

// A method runs only on a live object of its class: another class's object,
// a "this" kept after its object was deleted, or an address that never was
// an object goes to the missing-object report and nothing is called.
TEST_F(ObjectModelTest, MethodsRunOnlyOnALiveObjectOfTheirClass)
{
    int notAnObject[2] = {0, 0};
    struct Case {
        const char* name;
        const char* setup;
        const char* killed;  // the global whose object is deleted natively before the call; null: none
        const char* call;
    };
    const Case cases[] = {
        {"a method of a derived class on its base", "small = Factory('tProbe') big = Factory('tProbeChild')", nullptr,
         "big.Fill(small, 5)"},
        {"a method of a derived class through the method table", "small = Factory('tProbe')", nullptr,
         "vtable.tProbeChild.__index.Shout(small)"},
        {"a probe method on a plain object", "small = Factory('baseObj')", nullptr, "vtable.tProbe.__index.Poke(small, 1)"},
        {"a kept copy of a deleted object", "small = Factory('tProbe') keep = setmetatable({this = small.this}, getmetatable(small))",
         "small", "keep:Poke(1)"},
        {"a kept copy of a deleted child", "small = Factory('tProbeChild') keep = setmetatable({this = small.this}, getmetatable(small))",
         "small", "keep:Fill(1)"},
        {"an address that is no object", "keep = setmetatable({this = fake}, vtable.tProbeChild)", nullptr, "keep:Fill(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lua_pushlightuserdata(L(), notAnObject);
        lua_setfield(L(), LUA_GLOBALSINDEX, "fake");
        Run("gOkRuns = 0 gOkTitle = nil small = nil big = nil keep = nil");
        Run(c.setup);
        if (c.killed) delete ObjectOf(c.killed);
        Run(std::string("n = select('#', ") + c.call + ")");
        EXPECT_EQ(Global("n"), "0");
        EXPECT_EQ(Global("gOkRuns"), "1");
        EXPECT_EQ(Global("gOkTitle"), "#Missing base object in Lua function call");
        if (!c.killed && ObjectOf("small")) {
            Run("pokes = vtable.tProbe.__index.Pokes and small.Pokes and small:Pokes() or 0");
            EXPECT_EQ(Global("pokes"), "0");
            delete ObjectOf("small");
        }
        if (ObjectOf("big")) delete ObjectOf("big");
        EXPECT_EQ(notAnObject[0], 0);
        EXPECT_EQ(notAnObject[1], 0);
    }
    // The method's own class and its derived classes still work.
    Run("big = Factory('tProbeChild') big:Fill(3) big:Poke(2) pokes = big:Pokes() shout = big:Shout()");
    EXPECT_EQ(Global("pokes"), "2");
    EXPECT_EQ(Global("shout"), "child");
    delete ObjectOf("big");
}

// Deleting an object ends its life for scripts before any destructor runs:
// a method that a destructor calls through the object's table (from the
// base class's destructor, the child part already destroyed, or from the
// class's own) is reported as missing its object and does nothing, and the
// object is no argument any more. An object destroyed in place (no delete)
// stops being of its child class once the child's destructor has run.
TEST_F(ObjectModelTest, MethodsCalledWhileTheObjectIsDestroyedDoNotRun)
{
    struct Case {
        const char* name;
        const char* made;
        const char* call;
        const char* result;  // the first result as text; null: the call is reported, with no result
    };
    const Case cases[] = {
        {"a child method from the base destructor", "tProbeChild", "t:Fill(7)", nullptr},
        {"a child method with a result", "tProbeChild", "t:Shout()", nullptr},
        {"a base method on a child", "tProbeChild", "t:Poke(1)", nullptr},
        {"a method from the class's own destructor", "tProbe", "t:Pokes()", nullptr},
        {"the object as an argument", "tProbe", "other:Friend(t)", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(std::string("gOkRuns = 0 gOkTitle = nil other = Factory('tProbe') t = Factory('") + c.made + "')");
        auto* object = static_cast<tProbe*>(ObjectOf("t"));
        EXPECT_NE(object, nullptr);
        if (!object)
            continue;
        object->onDestroy = [this, &c] {
            Run(std::string("r = { ") + c.call + " } n = select('#', unpack(r)) first = tostring(r[1])");
        };
        delete object;
        if (c.result) {
            EXPECT_EQ(Global("n"), "1");
            EXPECT_EQ(Global("first"), c.result);
            EXPECT_EQ(Global("gOkRuns"), "0");
        } else {
            EXPECT_EQ(Global("n"), "0");
            EXPECT_EQ(Global("gOkRuns"), "1");
            EXPECT_EQ(Global("gOkTitle"), "#Missing base object in Lua function call");
        }
        delete ObjectOf("other");
    }

    // In place: the child's methods stop once the child part is destroyed.
    {
        tProbeChild child;
        LuaStack s(L());
        child.BindToLua(s);
        LuaPushObject(s, &child);
        s.RawSetGlobal("inPlace");
        child.onDestroy = [this] { Run("gOkRuns = 0 shout = select('#', inPlace:Shout())"); };
    }
    EXPECT_EQ(Global("shout"), "0");
    EXPECT_EQ(Global("gOkRuns"), "1");
}

// An object argument must be a live object of the class; a value that can
// name no object at all raises a Lua error naming the method, and nil or a
// left-out argument still gives null.
TEST_F(ObjectModelTest, ObjectArgumentsMustBeLiveAndOfAnObjectKind)
{
    auto probe = std::make_unique<tProbe>();
    LuaStack s(L());
    LuaPushObject(s, probe.get());
    s.RawSetGlobal("a");
    Run("gone = Factory('tProbe') keep = setmetatable({this = gone.this}, getmetatable(gone))");
    delete ObjectOf("gone");
    struct Case {
        const char* argument;
        const char* result;  // Friend's result, or "error"
    };
    const Case cases[] = {
        {"keep", "false"}, {"keep.this", "false"}, {"nil", "false"}, {"", "false"}, {"{}", "false"},
        {"a", "true"},     {"42", "error"},        {"'a'", "error"},  {"true", "error"}, {"print", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Run(std::string("ok, r = pcall(function() return a:Friend(") + c.argument + ") end)");
        if (std::string(c.result) == "error") {
            EXPECT_EQ(Global("ok"), "false");
            EXPECT_NE(Global("r").find("Friend: argument 1 must be an object"), std::string::npos) << Global("r");
        } else {
            EXPECT_EQ(Global("ok"), "true");
            EXPECT_EQ(Global("r"), c.result);
        }
    }
}

TEST_F(ObjectModelTest, AnObjectHasOneTableAndArgumentsAreCheckedByClass)
{
    auto probe = std::make_unique<tProbe>();
    auto plain = std::make_unique<baseObj>();
    LuaStack s(L());
    LuaPushObject(s, probe.get());
    s.RawSetGlobal("a");
    LuaPushObject(s, probe.get());
    s.RawSetGlobal("b");
    LuaPushObject(s, plain.get());
    s.RawSetGlobal("p");
    LuaPushObject(s, nullptr);
    s.RawSetGlobal("none");
    EXPECT_EQ(s.GetTop(), 0);
    Run("same = rawequal(a, b)\n"
        "selfSame = rawequal(a:Self(), a)\n"
        "child = Factory('tProbeChild')\n"
        "f1 = a:Friend(child); f2 = a:Friend(p); f3 = a:Friend({}); f4 = a:Friend(a.this)\n"
        "noneIsNil = none == nil");
    EXPECT_EQ(Global("same"), "true");
    EXPECT_EQ(Global("selfSame"), "true");
    EXPECT_EQ(Global("f1"), "true");   // a child of the class
    EXPECT_EQ(Global("f2"), "false");  // a baseObj is not a probe
    EXPECT_EQ(Global("f3"), "false");
    EXPECT_EQ(Global("f4"), "true");  // a light userdata stands for itself
    EXPECT_EQ(Global("noneIsNil"), "true");
    delete ObjectOf("child");

    // A binding replaced by a new one releases the old table.
    Run("old = a");
    probe->BindToLua(s);
    EXPECT_EQ(s.GetTop(), 0);
    LuaPushObject(s, probe.get());
    s.RawSetGlobal("a");
    Run("oldGone = old.this == nil; newHas = a.this ~= nil; newMeta = getmetatable(a) == vtable.tProbe");
    EXPECT_EQ(Global("oldGone"), "true");
    EXPECT_EQ(Global("newHas"), "true");
    EXPECT_EQ(Global("newMeta"), "true");

    // Abandoning leaves Lua alone.
    probe->AbandonLuaTable();
    EXPECT_EQ(probe->GetLuaTable(), nullptr);
    Run("stillThere = a.this ~= nil");
    EXPECT_EQ(Global("stillThere"), "true");
}

TEST_F(ObjectModelTest, RegisteringAgainKeepsTheSameClasses)
{
    Run("n1 = count(vtable); m1 = vtable.tProbe.__index; meta1 = vtable.tProbe");
    LuaStack s(L());
    RegisterLuaClasses(s);
    EXPECT_EQ(s.GetTop(), 0);
    Run("n2 = count(vtable); sameM = vtable.tProbe.__index == m1; sameMeta = vtable.tProbe == meta1");
    EXPECT_EQ(Global("n1"), std::to_string(GetLuaClassRegistry().size()));
    EXPECT_EQ(Global("n2"), Global("n1"));
    EXPECT_EQ(Global("sameM"), "true");
    EXPECT_EQ(Global("sameMeta"), "true");
    // A class that is not defined gives a plain table without "this".
    s.PushNewObject("tUnknown", &s);
    EXPECT_TRUE(s.IsTable(-1));
    s.GetFieldInLuaCall(-1, "this");
    EXPECT_TRUE(s.IsNil(-1));
    s.Pop(2);
}

TEST_F(ObjectModelTest, ClassNamesMatchExactly)
{
    EXPECT_EQ(FindLuaClass("tProbe"), &tProbe::StaticClassRecord());
    EXPECT_EQ(FindLuaClass("baseObj"), &baseObj::StaticClassRecord());
    EXPECT_EQ(FindLuaClass("tprobe"), nullptr);
    EXPECT_EQ(FindLuaClass("tProbeX"), nullptr);
    EXPECT_EQ(FindLuaClass("tProb"), nullptr);
    EXPECT_EQ(FindLuaClass(""), nullptr);
}

TEST_F(ObjectModelTest, ReferenceOnACoroutineKeepsItAlive)
{
    LuaStack s(L());
    lua_State* co = lua_newthread(L());
    lua_newtable(co);
    lua_pushstring(co, "kept");
    lua_setfield(co, -2, "word");
    auto held = std::make_unique<qzLuaTable>(co, "t");
    EXPECT_NE(held->GetThreadRef(), -2);
    s.Pop(1);  // the coroutine's only other anchor
    lua_gc(L(), LUA_GCCOLLECT, 0);
    lua_gc(L(), LUA_GCCOLLECT, 0);
    // The borrowed coroutine state is still usable.
    EXPECT_EQ(held->GetString("word"), "kept");
    held->Push(s);
    s.GetFieldInLuaCall(-1, "word");
    EXPECT_EQ(s.ToString(-1), "kept");
    s.Pop(2);

    // Storing a value referenced on the coroutine into a table of the main
    // state moves it across.
    s.NewTable();
    qzLuaTable target(L(), "target");
    EXPECT_EQ(target.GetThreadRef(), -2);
    target.SetField("inner", *held);
    qzLuaTable* inner = target.GetTable("inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetString("word"), "kept");
    delete inner;
    EXPECT_EQ(s.GetTop(), 0);
    EXPECT_EQ(lua_gettop(co), 0);

    // Destroying the reference removes its registry entry.
    void* key = held.get();
    held.reset();
    s.PushLightUserdata(key);
    s.GetTableInLuaCall(LUA_REGISTRYINDEX);
    EXPECT_TRUE(s.IsNil(-1));
    s.Pop(1);
}

// A reference of a closed state never acts on the state opened next at the
// same address (a room's state after a room change): it knows its state is
// gone, and deleting it, or the object bound through it, leaves the new
// state's registry entry under its key, the reference number its coroutine
// had and any table there alone. The states come from one fixed block, so
// the address repeats for certain.
TEST(ObjectModelStates, AReferenceOfAClosedStateLeavesTheNextStateAtItsAddressAlone)
{
    FixedLuaArena arena;
    lua_State* first = arena.NewState();
    ASSERT_NE(first, nullptr);
    auto script = std::make_unique<TScript>(first);
    lua_State* co = lua_newthread(first);
    lua_newtable(co);
    auto stale = std::make_unique<qzLuaTable>(co, "stale");
    lua_pop(first, 1);
    const int staleRef = stale->GetThreadRef();
    ASSERT_GE(staleRef, 0);
    auto object = std::make_unique<baseObj>();
    lua_newtable(first);
    object->SetLuaTable(new qzLuaTable(first, "bound"));
    void* boundKey = object->GetLuaTable();
    EXPECT_TRUE(stale->IsStateOpen());
    script.reset();

    arena.Reset();
    lua_State* second = arena.NewState();
    ASSERT_EQ(second, first);
    script = std::make_unique<TScript>(second);
    EXPECT_FALSE(stale->IsStateOpen());
    EXPECT_FALSE(object->GetLuaTable()->IsStateOpen());
    // The new state's own values under the old keys and reference number.
    int ref = LUA_NOREF;
    for (int i = 0; i <= staleRef && ref < staleRef; ++i) {
        lua_pushstring(second, "mine");
        ref = luaL_ref(second, LUA_REGISTRYINDEX);
    }
    ASSERT_EQ(ref, staleRef);
    for (void* key : {static_cast<void*>(stale.get()), boundKey}) {
        lua_pushlightuserdata(second, key);
        lua_newtable(second);
        lua_pushstring(second, "planted");
        lua_setfield(second, -2, "this");
        lua_rawset(second, LUA_REGISTRYINDEX);
    }
    void* staleKey = stale.get();
    stale.reset();
    object.reset();
    lua_rawgeti(second, LUA_REGISTRYINDEX, ref);
    EXPECT_STREQ(lua_tostring(second, -1), "mine");
    lua_pop(second, 1);
    for (void* key : {staleKey, boundKey}) {
        SCOPED_TRACE(key == staleKey ? "stale key" : "bound key");
        lua_pushlightuserdata(second, key);
        lua_rawget(second, LUA_REGISTRYINDEX);
        EXPECT_TRUE(lua_istable(second, -1));
        if (!lua_istable(second, -1)) {
            lua_pop(second, 1);
            continue;
        }
        lua_getfield(second, -1, "this");
        EXPECT_STREQ(lua_tostring(second, -1), "planted");
        lua_pop(second, 2);
    }
}

// --- Table accessors ---

class AccessorTest : public ScriptFixture {
protected:
    std::unique_ptr<qzLuaTable> Table(const std::string& literal)
    {
        LuaStack s(L());
        EXPECT_EQ(s.DoString(str(("return " + literal).c_str())), 0);
        return std::make_unique<qzLuaTable>(L(), "t");
    }
};

std::string RectText(const TRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST_F(AccessorTest, RectangleFieldsAreReadInOrder)
{
    struct Case {
        const char* table;
        const char* rect;
    };
    const Case cases[] = {
        {"{r = {x = 10, y = 20, w = 30, h = 40}}", "10,20,40,60"},
        {"{r = {left = 1, right = 9, w = 3}}", "1,0,4,0"},
        {"{r = {left = 1, right = 9, top = 2, bottom = 8}}", "1,2,9,8"},
        {"{r = {left = 1, x = 5, top = 2, y = 6, w = 1, h = 1}}", "5,6,6,7"},
        {"{r = {x = 2.5, y = true}}", "2,1,0,0"},
        {"{r = 5}", "0,0,0,0"},
        {"{}", "0,0,0,0"},
    };
    for (const Case& c : cases) EXPECT_EQ(RectText(Table(c.table)->GetRect("r")), c.rect) << c.table;
}

TEST_F(AccessorTest, FieldsGiveTheirOwnDefaults)
{
    auto t = Table("{pos = {x = 2}, s = '3', b = true, half = 2.5, n = 7, word = 'hi', sub = {1, 2},"
                   " col = {r = 1}, list = {'a', 4, false, 'x'}}");
    LuaStack s(L());
    int top = s.GetTop();
    TVec2 v = t->GetVec2("pos", TVec2(5, 5));
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 0.0f);
    v = t->GetVec2("missing", TVec2(5, 5));
    EXPECT_EQ(v.x, 5.0f);
    EXPECT_EQ(v.y, 5.0f);
    v = t->GetVec2("n", TVec2(5, 5));
    EXPECT_EQ(v.x, 5.0f);

    TColor c = t->GetColor("col");
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.a, 0.0f);
    c = t->GetColor("n");
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.a, 0.0f);

    EXPECT_EQ(t->GetNumber("s", 9.0f), 3.0f);
    EXPECT_EQ(t->GetNumber("b", 9.0f), 9.0f);
    EXPECT_EQ(t->GetNumber("missing", 9.0f), 9.0f);
    EXPECT_EQ(t->GetInt("b"), 1);
    EXPECT_EQ(t->GetInt("half"), 2);
    EXPECT_EQ(t->GetInt("word"), 0);
    EXPECT_EQ(t->GetString("n"), "7");
    EXPECT_EQ(t->GetString("b"), "");
    EXPECT_EQ(t->GetString("word"), "hi");
    EXPECT_TRUE(t->HasField("b"));
    EXPECT_FALSE(t->HasField("missing"));

    EXPECT_EQ(t->GetTable("word"), nullptr);
    std::unique_ptr<qzLuaTable> sub(t->GetTable("sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetLength(), 2);
    std::unique_ptr<qzLuaObj> missing(t->GetObject("missing"));
    EXPECT_FALSE(missing->IsTable());
    EXPECT_FALSE(missing->IsFunction());

    std::unique_ptr<qzLuaTable> list(t->GetTable("list"));
    EXPECT_EQ(list->GetStringAt(1), "a");
    EXPECT_EQ(list->GetStringAt(9), "");
    EXPECT_EQ(list->GetNumberAt(2, -1.0f), 4.0f);
    EXPECT_EQ(list->GetNumberAt(1, -1.0f), -1.0f);
    EXPECT_FALSE(list->GetBoolAt(3));
    EXPECT_TRUE(list->GetBoolAt(4));
    EXPECT_EQ(s.GetTop(), top);

    t->SetInt("n", -4);
    t->ClearField("word");
    EXPECT_EQ(t->GetInt("n"), -4);
    EXPECT_FALSE(t->HasField("word"));
    t->PushField("n");
    t->PushAt(1);  // the table has no [1]
    EXPECT_TRUE(s.IsNil(-1));
    EXPECT_EQ(s.ToInt(-2), -4);
    s.Pop(2);
    EXPECT_EQ(s.GetTop(), top);
}

TEST_F(AccessorTest, AccessorsOnANonTableGiveDefaults)
{
    LuaStack s(L());
    s.PushInteger(3);
    qzLuaObj number(L(), "n");
    EXPECT_EQ(s.GetTop(), 0);
    EXPECT_EQ(number.GetString("x"), "");
    EXPECT_EQ(number.GetNumber("x", 4.0f), 4.0f);
    EXPECT_EQ(number.GetTable("x"), nullptr);
    EXPECT_EQ(number.GetStringAt(1), "");
    number.SetInt("x", 1);
    number.ClearField("x");
    EXPECT_EQ(s.GetTop(), 0);
}

// --- Shared utilities ---

TEST(SharedUtilities, ClampBitMaskAndCasts)
{
    EXPECT_EQ(ClampFloat(0, -1, 1), 0.0f);
    EXPECT_EQ(ClampFloat(0, 2, 1), 1.0f);
    EXPECT_EQ(ClampFloat(2, 3, 1), 1.0f);
    EXPECT_EQ(ClampFloat(0, 0.5f, 1), 0.5f);
    EXPECT_EQ(BitMask(0), 1u);
    EXPECT_EQ(BitMask(33), 2u);
    EXPECT_EQ(BitMask(31), 0x80000000u);
    EXPECT_EQ(BitMask(-1), 0x80000000u);

    EXPECT_EQ(CastToTextEdit(nullptr), nullptr);
    EXPECT_EQ(CastToSlider(nullptr), nullptr);
    TTextEdit edit;
    TSlider slider;
    TWindow plain;
    EXPECT_EQ(CastToTextEdit(&edit), &edit);
    EXPECT_EQ(CastToTextEdit(&slider), nullptr);
    EXPECT_EQ(CastToSlider(&slider), &slider);
    EXPECT_EQ(CastToSlider(&edit), nullptr);
    EXPECT_EQ(CastToSlider(&plain), nullptr);
}

TEST(SharedUtilities, FormatOfThreeBytesAndAnInt)
{
    unsigned char r = 255, g = 'A', b = 7;
    EXPECT_EQ(StrFormat("<%02x%02x%02x:%d>", r, g, b, 12), "<ff4107:12>");
    EXPECT_EQ(StrFormat("%c|%s|%.1f|%d", g, b, r, -3), "A|7|255.0|-3");
}

}  // namespace
