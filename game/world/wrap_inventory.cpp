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
    stack.DefMethod(&tInventory::RemoveInventory, "RemoveInventory");
    stack.DefMethod(&tInventory::FlashInventory, "FlashInventory");
    stack.DefMethod(&tInventory::GetInventoryKey, "GetInventoryKey");
    stack.DefMethod(&tInventory::CheckInventory, "CheckInventory");
    stack.DefMethod(&tInventory::GetInventoryIndex, "GetInventoryIndex");
    stack.DefMethod(&tInventory::AddInventory, "AddInventory");
    stack.DefMethod(&tInventory::ShowInventory, "ShowInventory");
    stack.DefMethod(&tInventory::ShowInventory, "IsVisible");
    stack.DefMethod(&tInventory::GetInventoryLocation, "GetInventoryLocation");
    stack.DefMethod(&tInventory::GetInventoryCursorHot, "GetInventoryCursorHot");
    stack.DefMethod(&tInventory::SetInventoryOvertext, "SetInventoryOvertext");
    stack.DefMethod(&tInventory::SetInventoryOvertextOutline, "SetInventoryOvertextOutline");
    stack.DefMethod(&tInventory::SetInventoryOvertextColor, "SetInventoryOvertextColor");
    stack.DefMethod(&tInventory::SetInventoryOvertextFlags, "SetInventoryOvertextFlags");
    stack.RegisterFunction(&SetCaptionColorIn, "SetCaptionColorIn");
    stack.RegisterFunction(&SetCaptionColorEdge, "SetCaptionColorEdge");
}

}  // namespace TR50
