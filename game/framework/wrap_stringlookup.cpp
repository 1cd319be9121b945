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

// The given table, or the engine's.
const TStringTable* TableOrEngine(const TStringTable* table)
{
    // A null table selects the engine's own, and the result is still null while there is no
    // platform host, so callers must accept a null table.
    if (table) return table;
    TPlatformHost* platform = TPlatformHost::Get();
    return platform ? platform->GetStringTable() : nullptr;
}

}  // namespace

int GrabString(LuaStack& stack) { return GrabStringFrom(stack, nullptr); }
int GrabSpeechLine(LuaStack& stack) { return GrabSpeechLineFrom(stack, nullptr); }
int GrabFormattedString(LuaStack& stack) { return GrabFormattedStringFrom(stack, nullptr); }

// Takes the label from the top of the stack. Returning 0 hands the script no value at all, which
// is how a non-string argument, an empty text and a text starting with '#' all end.
int GrabStringFrom(LuaStack& stack, const TStringTable* table)
{
    if (!stack.IsString(-1)) {
        stack.DumpStack("grabstring");
        return 0;
    }
    const str text = GetExpandedText(TableOrEngine(table), stack.ToString(-1));
    if (text.IsEmpty() || text.c_str()[0] == '#') return 0;
    stack.PushString(text);
    return 1;
}

// Answers two values for a string argument, an empty string and then the text. A failed lookup
// turns into an empty text here instead of dropping the results.
int GrabSpeechLineFrom(LuaStack& stack, const TStringTable* table)
{
    if (!stack.IsString(-1)) {
        stack.DumpStack("grabspeechline");
        return 0;
    }
    str text = GetExpandedText(TableOrEngine(table), stack.ToString(-1));
    if (text == TStringTable::kFailureText) text = str();
    stack.PushString(str());
    stack.PushString(text);
    return 2;
}

// Expects the label just below the top and the parameter table on top; without a table the
// parameters stay empty.
int GrabFormattedStringFrom(LuaStack& stack, const TStringTable* table)
{
    const str label = stack.ToString(-2);
    str args[kFormatParameters];
    if (stack.IsTable(-1)) {
        stack.PushValue(-1);
        qzLuaTable parameters(stack.GetState(), "grabformattedstring");
        const int count = parameters.GetLength();
        // A longer list is refused before the loop could write past args. Lua counts from 1, so
        // entry 1 goes to args[0] and entry 5 to args[4].
        if (count > kFormatParameters) return 0;
        for (int i = 1; i <= count; ++i) args[i - 1] = parameters.GetStringAt(i);
    }
    table = TableOrEngine(table);
    const str text = table ? table->Lookup(label, kFormatParameters, args) : str();
    stack.PushString(ExpandNewlines(text));
    return 1;
}

}  // namespace TR50
