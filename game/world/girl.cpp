// The actor record, its table and thread, and what a spawn gives it.
#include "game/world/girl.h"

#include "core/anim/luaparticlesystem.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/fxsprite.h"
#include "game/framework/sceneimagering.h"
#include "game/world/mesh.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"

namespace TR50 {

LuaClassRecord& tGirl::StaticClassRecord()
{
    static LuaClassRecord record{"tGirl", &tGirl::Create, &tGirl::RegisterMethods, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_girlRegistrar(tGirl::StaticClassRecord(), &baseObj::StaticClassRecord());

}  // namespace

tSaySpec tGirl::MakeActorSaySpec()
{
    tSaySpec spec;
    spec.box = TRect(-200, -200, 200, -40);
    spec.textFlags = 5;
    spec.font = "fonts/arial.mvec";
    spec.lineHeight = 20;
    spec.color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    spec.bubbleMode = 1;  // BUBBLE_SHOW
    return spec;
}

tGirl::tGirl() : m_pathFinder(std::make_unique<tPathFinder>()) { SetClassRecord(&StaticClassRecord()); }

tGirl::~tGirl()
{
    m_zone.reset();
    for (TSpritePtr sprite : {m_imageSprite, std::static_pointer_cast<TSprite>(m_animatedSprite)})
        if (sprite && sprite->GetParent()) sprite->GetParent()->RemoveChild(sprite);
    m_imageSprite.reset();
    m_animatedSprite.reset();
    m_animFile = str();
    ReleaseLuaTable();
    // The thread belongs to the scene's Lua state, which outlives the actor.
    if (m_threadStack.IsValid())
        ReleaseRetiredThreads(m_threadStack.GetState());
    m_threadStack.Clear();
    ReleaseSpeechSprites();
    DumpPartyEffects();
}

tGirl* tGirl::CreateWithTable(LuaStack& stack)
{
    auto* actor = new tGirl();
    actor->BindToLua(stack);
    return actor;
}

lua_State* tGirl::CreateThread(LuaStack& stack)
{
    qzLuaTable* table = GetLuaTable();
    if (!table) return nullptr;
    lua_State* thread = stack.NewThread();
    table->Push(stack);
    stack.PushValue(-2);
    // The engine's own field, set raw: the actor is already in its scene,
    // and a class "__newindex" of the script's must not leave it without
    // its thread.
    stack.RawSetField(-2, "thread");
    stack.Pop(2);
    m_threadStack.Attach(thread, false);
    return thread;
}

str tGirl::GetName() const
{
    if (qzLuaTable* table = GetLuaTable()) return table->GetString("name");
    return m_name;
}

void tGirl::SetDepthValue(int depth) { PlaceAtDepth(ClampDepth(depth)); }

void tGirl::PlaceAtDepth(int32_t depth)
{
    if (depth != m_depthValue && m_scene) m_scene->MarkActorsForSorting();
    m_depthValue = depth;
    if (m_imageSprite && m_imageSprite->GetLayer() != depth) m_imageSprite->SetLayer(depth);
    if (m_animatedSprite && m_animatedSprite->GetLayer() != depth) m_animatedSprite->SetLayer(depth);
}

void tGirl::StartCommand()
{
    qzLuaTable* table = GetLuaTable();
    if (!m_threadStack.IsValid() || !table) return;
    table->Push(m_threadStack);
    ResumeHelper(1);
}

}  // namespace TR50
