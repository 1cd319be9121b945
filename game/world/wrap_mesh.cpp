// The Lua face of the walk mesh: the methods of the class record "tMesh".
// Scripts cannot load files into a mesh; the owning scene, actor or physics
// call does that.
#include "game/framework/luabinding.h"
#include "game/world/mesh.h"

namespace TR50 {

void tMesh::RegisterMethods(LuaStack& stack)
{
    stack.DefMethod(&tMesh::SetPolyState, "SetPolyState");
    stack.DefMethod(&tMesh::PolyCollide, "PolyCollide");
    stack.DefMethod(&tMesh::LookupPolyLabelByIndex, "LookupPolyLabelByIndex");
    stack.DefMethod(&tMesh::LookupVertByLabel, "LookupVertByLabel");
    stack.DefMethod(&tMesh::VertExists, "VertExists");
    stack.DefMethod(&tMesh::FindVertLabel, "FindVertLabel");
    stack.DefMethod(&tMesh::BakeOffset, "BakeOffset");
    stack.DefMethod(&tMesh::BakeScale, "BakeScale");
}

}  // namespace TR50
