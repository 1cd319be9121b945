// The Lua natives of the string lookups (see stringlookup.h).
#include <memory>

#include "core/base/apphost.h"
#include "core/data/stringtable.h"
#include "game/framework/luaobject.h"
#include "game/framework/luastack.h"
#include "game/framework/stringlookup.h"

namespace TR50 {

namespace {

// How many parameters "grabformattedstring" fills.
constexpr int kFormatParameters = 5;

}  // namespace

int GrabString(LuaStack& stack)
{
    if (!stack.IsString(-1)) {
        stack.DumpStack("grabstring");
        return 0;
    }
    const str text = GetLocalizedText(stack.ToString(-1));
    if (text.IsEmpty() || text.c_str()[0] == '#') return 0;
    stack.PushString(text);
    return 1;
}

int GrabSpeechLine(LuaStack& stack)
{
    if (!stack.IsString(-1)) {
        stack.DumpStack("grabspeechline");
        return 0;
    }
    str text = GetLocalizedText(stack.ToString(-1));
    if (text == TStringTable::kFailureText) text = str();
    stack.PushString(str());
    stack.PushString(text);
    return 2;
}

int GrabFormattedString(LuaStack& stack)
{
    const str label = stack.ToString(-2);
    str args[kFormatParameters];
    if (stack.IsTable(-1)) {
        stack.PushValue(-1);
        qzLuaTable parameters(stack.GetState(), "grabformattedstring");
        const int count = parameters.GetLength();
        if (count > kFormatParameters) return 0;
        for (int i = 1; i <= count; ++i) args[i - 1] = parameters.GetStringAt(i);
    }
    TPlatformHost* platform = TPlatformHost::Get();
    const TStringTable* table = platform ? platform->GetStringTable() : nullptr;
    const str text = table ? table->Lookup(label, kFormatParameters, args) : str();
    stack.PushString(ExpandNewlines(text));
    return 1;
}

}  // namespace TR50
