// Lua message userdata and table conversions: the input builds a table of
// arbitrary Lua values (nested tables, strings, numbers, booleans, message
// objects, other userdata, functions) that the engine's converters then
// read as tables, strings, numbers, colours and messages.
#include <cstdint>
#include <memory>

#include "core/script/luamessage.h"
#include "core/script/luawrappers.h"
#include "core/script/script.h"
#include "support/fuzzreader.h"

using namespace TR50;

namespace {

using Reader = TR50Test::FuzzReader;

const char* const kKeys[] = {"type", "name", "x", "color", "1", "", "__index", "text"};

// Pushes one value; depth bounds the nesting.
void PushValue(lua_State* L, Reader& in, int depth) {
    switch (in.Byte() % 10) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, in.Byte() & 1); break;
    case 2: lua_pushnumber(L, static_cast<int8_t>(in.Byte()) / 3.0); break;
    case 3: {
        size_t length = in.Byte() % 16;
        std::string text;
        while (length-- && !in.Empty()) text += static_cast<char>(in.Byte());
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 4: PushLuaMessage(L, new TMessage(in.Byte(), str("m"))); break;
    case 5: lua_newuserdata(L, in.Byte() % 8); break;
    case 6: lua_pushlightuserdata(L, nullptr); break;
    case 7: lua_pushcfunction(L, [](lua_State*) { return 0; }); break;
    default: {
        lua_newtable(L);
        int entries = depth < 4 ? in.Byte() % 6 : 0;
        for (int i = 0; i < entries && !in.Empty(); ++i) {
            if (in.Byte() & 1)
                lua_pushnumber(L, in.Byte() % 6);
            else
                lua_pushstring(L, kKeys[in.Byte() % 8]);
            PushValue(L, in, depth + 1);
            if (lua_isnil(L, -2)) {
                lua_pop(L, 2);
                continue;
            }
            lua_rawset(L, -3);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScript* script = new TScript();
    lua_State* L = script->GetLuaState();
    LuaRegisterMessageMetatable(L);
    TLuaStackRestore restore(L);
    Reader in{data, size};
    PushValue(L, in, 0);

    // The value as a message, and as a message object held by a wrapper.
    LuaToPointer(L, -1);
    LuaToStrState(L, -1);
    lua_pushvalue(L, -1);
    {
        TLuaMessageWrapper wrapper(L);
        (void)wrapper.GetKind();
        wrapper.PushLuaObject(L);
        lua_pop(L, 1);
    }
    // The value as a table, read with every getter (the script owns the
    // wrapper and deletes it below).
    TLuaTable* table = LuaArgToTable(L, -1);
    if (table) {
        TColor fallback;
        for (const char* key : kKeys) {
            table->GetString(key, str("d"));
            table->GetNumber(key, 1.5);
            table->GetColor(key, fallback);
            std::unique_ptr<TLuaTable> inner(table->GetTable(key));
            if (inner) inner->GetColorAt(1, fallback);
        }
        for (double index = 0; index < 6; ++index) {
            table->GetStringAt(index, str());
            table->GetNumberAt(index, 0);
            table->GetColorAt(index, fallback);
            std::unique_ptr<TLuaTable> inner(table->GetTableAt(index));
        }
    }
    script->ProcessDeletions();
    lua_settop(L, restore.GetTop());
    CollectGarbage(L);
    return 0;
}
