// Messages: kinds, class tests, Lua message objects and the wrapper that
// brings them back to the engine.
#include <gtest/gtest.h>

#include <string>

#include "core/script/luamessage.h"
#include "core/base/message.h"
#include "core/script/script.h"

using namespace TR50;

namespace {

// A message that counts its deletions.
class CountedMessage : public TMessage {
public:
    CountedMessage(int kind, const char* name, int* deleted) : TMessage(kind, name), m_deleted(deleted) {}
    ~CountedMessage() override { ++*m_deleted; }

private:
    // Not owned. It points at a local int of the test, and the fixture's script is closed after
    // the test body ends, so a message still held by Lua at that point would write to a dead
    // variable. The tests therefore collect their messages before returning.
    int* m_deleted;
};

class MessageLuaTest : public ::testing::Test {
protected:
    void SetUp() override { LuaRegisterMessageMetatable(L()); }
    lua_State* L() { return m_script.GetLuaState(); }
    // Lua 5.1 runs a userdata's __gc in one cycle and frees its memory in a later one, so the
    // second pass clears what the first could just finalise.
    void Collect()
    {
        lua_gc(L(), LUA_GCCOLLECT, 0);
        lua_gc(L(), LUA_GCCOLLECT, 0);
    }
    // Meant for globals that are nil, a string or a number. A number is turned into text on the
    // stack copy, so 11 reads as "11"; for other types lua_tostring gives null, which std::string
    // cannot take.
    std::string Global(const char* name)
    {
        lua_getfield(L(), LUA_GLOBALSINDEX, name);
        std::string value = lua_isnil(L(), -1) ? "nil" : lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return value;
    }

    TScript m_script;
};

}  // namespace

TEST(Message, KindNumbers)
{
    // The numbers are pinned because Lua sees them: msg.type reads 11 for kSliderPageUp further
    // down. An enumerator inserted in the middle would shift the ones after it and fail here.
    const std::pair<int, int> kinds[] = {
        {kGeneric, 0},          {kCloseWindow, 1},      {kDefaultAction, 2},     {kButtonPress, 3},
        {kPressAnyKey, 4},      {kQuitNow, 5},          {kModalClosed, 6},       {kTextEditChanged, 7},
        {kCommandOnly, 8},      {kSliderValChanged, 9}, {kSliderMouseUp, 10},    {kSliderPageUp, 11},
        {kSliderPageDown, 12},  {kLowMemoryWarning, 13}, {kUserMessageBase, 1000},
    };
    for (const auto& [kind, number] : kinds)
        EXPECT_EQ(kind, number);
}

TEST(Message, CreatorGivesAnEmptyMessage)
{
    // Create hands back a raw pointer that the caller must delete.
    std::unique_ptr<TMessage> message(TMessage::Create());
    EXPECT_EQ(message->GetKind(), kGeneric);
    EXPECT_TRUE(message->GetName().IsEmpty());
    EXPECT_EQ(message->GetWindow(), nullptr);
    EXPECT_STREQ(message->GetClassName(), "TMessage");
    EXPECT_TRUE(message->IsA(TMessage::ClassId()));
    EXPECT_FALSE(message->IsA(TLuaMessageWrapper::ClassId()));
    EXPECT_EQ(MessageCast<TLuaMessageWrapper>(message.get()), nullptr);
}

TEST_F(MessageLuaTest, WrapperAnswersBothClassTests)
{
    PushLuaMessage(L(), new TMessage(kButtonPress, "ok"));
    TLuaMessageWrapper wrapper(L());
    TMessage* asMessage = &wrapper;
    EXPECT_STREQ(asMessage->GetClassName(), "TLuaMessageWrapper");
    EXPECT_TRUE(asMessage->IsA(TLuaMessageWrapper::ClassId()));
    EXPECT_TRUE(asMessage->IsA(TMessage::ClassId()));
    // The two class tests differ for a wrapper. IsA accepts its own class and the base, IsKindOf
    // accepts the base alone, so code that looks for a wrapper needs IsA or MessageCast.
    EXPECT_TRUE(asMessage->IsKindOf(TMessage::ClassId()));
    EXPECT_FALSE(asMessage->IsKindOf(TLuaMessageWrapper::ClassId()));
    EXPECT_EQ(MessageCast<TLuaMessageWrapper>(asMessage), &wrapper);
}

