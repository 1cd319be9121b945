// The game's view of the localised string table: every text passes through
// ExpandNewlines, so a table entry can hold "\n" (backslash, n) for a line
// break. Also the three Lua natives scripts fetch their texts with; they
// take the label from the top of the stack, so they work as plain functions
// and as methods of any object (the scene binds them as its methods).
#pragma once

#include "core/base/str.h"

namespace TR50 {

class LuaStack;
class TStringTable;

// Each backslash followed by "n" becomes a line feed, left to right.
str ExpandNewlines(const str& text);
// The label's text in the given table, expanded; empty without a table.
str GetExpandedText(const TStringTable* table, const str& label);
// The same in the platform's string table.
str GetLocalizedText(const str& label);
// The label's expanded text; the fallback when that is empty and the
// fallback is not.
str LookupStringOrDefault(const str& label, const str& fallback);

// "grabstring"(label): the expanded text; nothing when it is empty or
// begins with "#" (a missing label).
int GrabString(LuaStack& stack);
// "grabspeechline"(label): "" and the expanded text ("#####", the text of a
// missing label, becomes "").
int GrabSpeechLine(LuaStack& stack);
// "grabformattedstring"(label, { p1 .. p5 }): the text with "%1%" .. "%5%"
// replaced by the table's entries as given (never read as labels);
// nothing when the table has more than five entries.
int GrabFormattedString(LuaStack& stack);
// The same three over a given table (a scene's strings); null stands for
// the engine's table.
int GrabStringFrom(LuaStack& stack, const TStringTable* table);
int GrabSpeechLineFrom(LuaStack& stack, const TStringTable* table);
int GrabFormattedStringFrom(LuaStack& stack, const TStringTable* table);

}  // namespace TR50
