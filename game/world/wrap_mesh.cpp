// The Lua face of the walk mesh: the methods of the class record "tMesh".
// Scripts cannot load files into a mesh; the owning scene, actor or physics
// call does that.
#include "game/framework/luabinding.h"
#include "game/world/mesh.h"

namespace TR50 {

void tMesh::RegisterMethods(LuaStack& stack)
{
    // Turns the triangles of that label on (true) or off (false): a walk mesh's floor loses or regains them.
    stack.DefMethod(&tMesh::SetPolyState, "SetPolyState");
    // The index of the first turned-on triangle that holds the point (room coordinates); -1 when none does.
    stack.DefMethod(&tMesh::PolyCollide, "PolyCollide");
    // The label of the triangle of that index (empty when it has none or there is no such triangle).
    stack.DefMethod(&tMesh::LookupPolyLabelByIndex, "LookupPolyLabelByIndex");
    // The point of the vertex of that label ((0, 0) when the mesh has none).
    stack.DefMethod(&tMesh::LookupVertByLabel, "LookupVertByLabel");
    // True when the mesh has a vertex of that label.
    stack.DefMethod(&tMesh::VertExists, "VertExists");
    // The first vertex label, in label order, that starts with the text (empty when none does).
    stack.DefMethod(&tMesh::FindVertLabel, "FindVertLabel");
    // Moves every vertex of the mesh by the offset, for good.
    stack.DefMethod(&tMesh::BakeOffset, "BakeOffset");
    // Multiplies every vertex of the mesh by the factors across and down, for good.
    stack.DefMethod(&tMesh::BakeScale, "BakeScale");
}

}  // namespace TR50
