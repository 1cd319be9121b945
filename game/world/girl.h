// tGirl: a scripted actor of a scene (the heroine, the other characters,
// clickable props). Each actor has a Lua table of class "tGirl" in its
// scene's Lua state ("this" points back to it) and a coroutine of its own,
// its thread, kept alive by the table's field "thread". The scene owns its
// actors and deletes them when its room unloads.
//
// What exists so far: the record with its initial values, the table and
// the thread, the name, the position, the depth, the image (from the
// scene's atlases or a texture), the animation registry, the zone and the
// hot spot, and starting the spawn table's "command" on the thread. Main
// thread only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/base/color.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"
#include "core/window/textsprite.h"
#include "game/framework/luaobject.h"
#include "game/framework/luastack.h"

namespace TR50 {

class tScene;
class tMesh;
class DAnimatedSprite;
class TLuaParticleSystem;
class TFxSprite;

class tGirl : public baseObj {
public:
    tGirl();
    ~tGirl() override;

    // Actors are made by their scene only (scripts spawn them), so the class
    // record has no factory.
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    // A new actor with its table made on the stack's Lua state and bound to
    // it; the stack is unchanged.
    static tGirl* CreateWithTable(LuaStack& stack);
    // A new coroutine on the state of the given stack, stored in the actor
    // table's field "thread" (replacing the previous one); the thread stack
    // is attached to it without owning it. Null without a table.
    lua_State* CreateThread(LuaStack& stack);
    LuaStack& GetThreadStack() { return m_threadStack; }

    // The table's field "name" when the actor has a table, else the name
    // field.
    str GetName() const;
    void SetName(const str& name) { m_name = name; }
    void SetScene(tScene* scene) { m_scene = scene; }
    tScene* GetScene() const { return m_scene; }

    // Places the foot point.
    void JumpToXY(const TVec2& position) { m_position = position; }
    const TVec2& GetPosition() const { return m_position; }
    void SetDepthValue(int depth);
    int GetDepthValue() const { return m_depthValue; }
    void SetHotSpot(const TVec2& hotSpot) { m_hotSpot = hotSpot; }
    const TVec2& GetHotSpot() const { return m_hotSpot; }

    // Registers an animation file under its own name (no extension or
    // folder is stripped); a name already registered is kept once.
    void LoadAnimFile(const str& file);
    const std::vector<std::pair<str, str>>& GetAnimRegistry() const { return m_animRegistry; }
    // Makes the animated sprite (once) and remembers the file it plays.
    void SetAnimFile(const str& file);
    const str& GetAnimFile() const { return m_animFile; }
    const std::shared_ptr<DAnimatedSprite>& GetAnimatedSprite() const { return m_animatedSprite; }

    // The image: an atlas frame of the scene, else a texture of that name
    // through the scene's path rule. The empty name, or one that is found
    // nowhere, leaves the actor without an image sprite.
    void LoadImage(const str& name);
    const TSpritePtr& GetImageSprite() const { return m_imageSprite; }

    // The hit zone: the walk-mesh file of that name (".dcombo" appended)
    // through the scene's path rule; a file that does not load leaves no
    // zone.
    void LoadZone(const str& name);
    tMesh* GetZone() const { return m_zone.get(); }

    // Runs the function on top of the thread stack with the actor table as
    // its one argument. A run-time error is reported as a script error of
    // "ResumeHelper" and marks the actor for removal.
    void StartCommand();
    int GetExpireState() const { return m_expireState; }

    int GetMode() const { return m_mode; }
    int GetFlags() const { return m_flags; }

private:
    int32_t m_expireState = 0;
    bool m_clicked = false;
    bool m_newPolygon = false;
    int32_t m_waitMask = 0;
    float m_wakeTime = 0.0f;
    float m_actorClock = 0.0f;
    float m_talkEndTime = 0.0f;
    int32_t m_mode = 0;  // MODE NONE
    TVec2 m_position;
    TVec2 m_velocity;
    TVec2 m_waypoint;
    TVec2 m_walkTarget;
    bool m_edgeWalk = false;
    str m_targetName;
    str m_otherActorName;
    uint32_t m_nextTurnTime = 0;
    int32_t m_desiredFacing = 5;  // DIR S
    int32_t m_currentFacing = 5;
    bool m_textImageMade = false;
    TVec2 m_textImageMargins;
    str m_emotion;
    bool m_emotionLasting = false;
    float m_heading = 1.5707964f;
    tScene* m_scene = nullptr;
    TVec2 m_hotSpot;
    TVec2 m_scale{1.0f, 1.0f};
    float m_alpha = 1.0f;
    TColor m_tint{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t m_depthValue = 600;
    bool m_visible = true;
    bool m_pixelHitTesting = false;
    TSpritePtr m_imageSprite;
    TTexturePtr m_greySource;
    int32_t m_flipBits = 0;
    float m_rotation = 0.0f;
    TVec2 m_rotationPoint;
    TVec2 m_polygon[4];
    std::vector<std::pair<str, str>> m_animRegistry;
    TSpritePtr m_haloSprite;
    std::shared_ptr<DAnimatedSprite> m_animatedSprite;
    str m_animFile;
    LuaStack m_threadStack;
    int32_t m_bubbleSlot = 0;
    TSpritePtr m_bubbleSprite;
    TTextSpritePtr m_speechTextSprite;
    TTexturePtr m_textImageTexture;
    TSpritePtr m_textImageSprite;
    TVec2 m_mouthPoint;
    TVec2 m_textPosition;
    str m_name;
    int32_t m_groundPolygon = -1;
    int32_t m_depthMode = -4;  // DEPTH_FIXED
    std::unique_ptr<tMesh> m_zone;
    bool m_zoneActive = true;
    str m_pointAtCursor;
    int32_t m_flags = 0;
    // The actor's say specification joins with the speech layout.
    int32_t m_motion = 2;  // MOTION SPECIAL
    float m_walkSpeed = 1.0f;
    TSpritePtr m_partySprite;
    std::unique_ptr<TLuaParticleSystem> m_partySystem;
    float m_partyStepAccumulator = 0.0f;
    std::shared_ptr<TFxSprite> m_partyContainer;
    int32_t m_partyDepth = 0;
    TVec2 m_partyOffset;
    bool m_talkAnimationRunning = false;
    int32_t m_turnDelay = 100;
};

}  // namespace TR50
