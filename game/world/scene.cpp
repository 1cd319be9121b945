// The scene object: its members, the room's path rule, atlases, background
// images and actor lookups. Loading and unloading a room are in
// sceneload.cpp, the Lua face in wrap_scene.cpp.
#include "game/world/scene.h"

#include "core/render/animatedtexture.h"
#include "core/script/script.h"
#include "core/window/markuptext.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gameshell.h"
#include "game/world/girl.h"
#include "game/world/worldadapters.h"

namespace TR50 {

LuaClassRecord& tScene::StaticClassRecord()
{
    // A function-local static is built on the first call, so the registrar below can use it during
    // static initialization whatever the order of the source files.
    static LuaClassRecord record{"tScene", &tScene::Create, &tScene::RegisterMethods, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_sceneRegistrar(tScene::StaticClassRecord(), &baseObj::StaticClassRecord());

// Four zeros stand for "no rectangle yet". An empty rectangle elsewhere, such as 5, 5, 5, 5, does
// not count as one.
bool IsZeroRect(const TRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

tSaySpec tScene::MakeSceneSaySpec()
{
    // Fields not set here, the two bubble slots among them, keep the defaults of tSaySpec.
    tSaySpec spec;
    spec.box = TRect(0, 0, 1024, 768);
    spec.textFlags = 5;
    spec.font = "fonts/arial.mvec";
    spec.lineHeight = 20;
    spec.color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    spec.fixed = false;
    spec.bubbleMode = 1;  // BUBBLE_SHOW
    spec.outlineColor = TColor(0.0f, 0.0f, 0.0f, 1.0f);
    spec.outlineSize = 2;
    return spec;
}

tScene::tScene() : m_validClickSound(kValidClickSound), m_invalidClickSound(kInvalidClickSound)
{
    SetClassRecord(&StaticClassRecord());
}

tScene::~tScene()
{
    // The script tables lose their "this" before the room is taken down, so that a call through
    // one of them cannot reach a scene already half destroyed.
    ReleaseWindowTables();
    UnloadScene();
    ReleaseDeveloperText();
}

str tScene::ResolveScenePath(const str& name) const
{
    // The folder is joined without a separator, so it has to end in "/". "./a/b.png" becomes the
    // folder plus "a/b.png", while "a/b.png" stays as it is.
    if (name.Mid(0, 2) == str("./")) return m_sceneFolder + name.Mid(2);
    if (name.FindChar('/') < 0) return m_sceneFolder + name;
    return name;
}

void tScene::GrowWorldBounds(const TRect& rect)
{
    if (IsZeroRect(rect)) return;
    // The first real rectangle replaces the zero one. A union with it would stretch the bounds to
    // the origin: a first picture at 100, 100 would give bounds starting at 0, 0.
    m_worldBounds = IsZeroRect(m_worldBounds) ? rect : TRect::Union(m_worldBounds, rect);
}

void tScene::ResetSlide()
{
    // These values repeat the member initialisers in scene.h, so change both together. The speed
    // is not 0, so IsDrawEnvSlideDone answers false right after a reset.
    m_slidePosition = 1.0f;
    m_slideSpeed = 1.0f / 30.0f;
    m_slideSmallSize = TVec2(80.0f, 60.0f);
    m_slideFullSize = TVec2(1024.0f, 768.0f);
    m_slideCurrentSize = m_slideFullSize;
    m_slideCurrentScale = TVec2(1.0f, 1.0f);
    m_slideFullSizeCopy = m_slideFullSize;
    m_slideLocation = TVec2(737.0f, 700.0f);
    m_slideCurrentOrigin = TVec2(0.0f, 0.0f);
    m_slideFullOrigin = TVec2(0.0f, 0.0f);
}

bool tScene::AddBackgroundImage(const str& name, int depth, int blend)
{
    // The two symbolic depths are compared before clamping, which is meant for ordinary depths
    // only.
    if (depth == DEPTH_BACKMOST) depth = kLayerBackmostPicture;
    else if (depth == DEPTH_FRONTMOST) depth = kLayerFrontmostPicture;
    else depth = ClampDepth(depth);
    int frame = -1;
    // Atlases are searched with the name as given; only the fallback to a separate picture
    // resolves it against the scene folder.
    if (std::shared_ptr<TAnimatedTexture> atlas = SelectAtlasFrame(name, &frame)) {
        GrowWorldBounds(atlas->GetFrameBounds(frame));
        auto sprite = std::static_pointer_cast<DAnimatedSprite>(DAnimatedSprite::Create(depth));
        sprite->SetTexture(atlas);
        sprite->SetFrame(frame);
        sprite->GetDrawSpec() = TDrawSpec(TVec2(0.0f, 0.0f), 1.0f, 1.0f, 0);
        // The blend mode is set after the whole draw spec is replaced, or the replacement would
        // discard it.
        sprite->GetDrawSpec().blendMode = blend;
        if (m_worldRoot) m_worldRoot->AddChild(sprite);
        return true;
    }
    tBackgroundLayer layer;
    // A failed load is accepted as long as the layer has a texture; only a layer without one is
    // given up.
    if (!layer.Load(ResolveScenePath(name), depth, blend) && !layer.texture) return false;
    GrowWorldBounds(layer.GetRect());
    layer.AttachTo(m_worldRoot);
    layer.Cull();
    // The layer is moved into the list, so its bounds, parent and culling are dealt with first.
    m_backgroundLayers.push_back(std::move(layer));
    return true;
}

bool tScene::LoadAtlas(const str& name)
{
    std::shared_ptr<TAnimatedTexture> atlas = LoadAtlasImageSet(ResolveScenePath(name));
    if (!atlas) return true;
    // Null sets are not stored, so the loops over m_atlases need no null check. The result is true
    // on failure, the opposite sense to LoadGround.
    m_atlases.push_back(std::move(atlas));
    return false;
}

bool tScene::LoadGround(const str& name) { return m_ground.Load(ResolveScenePath(name + ".dcombo")) != 0; }

tGirl* tScene::FindActor(const str& name) const
{
    // Empty slots are skipped, and of two actors with the same name the earlier one is found. The
    // scene keeps ownership of the result.
    for (const auto& actor : m_actors)
        if (actor && actor->GetName() == name) return actor.get();
    return nullptr;
}

std::shared_ptr<TAnimatedTexture> tScene::SelectAtlasFrame(const str& name, int* frame) const
{
    for (const auto& atlas : m_atlases) {
        int index = FindImageInSet(atlas, name);
        if (index < 0) continue;
        // Although the method is const, it changes the current frame of an atlas that others may
        // share; IsInAtlas asks the same question without that effect.
        atlas->SetCurrentFrame(index);
        if (frame) *frame = index;
        return atlas;
    }
    return nullptr;
}

bool tScene::SetSpriteFromAtlas(const TSpritePtr& sprite, const str& name)
{
    int frame = -1;
    std::shared_ptr<TAnimatedTexture> atlas = SelectAtlasFrame(name, &frame);
    if (!atlas) return false;
    // A null sprite is allowed: the result still tells whether the image exists.
    if (sprite) {
        sprite->SetTexture(atlas);
        if (sprite->IsKindOf(&DAnimatedSprite::ClassId)) static_cast<DAnimatedSprite*>(sprite.get())->SetFrame(frame);
    }
    return true;
}

bool tScene::IsInAtlas(const str& name) const
{
    for (const auto& atlas : m_atlases)
        if (FindImageInSet(atlas, name) >= 0) return true;
    return false;
}

void tScene::LoadActorAnims(tGirl* actor, LuaStack& stack)
{
    if (stack.Type(-1) == LUA_TSTRING) {
        if (actor) actor->LoadAnimFile(stack.ToString(-1));
    } else if (stack.IsTable(-1)) {
        for (int i = 1; i <= kMaxSceneSpecEntries; ++i) {
            // The raw read runs no "__index" of the script's. The array {"a", "", "b"} loads only
            // "a", since the first empty name ends the walk.
            lua_rawgeti(stack.GetState(), -1, i);
            str name = stack.ToString(-1);
            stack.Pop(1);
            if (name.IsEmpty()) break;
            if (actor) actor->LoadAnimFile(name);
        }
    }
    // The value is popped on every path, also for a null actor or a value of another type, so the
    // caller's stack stays balanced.
    stack.Pop(1);
}

// --- The game window's view. The scene's update, drawing and input come
// with the actors' behaviour; until then a scene shows and does nothing. ---


bool tScene::HasActorInMode2()
{
    for (const auto& actor : m_actors)
        if (actor && actor->GetMode() == MODE_FOLLOWCLICKS) return true;
    return false;
}

bool tScene::IsAnyActorTalking()
{
    for (const auto& actor : m_actors)
        if (actor && (actor->GetFlags() & AFLAG_TALKING)) return true;
    return false;
}

void tScene::PushNewLuaObject(LuaStack& stack)
{
    stack.PushNewObject("tScene", static_cast<baseObj*>(this));
    lua_State* game = GetGameLuaState();
    // Only tables made in the game's window state are noted; in another state the new object is
    // simply left on the stack.
    if (!game || stack.GetState() != game) return;
    // One holder per scene: the holder of a closed or earlier game state
    // goes first.
    if (m_windowTables && (m_windowTables->GetStack().GetState() != game || !m_windowTables->IsStateOpen()))
        ReleaseWindowTables();
    if (!m_windowTables) {
        // The first table is the holder and the second its metatable, whose "__mode" of "k" makes
        // the keys weak.
        stack.NewTable();
        stack.NewTable();
        stack.PushString("k");
        stack.RawSetField(-2, "__mode");
        stack.SetMetatable(-2);
        m_windowTables = std::make_unique<qzLuaTable>(game, str("tScene tables"));
    }
    m_windowTables->Push(stack);
    // The holder lies above the new object, so -2 copies the object as the key. After the raw set
    // and the pop, the object is on top again for the caller.
    stack.PushValue(-2);
    stack.PushBoolean(true);
    lua_rawset(stack.GetState(), -3);
    stack.Pop(1);
}

void tScene::ReleaseWindowTables()
{
    if (!m_windowTables) return;
    // A holder of a state that is no longer the game's (closed, or replaced
    // by the next engine run) is dropped without touching Lua.
    LuaStack& stack = m_windowTables->GetStack();
    if (stack.GetState() != GetGameLuaState() || !m_windowTables->IsStateOpen()) {
        m_windowTables->Detach();
        m_windowTables.reset();
        return;
    }
    lua_State* L = stack.GetState();
    m_windowTables->PushSelf();
    if (stack.IsTable(-1)) {
        stack.PushNil();
        while (stack.Next(-2)) {
            // Popping the value leaves the key, which is the scene's own table. It must stay on
            // the stack, since Next needs it to find the following entry.
            stack.Pop(1);
            if (stack.IsTable(-1)) {
                stack.PushString("this");
                stack.PushNil();
                // The raw set runs no "__newindex", and it changes the key's table rather than the
                // holder being walked, so the iteration stays valid.
                lua_rawset(L, -3);
            }
        }
    }
    stack.Pop(1);
    m_windowTables.reset();
}

}  // namespace TR50
