// The Lua face of the inventory: the methods of the class record
// "tInventory", and the two caption colour globals of the icon strip, which
// come with the class.
#include <memory>

#include "game/framework/luabinding.h"
#include "game/world/iconstrip.h"
#include "game/world/inventory.h"

namespace TR50 {

int tInventory::AddInventory(LuaStack& stack)
{
    bool notify = true;
    int description = stack.GetTop();
    if (description >= 2 && stack.IsBoolean(description)) {
        notify = stack.ToBoolean(description);
        --description;
    }
    if (description < 2 || !stack.IsTable(description)) return 0;
    stack.PushValue(description);
    auto table = std::make_unique<qzLuaTable>(stack.GetState(), "invdesc");
    tInventoryItem item;
    item.text = InventoryLookupText(table->GetString("text"));
    item.anim = table->GetString("anim");
    item.barAnim = table->GetString("bar_anim");
    item.cursor = table->GetString("cursor");
    item.cantUse = table->GetString("cantuse");
    item.overtext = table->GetString("overtext");
    item.overtextColor = table->GetColor("overtext_color");
    item.overtextOutlineColor = table->GetColor("overtext_outline_color");
    item.overtextOutlineSize = table->GetInt("overtext_outline_size");
    item.cursorHot = table->GetVec2("cursor_hot", TVec2(0.0f, 0.0f));
    const str key = table->GetString("key");
    table.reset();
    AddItem(key, item, notify);
    return 0;
}

void tInventory::RegisterMethods(LuaStack& stack)
{
    // Takes the item of that key out of the bag (and out of the hand when it is the one held).
    stack.DefMethod(&tInventory::RemoveInventory, "RemoveInventory");
    // Makes the item's icon glow: 1 drawn larger, 2 larger still, 0 as usual.
    stack.DefMethod(&tInventory::FlashInventory, "FlashInventory");
    // The key of the item at that place in the bag's key order (below 0 the first; past the end the empty string).
    stack.DefMethod(&tInventory::GetInventoryKey, "GetInventoryKey");
    // True when the bag holds an item of that key.
    stack.DefMethod(&tInventory::CheckInventory, "CheckInventory");
    // The item's place in the bag's key order, from 0; -1 when the bag does not hold it.
    stack.DefMethod(&tInventory::GetInventoryIndex, "GetInventoryIndex");
    // (item [, notify]) -> nothing: puts the item the table describes (`key`, `text`, `anim`, `bar_anim`, `cursor`,
    // `cursor_hot`, `cantuse`, `overtext` and its colours) into the bag, replacing one of the same key; a new key
    // is passed to the main room's DoInvAdd unless the last argument is `false`
    stack.DefMethod(&tInventory::AddInventory, "AddInventory");
    // Shows (true) or hides (false) the item's icon; a hidden item cannot be used.
    stack.DefMethod(&tInventory::ShowInventory, "ShowInventory");
    // The same as ShowInventory (kept for old scripts): sets the item's icon shown or hidden.
    stack.DefMethod(&tInventory::ShowInventory, "IsVisible");
    // The screen centre of the item's icon in the bag's strip ((512, 768) when the bag does not hold it).
    stack.DefMethod(&tInventory::GetInventoryLocation, "GetInventoryLocation");
    // The hot spot of the pointer shown while the item is held ((0, 0) when the bag does not hold it).
    stack.DefMethod(&tInventory::GetInventoryCursorHot, "GetInventoryCursorHot");
    // The text drawn over the item's icon.
    stack.DefMethod(&tInventory::SetInventoryOvertext, "SetInventoryOvertext");
    // The colour and width of the outline of the text over the item's icon.
    stack.DefMethod(&tInventory::SetInventoryOvertextOutline, "SetInventoryOvertextOutline");
    // The colour of the text over the item's icon.
    stack.DefMethod(&tInventory::SetInventoryOvertextColor, "SetInventoryOvertextColor");
    // The text flags of the text over the item's icon.
    stack.DefMethod(&tInventory::SetInventoryOvertextFlags, "SetInventoryOvertextFlags");
    // The fill colour of the caption box over every strip icon (until set, that of the room's hover label).
    stack.RegisterFunction(&SetCaptionColorIn, "SetCaptionColorIn");
    // The edge colour of the caption box over every strip icon (until set, that of the room's hover label).
    stack.RegisterFunction(&SetCaptionColorEdge, "SetCaptionColorEdge");
}

}  // namespace TR50