TEST_F(MessageLuaTest, LuaReadsTypeAndNameAndTheFinaliserDeletesTheMessage)
{
    int deleted = 0;
    auto* message = new CountedMessage(kSliderPageUp, "slider", &deleted);
    PushLuaMessage(L(), message);
    EXPECT_EQ(LuaToPointer(L(), -1), message);
    // Setting the global pops the value, which leaves msg as the one reference. Clearing it later
    // makes the object garbage.
    lua_setfield(L(), LUA_GLOBALSINDEX, "msg");
    ASSERT_EQ(m_script.DoLuaString("t, n, o = msg.type, msg.name, msg.other"), 0);
    EXPECT_EQ(Global("t"), "11");
    EXPECT_EQ(Global("n"), "slider");
    EXPECT_EQ(Global("o"), "nil");
    ASSERT_EQ(m_script.DoLuaString("msg = nil"), 0);
    Collect();
    EXPECT_EQ(deleted, 1);
}

TEST_F(MessageLuaTest, LuaToPointerAcceptsOnlyMessageObjects)
{
    // Four values that are no messages, read at -4 (the number) up to -1 (a userdata with a
    // metatable of its own).
    ASSERT_EQ(m_script.DoLuaString("return 5, {}, 'text', newproxy(true)", -1, 4), 0);
    for (int index = -4; index <= -1; ++index)
        EXPECT_EQ(LuaToPointer(L(), index), nullptr) << index;
    lua_pop(L(), 4);
    // A userdata of the right size but another metatable.
    *static_cast<TMessage**>(lua_newuserdata(L(), sizeof(TMessage*))) = nullptr;
    lua_newtable(L());
    lua_setmetatable(L(), -2);
    EXPECT_EQ(LuaToPointer(L(), -1), nullptr);
    lua_pop(L(), 1);
}

TEST_F(MessageLuaTest, WrapperKeepsTheMessageAfterLuaDropsItsReference)
{
    int deleted = 0;
    ASSERT_EQ(m_script.DoLuaString("function make(m) held = m end"), 0);
    PushLuaMessage(L(), new CountedMessage(kUserMessageBase + 4, "custom", &deleted));
    lua_setfield(L(), LUA_GLOBALSINDEX, "held");
    lua_getfield(L(), LUA_GLOBALSINDEX, "held");
    // The constructor has to take the object off the stack. One left there would keep the message
    // alive through the last Collect, and deleted would stay 0 instead of reaching 1.
    auto wrapper = std::make_unique<TLuaMessageWrapper>(L());
    ASSERT_EQ(m_script.DoLuaString("held = nil"), 0);
    Collect();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(wrapper->GetKind(), kUserMessageBase + 4);
    EXPECT_STREQ(wrapper->GetName().c_str(), "custom");

    // The wrapper hands the same Lua object back.
    wrapper->PushLuaObject(L());
    EXPECT_STREQ(LuaToPointer(L(), -1)->GetName().c_str(), "custom");
    lua_pop(L(), 1);

    // Lua let go of the object earlier, so the wrapper's own reference is the last one and
    // dropping it lets the collector delete the message.
    wrapper.reset();
    Collect();
    EXPECT_EQ(deleted, 1);
}

TEST_F(MessageLuaTest, WrapperOfSomethingElseStaysEmpty)
{
    lua_pushnumber(L(), 3);
    TLuaMessageWrapper wrapper(L());
    EXPECT_EQ(wrapper.GetKind(), kGeneric);
    EXPECT_TRUE(wrapper.GetName().IsEmpty());
}

TEST(MessageLua, PushingIntoAStateWithoutTheMetatableCreatesIt)
{
    // No LuaRegisterMessageMetatable here: the first push makes the
    // metatable, so the object reads back and frees its message.
    TScript script;
    lua_State* L = script.GetLuaState();
    int deleted = 0;
    auto* message = new CountedMessage(kQuitNow, "quit", &deleted);
    PushLuaMessage(L, message);
    EXPECT_EQ(LuaToPointer(L, -1), message);
    // The type is read before the reference is cleared, so t stays 5 after the message is gone.
    lua_setfield(L, LUA_GLOBALSINDEX, "msg");
    ASSERT_EQ(script.DoLuaString("t = msg.type; msg = nil"), 0);
    lua_getfield(L, LUA_GLOBALSINDEX, "t");
    EXPECT_EQ(lua_tonumber(L, -1), kQuitNow);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(deleted, 1);
}
