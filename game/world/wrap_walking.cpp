// The actor's Lua methods for walking, positions, clicks and its zone.
#include "game/framework/luabinding.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"

namespace TR50 {

// Binds the actor's methods for zones, walking, position and clicks to the names that scripts call
// them by. It reads and changes no actor: each call only pairs a member function with a name on
// the given stack.
void tGirl::RegisterWalkingMethods(LuaStack& stack)
{
    // The script name differs from the C++ one: rooms call GetZone, so the string must stay even
    // if GetActiveZone is renamed.
    stack.DefMethod(&tGirl::GetActiveZone, "GetZone");
    stack.DefMethod(&tGirl::DumpZone, "DumpZone");
    stack.DefMethod(&tGirl::SetZoneActive, "SetZoneActive");
    stack.DefMethod(&tGirl::CreateZoneFromFrame, "CreateZoneFromFrame");
    stack.DefMethod(&tGirl::GetZoneWalkToPoint, "GetZoneWalkToPoint");
    stack.DefMethod(&tGirl::SetHitTesting, "SetHitTesting");
    stack.DefMethod(&tGirl::SetPolygonFromZone, "SetPolygonFromZone");
    stack.DefMethod(&tGirl::SetWalkSpeed, "SetWalkSpeed");
    stack.DefMethod(&tGirl::GetWalkSpeed, "GetWalkSpeed");
    stack.DefMethod(&tGirl::AtTarget, "AtTarget");
    // Scripts see this without the Lua prefix, like the scene's Spawn and ChainTo.
    stack.DefMethod(&tGirl::LuaWalkTo, "WalkTo");
    stack.DefMethod(&tGirl::WalkToXY, "WalkToXY");
    stack.DefMethod(&tGirl::StopWalking, "StopWalking");
    stack.DefMethod(&tGirl::SetPositionXY, "SetPositionXY");
    stack.DefMethod(&tGirl::SetPosition, "SetPosition");
    stack.DefMethod(&tGirl::GetPosition, "GetPosition");
    stack.DefMethod(&tGirl::JumpToXY, "JumpToXY");
    stack.DefMethod(&tGirl::JumpToNamedPoint, "JumpToNamedPoint");
    stack.DefMethod(&tGirl::GetPolyName, "GetPolyName");
    stack.DefMethod(&tGirl::WasClicked, "WasClicked");
    // The compiler checks the member pointer but not the string, so a misspelt name builds
    // cleanly.
    stack.DefMethod(&tGirl::GetBGScale, "GetBGScale");
}

}  // namespace TR50
