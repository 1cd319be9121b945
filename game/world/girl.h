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
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"
#include "core/window/textsprite.h"
#include "game/framework/luaobject.h"
#include "game/framework/livehandle.h"
#include "game/framework/luastack.h"
#include "game/world/actorenums.h"
#include "game/world/sayspec.h"

namespace TR50 {

class tScene;
class tMesh;
class tPathFinder;
class DAnimatedSprite;
class TLuaParticleSystem;
class TFxSprite;
class TParticleFunction;

// Spawning an actor (reading its spawn table, then starting its command)
// and StartProc run script code on a new coroutine from inside the native
// the script called, so scripts can recurse through the engine: a command
// that spawns the next actor whose command spawns the next, or a spawn
// table whose "__index" spawns another. Each level takes native stack, and
// Lua's own bound on nested C calls never counts it, since every level runs
// on a fresh coroutine. These natives count their nesting (process-wide:
// scripts run on the main thread only); a call beyond kMaxScriptReentry
// levels is refused with a script error that names the native, and the
// levels below it go on.
constexpr int kMaxScriptReentry = 100;

class tScriptReentry {
public:
    // Enters one level, or, at the bound, enters nothing and reports the
    // refusal through the calling stack.
    tScriptReentry(LuaStack& caller, const char* native);
    ~tScriptReentry();
    tScriptReentry(const tScriptReentry&) = delete;
    tScriptReentry& operator=(const tScriptReentry&) = delete;

    bool Entered() const { return m_entered; }
    // The levels entered now.
    static int Depth();

private:
    bool m_entered = false;
};

class tGirl : public baseObj {
public:
    tGirl();
    ~tGirl() override;

    // Actors are made by their scene only (scripts spawn them), so the class
    // record has no factory.
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);
    // The speech layout a new actor starts with: a box above its head,
    // white text in bubbles.
    static tSaySpec MakeActorSaySpec();
    const tSaySpec& GetSaySpec() const { return m_saySpec; }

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
    void JumpToXY(const TVec2& position);
    const TVec2& GetPosition() const { return m_position; }
    // A depth held between kDepthLowest and kDepthHighest (actorenums.h):
    // the ends beyond are the backmost and frontmost modes'.
    void SetDepthValue(int depth);
    int GetDepthValue() const { return m_depthValue; }
    // The point of the picture that stands on the position; the zone moves
    // with it at once (PlaceZone).
    void SetHotSpot(const TVec2& hotSpot);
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

    MODE GetMode() const { return m_mode; }
    int GetFlags() const { return m_flags; }

    // --- camera, drawing and input ---
    int GetPartyDepth() const { return m_partyDepth; }
    const str& GetPointAtCursor() const { return m_pointAtCursor; }
    bool IsHitTesting() const { return m_pixelHitTesting; }

    // --- animation, speech and images ---
    // Emotions: a lasting emotion survives ClearEmotion (which ending a line
    // calls); a quick one does not.
    void SetEmotion(const str& name);
    const str& GetEmotion() const { return m_emotion; }
    void ClearEmotion();
    void QuickEmotion() { m_emotionLasting = false; }
    void LastingEmotion() { m_emotionLasting = true; }
    bool IsEmotionLasting() const { return m_emotionLasting; }

    // Facing: the actor turns one step towards the desired facing per turn
    // delay of the scaled game clock (UpdateTurning, once a frame).
    void Face(int dir) { m_desiredFacing = static_cast<DIR>(dir); }
    void FaceNow(int dir);
    void FaceXY(const TVec2& point);
    void FaceActor(tGirl* other);
    void SetDesiredAngle(float heading) { m_heading = heading; }
    float GetHeading() const { return m_heading; }
    int GetDesiredFacing() const { return m_desiredFacing; }
    int GetCurFacing() const { return m_currentFacing; }
    int GetCurFacing4() const;
    void SetCurFacing(int dir);
    void SetTurnDelay(int ms) { m_turnDelay = ms; }
    int GetTurnDelay() const { return m_turnDelay; }
    void SetMotion(int motion);
    int GetMotion() const { return m_motion; }

    // Animation choice from talking, walking or standing, the emotion and
    // the facing; the first name that exists plays (mirrored when only the
    // mirror image exists and the actor may flip).
    void SetAppropriateAnim();
    // Restarts a finished talk animation (once a frame).
    void RefreshTalkAnimation();
    bool IsTalkAnimationRunning() const { return m_talkAnimationRunning; }
    // Plays the name from the current file, else from the file the registry
    // names for it; false when no file has it.
    bool PlayAnim(const str& name);
    // Plays the name from the current file, unflipped.
    bool PlayAnim_LL(const str& name);
    static bool HasAnim(DAnimatedSprite* sprite, const str& name);
    bool StartAnimation(DAnimatedSprite* sprite, const str& name);
    // Removes the file's entries from the registry.
    void DumpAnimFile(const str& file);
    void StopAnim();
    void SetFrameByIndex(int index);
    void SetFrameByName(const str& name);
    int GetFlipBits() const { return m_flipBits; }
    void SetFlipBits(int bits) { m_flipBits = bits; }

    // Speech: a line of the string table (Say) or a text (SayRaw) shown in a
    // bubble or box for frames/60 s of the actor clock (below 0: until
    // replaced; 0: no end).
    void Say(const str& id, int frames);
    void SayBG(const str& id, int frames);
    // Say (background voice or not).
    void SayLine(const str& id, int frames, bool background);
    void SayRaw(const str& text, int frames) { SayRawEx(text, frames, false); }
    void SayRawBG(const str& text, int frames) { SayRawEx(text, frames, true); }
    void SayRawEx(const str& text, int frames, bool background);
    void StopMouth();
    void StopTalking();
    void CreateBubbleSprite();
    void PlaceSpeechBox();
    void PlaceBubble();
    void DrawSpeech();
    void AttachSpeechSprites(const TSpritePtr& parent);
    TVec2 GetSpeechAnchor() const;
    void UpdateConversationHover(const TVec2& cursor);
    // Ends the line once its end time on the actor clock is reached.
    void UpdateSpeechTimer();
    void SetSaySpec(const tSaySpec& spec) { m_saySpec = spec; }
    tSaySpec& GetSaySpec() { return m_saySpec; }
    float GetTalkEndTime() const { return m_talkEndTime; }
    const TTextSpritePtr& GetSpeechTextSprite() const { return m_speechTextSprite; }
    const TSpritePtr& GetBubbleSprite() const { return m_bubbleSprite; }
    int GetBubbleSlot() const { return m_bubbleSlot; }
    const TVec2& GetTextPosition() const { return m_textPosition; }
    const TVec2& GetMouthPoint() const { return m_mouthPoint; }

    // Images.
    TVec2 GetScale() const;
    TColor GetColor() const;
    void LoadFrame(const str& name);
    bool HasGraphics() const;
    TVec2 GetImageSize() const;
    TVec2 GetImageOffset() const;
    void UpdateImageSprite();
    void UpdateSprites();
    void TextToImage(int marginX, int marginY);
    void AltTextToImage() { AltTextToImageEx(0, 0); }
    void AltTextToImageEx(int marginX, int marginY);
    const TSpritePtr& GetTextImageSprite() const { return m_textImageSprite; }
    const TTexturePtr& GetGreySource() const { return m_greySource; }
    // The polygon the text image is stretched over (top-left, top-right,
    // bottom-left, bottom-right).
    void SetPolygon(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d);
    void DrawPolygon(const TDrawSpec& spec);
    TLiveKey GetDrawOwnerKey() const { return m_drawOwnerLive.GetKey(); }
    // Party: a particle system following the actor.
    void LoadPartyDepth(const str& file, int depth);
    void LoadParty(const str& file) { LoadPartyDepth(file, 0); }
    void LoadPartyContainer(const str& file);
    void SetPartyOffset(const TVec2& offset) { m_partyOffset = offset; }
    const TVec2& GetPartyOffset() const { return m_partyOffset; }
    TVec2 GetPartyLocus() const;
    void DrawParty();
    bool IsPartyDone() const;
    void DumpParty();
    TLuaParticleSystem* GetPartySystem() const { return m_partySystem.get(); }
    float GetPartyStepAccumulator() const { return m_partyStepAccumulator; }
    const TSpritePtr& GetPartySprite() const { return m_partySprite; }
    // Halo: a dimmed copy of the current frame under the animated sprite.
    void GenerateHaloSprite();
    void DumpHaloSprite();
    const TSpritePtr& GetHaloSprite() const { return m_haloSprite; }
    // Plain fields.
    void SetTint(const TColor& tint) { m_tint = tint; }
    void SetAlpha(float alpha) { m_alpha = alpha; }
    float GetAlpha() const { return m_alpha; }
    // The scale setters scale the zone along (PlaceZone).
    void SetScaleXY(const TVec2& scale)
    {
        m_scale = scale;
        PlaceZone();
    }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsVisible() const { return m_visible; }
    void SetRotation(float radians) { m_rotation = radians; }
    void SetRotationPoint(const TVec2& point) { m_rotationPoint = point; }
    TVec2 GetRotationPoint() const { return m_rotationPoint; }
    void SetScale(float scale) { SetScaleXY(TVec2(scale, scale)); }
    void SetScaleX(float x) { SetScaleXY(TVec2(x, m_scale.y)); }
    void SetScaleY(float y) { SetScaleXY(TVec2(m_scale.x, y)); }
    float GetScaleX() const { return m_scale.x; }
    float GetScaleY() const { return m_scale.y; }
    void SetRadians(float radians) { m_rotation = radians; }
    float GetRadians() const { return m_rotation; }
    void SetDegrees(float degrees) { m_rotation = degrees * 0.017453292f; }
    float GetDegrees() const { return m_rotation * 57.29578f; }
    void SetHFlip(bool on) { m_flipBits = on ? (m_flipBits | 1) : (m_flipBits & ~1); }
    bool GetHFlip() const { return (m_flipBits & 1) != 0; }
    void SetVFlip(bool on) { m_flipBits = on ? (m_flipBits | 2) : (m_flipBits & ~2); }
    bool GetVFlip() const { return (m_flipBits & 2) != 0; }

    int LuaGetEmotion(LuaStack& stack);
    // Lua ModifySaySpec(table): changes the fields the table names.
    int LuaModifySaySpec(LuaStack& stack);
    TVec2 LuaGetPartyOffset() const { return m_partyOffset; }

    // Shared by the speech and image code: a sprite leaves its parent; a
    // one-pixel frame of the rectangle; the camera position, or (0, 0) for
    // screen-fixed actors.
    static void DetachSprite(const TSpritePtr& sprite);
    static void OutlineRect(const TRect& rect, const TColor& color);
    TVec2 CameraUnlessScreenFixed() const;

    // Joining points with the other actor and scene code: each has a plain
    // stand-in body in girlspeech.cpp until it is joined.
    TSpritePtr HookLayerRoot() const;
    TVec2 HookScreenPosition() const;
    TVec2 HookCameraPosition() const;
    float HookBGScale() const;
    bool HookIsConversationActor() const;
    bool HookConversationMode() const;
    void HookShowSceneSayText(const str& text);
    void HookRemoveSceneSayText();
    TRect HookTextBounds() const;
    TRect HookDefaultSayBox() const;
    bool HookZoneLookat(TVec2& out) const;
    bool HookTextBoxOverlay() const;
    void HookRegisterGameGlobals(lua_State* state) const;
    void HookSetFlags(int flags);
    void HookAdvanceActorClock(float seconds);

    // --- walking and clicks ---
    // 1.0 times the room scale at the actor's y (AFLAG_SCALE_BY_Y) and at
    // its x (AFLAG_SCALE_BY_X).
    float GetBGScale() const;
    // The position only; the walk is left alone. Points that are not finite
    // are refused here and by every walk below (one log line).
    void SetPosition(const TVec2& position);
    void SetPositionXY(float x, float y) { SetPosition(TVec2(x, y)); }
    // Stands at the ground's labelled vertex ((0, 0) for a label it lacks).
    void JumpToNamedPoint(const str& label);
    // Negative speeds give 0.
    void SetWalkSpeed(float speed) { m_walkSpeed = speed < 0.0f ? 0.0f : speed; }
    // The walk speed times GetBGScale.
    float GetWalkSpeed() const;
    bool AtTarget() const { return m_position == m_walkTarget; }
    // The ground triangle's label; empty off the ground.
    str GetPolyName() const;
    // Lua WalkTo(target): an actor table, a table without an actor (stops)
    // or a ground label.
    int LuaWalkTo(LuaStack& stack);
    void WalkToXY(const TVec2& target);
    void StopWalking() { WalkToXY(m_position); }
    // A plan from the path finder, on the scene's ground: the next waypoint
    // and the route's later ones; false (nothing changed) without a scene.
    bool FindPath();
    // Plans again when the ground's generation or the ignore-ground flag
    // differs from the plan's (once a walk is under way).
    void ReplanIfGroundChanged();
    // A slide along the border brought her no nearer the waypoint.
    void SlideStalled();
    // The per-frame walk: the velocity, facing and motion of this frame,
    // then moving on the ground and the arrival handlers.
    void WalkStep(float dt);
    void CheckArrival();
    // Mouse input from the scene (screen points).
    void HandleClick(const TPoint& screenPoint);
    void OnRelease(const TPoint& screenPoint);
    void OnOtherButton(const TPoint& screenPoint);
    bool HitTest(const TVec2& point, bool screen) const;
    bool HitTestScreen(const TPoint& point) const { return HitTest(TVec2(float(point.x), float(point.y)), true); }
    bool HitTestWorld(const TVec2& point) const { return HitTest(point, false); }
    // Whether the actor's picture has a pixel at the point (in the frame
    // HitTest reads it in) whose alpha reaches the hit threshold; an actor
    // with no picture counts as drawn everywhere.
    bool IsDrawnAt(const TVec2& point) const;
    // The zone's "walkto" point (plus the position unless AFLAG_FIXED_HALO);
    // false without a zone or label.
    bool GetZoneLabelPoint(TVec2& out) const;
    // The zone's vertex of that label as stored; false without a zone.
    bool GetZoneLabel(const str& label, TVec2& out) const;
    TVec2 GetZoneWalkToPoint() const;
    // The zone while it is active, else null.
    tMesh* GetActiveZone() const
    {
        PlaceZone();
        return m_zoneActive ? m_zone.get() : nullptr;
    }
    void SetZoneActive(bool active) { m_zoneActive = active; }
    void DumpZone();
    void CreateZoneFromFrame();
    // Puts the zone's origin on the top-left of the actor's picture (the
    // position less the hot spot); on the position itself with
    // AFLAG_HALO_NO_OFFSET, on the room's origin with AFLAG_FIXED_HALO; and
    // scales it with the actor (unless AFLAG_HALO_NO_SCALE). Runs whenever
    // the zone, the hot spot, the actor's scale or those flags change, so
    // every hit test and zone point answers alike before and after a draw;
    // a draw runs it too, for the room's scale by y or x.
    // The zone's offset and scale from the actor's hot spot, flags and
    // scale as they are now; every use of the zone places it first, so a
    // change of any of them (the room's scale at a new y included) holds
    // at once.
    void PlaceZone() const;
    // The animated frame's rectangle in the room as it is drawn now.
    TRect GetFrameRectInRoom();
    void PlaceFrameInPicture(TDrawSpec& spec) const;
    void SetHitTesting(bool on) { m_pixelHitTesting = on; }
    void SetPolygonFromZone();
    bool WasClicked() const { return m_clicked; }
    const TVec2& GetWalkTarget() const { return m_walkTarget; }
    const TVec2& GetWaypoint() const { return m_waypoint; }
    // Her query object: the path finder's buffers and her last route.
    tPathFinder& PathFinder() const { return *m_pathFinder; }
    const TVec2& GetVelocity() const { return m_velocity; }
    const str& GetTargetName() const { return m_targetName; }
    int GetGroundPolygon() const { return m_groundPolygon; }
    // Joins with the other actor topics: the room scale, facing, motion,
    // the scene's point test, camera and click sounds.
    float GetRoomScaleYHook(float y) const;
    float GetRoomScaleXHook(float x) const;
    int FacingOfVectorHook(const TVec2& v) const;
    float HeadingOfVectorHook(const TVec2& v) const;
    void SetMotionHook(int motion);
    TVec2 ScreenToWorldHook(const TPoint& screenPoint) const;
    tGirl* ActorAtScreenPointHook(const TPoint& screenPoint) const;
    TVec2 UnrotateHook(const TVec2& v) const;
    void PlayValidClickSoundHook();
    void PlayInvalidClickSoundHook();

    // --- thread, update, flags, depth and expiry ---
    // Resumes the thread with the n values on top of the thread stack. Only
    // a suspended coroutine, or one not started yet, is resumed; one that
    // failed, finished or is running is left alone. A run-time error is
    // reported under "ResumeHelper" and expires the actor; otherwise the
    // values it yielded become the wait conditions.
    void ResumeHelper(int n);
    // Resumes a suspended thread with the code (none when 0).
    void Resume(int code);
    // The first wait condition that holds now, or 0.
    int CheckResume();
    // A thread waiting for ON_SIGNAL resumes in the next update.
    void Signal();
    // Calls the table's "point_at_fn" (actor table, on) under lua_pcall on
    // the scene's main state; an error is shown as "point_at_fn".
    void CallPointAtFn(bool on);
    // The per-frame update (seconds).
    void Update(float dt);
    // Lua actor:StartProc(..., function): a new thread running the last
    // argument with the actor table; nothing when that is not a function. The replaced thread, when it is the one running now,
    // stays alive until the outermost resume returns and is never resumed
    // again. Its nesting is bounded (tScriptReentry).
    int StartProc(LuaStack& stack);
    void Expire();
    // Also removes scene.<name> at once.
    void ExpireNow();
    // Setting FOLLOWCLICKS anew also asks the game window to update the
    // active scene's hover once (the developer switches' mode request).
    void SetMode(int mode);
    // Zero masks are reported as script errors and change nothing.
    void AddFlag(int mask);
    void ClearFlag(int mask);
    bool TestFlag(int mask);
    void SetDepthMode(int mode);
    int GetDepthMode() const { return m_depthMode; }
    // The depth by y (DEPTH_BY_Y) or by the floor triangle (DEPTH_BY_POLY)
    // from where the actor stands now; other modes keep theirs.
    void RefreshDepth();
    // The scene root holding the actor's sprites (null without a scene).
    TSpritePtr GetLayerRoot() const;
    TVec2 GetScreenPosition() const;
    // Takes ownership; a different mesh replaces (deletes) the current zone.
    void SetZone(tMesh* zone);
    // The zone's scale is (s, s) from now on, in place of the drawing scale,
    // until the next call; a scale not above 0 (or not finite) gives it back
    // to the drawing scale.
    void ApplyZoneScale(float scale);
    // Places the zone again (PlaceZone: the room's scale may have changed);
    // in cheat mode with the actor overlay switched on, also draws the
    // zone's overlay.
    virtual void DrawOverlay();
    // The scale the actor is drawn with (joined with the image code).
    TVec2 GetDrawingScale() const;
    int GetWaitMask() const { return m_waitMask; }
    float GetActorClock() const { return m_actorClock; }
    const str& GetOtherActorName() const { return m_otherActorName; }
    void SetClickedFlag(bool on) { m_clicked = on; }
    void SetNewPolygonFlag(bool on) { m_newPolygon = on; }
    // Whether the thread can never run again (failed or finished).
    bool IsThreadDone() const;
    // Steps joined with the walking, animation, speech and image code.
    void EndSpeechIfDue();
    void UpdateWalkStep(float dt);
    void UpdateAnimation();
    void UpdateTurning();
    void UpdateMotionAndArrival(float dt);
    void UpdateParty(float dt);
    bool IsPartyFinished() const;
    void ReleaseSpeechSprites();
    void DumpPartyEffects();
    void RefreshImages();
    // A bare actor (no table, no scene): the class record's factory.
    static baseObj* Create() { return new tGirl(); }
    // --- the actor's script interface (wrap_actors.cpp) ---
    // Lua actor:Spawn(spawn table): an actor of this actor's scene made at
    // this actor's position; its table, nil when the argument is not a
    // table or this actor has no scene.
    int LuaSpawn(LuaStack& stack);
    void SetPointAtCursor(const str& name)
    {
        if (m_pointAtCursor != name) m_pointAtCursor = name;
    }

protected:
    // The actor record in its fixed order; the behaviour that reads most of
    // it (waits, walking, facing, speech, effects) builds on this class.
    int32_t m_expireState = 0;
    bool m_clicked = false;
    bool m_newPolygon = false;
    // Signal() came while the thread waits for RESUME.ON_SIGNAL.
    bool m_signalled = false;
    int32_t m_waitMask = 0;
    float m_wakeTime = 0.0f;
    float m_actorClock = 0.0f;
    float m_talkEndTime = 0.0f;
    MODE m_mode = MODE_NONE;
    TVec2 m_position;
    TVec2 m_velocity;
    TVec2 m_waypoint;
    std::unique_ptr<tPathFinder> m_pathFinder;
    TVec2 m_walkTarget;
    bool m_edgeWalk = false;
    // What the current waypoint was planned on: the ground's generation
    // and the ignore-ground flag; a walk plans again once either differs.
    // m_noRoute: the last plan found no route from where the actor stands
    // on the ground, so she stands until the ground or the flag changes.
    uint64_t m_planGeneration = 0;
    bool m_planIgnoreGround = false;
    bool m_noRoute = false;
    // A slide along the border that brought her no nearer the waypoint
    // after a fresh plan: she stands as after no route.
    bool m_stalledOnce = false;
    // The shortest route's waypoints after m_waypoint, goal first (the next
    // one last), walked in turn without asking again. Empty after a plan by
    // the triangle search, which asks again at each waypoint and triangle.
    std::vector<TVec2> m_ahead;
    bool m_planByTriangles = false;
    // Where the plan or the last step left her: found elsewhere at the next
    // step (moved by a script or a push), she plans again from there.
    TVec2 m_walkedTo;
    str m_targetName;
    str m_otherActorName;
    uint32_t m_nextTurnTime = 0;
    DIR m_desiredFacing = DIR_S;
    DIR m_currentFacing = DIR_S;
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
    // Any depth, the extremes of the backmost and frontmost modes included.
    void PlaceAtDepth(int32_t depth);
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
    DEPTH m_depthMode = DEPTH_FIXED;
    std::unique_ptr<tMesh> m_zone;
    // ApplyZoneScale's scale; 0 while the zone follows the drawing scale.
    float m_zoneScale = 0.0f;
    bool m_zoneActive = true;
    str m_pointAtCursor;
    int32_t m_flags = 0;
    tSaySpec m_saySpec = MakeActorSaySpec();
    MOTION m_motion = MOTION_SPECIAL;
    float m_walkSpeed = 1.0f;
    TSpritePtr m_partySprite;
    std::unique_ptr<TLuaParticleSystem> m_partySystem;
    float m_partyStepAccumulator = 0.0f;
    std::shared_ptr<TFxSprite> m_partyContainer;
    int32_t m_partyDepth = 0;
    TVec2 m_partyOffset;
    bool m_talkAnimationRunning = false;
    int32_t m_turnDelay = 100;

    // --- animation, speech and images ---
    // What the party's "dLocus" and "dScale" answer.
    TVec2 m_publishedLocus;
    TVec2 m_publishedScale{1.0f, 1.0f};
    std::shared_ptr<TParticleFunction> m_partyLocusFunction;
    std::shared_ptr<TParticleFunction> m_partyScaleFunction;
    // The sprites that draw on the actor's behalf may outlive it in the
    // scene's tree; they ask this handle first.
    TLiveHandle m_drawOwnerLive;
    void PublishPartyLocus();
    void MakeAnimatedSprite();
    void ReleaseAnimatedSprite();
    void ReleaseImageSprite();
    // --- walking and clicks ---
    // Sets the walk target (target name, edge walk cleared) and asks for a
    // waypoint; false for a point that is not finite.
    bool StartWalk(const TVec2& target, const str& targetName);
    // The arrival handlers of the actor the walk went to.
    void RunArrival(tGirl* target);
    // Calls the function under the nargs arguments on top of the room's main
    // stack under lua_pcall; an error or a yield is shown with the title.
    // With wantResult, result gets the value it returned (false: none).
    bool CallHandler(LuaStack& stack, int nargs, const char* title, bool wantResult, int* result);
    // hit's handler of that field with (this table, hit table); 0 without a
    // handler or a result.
    int CallClickHandler(tGirl* hit, const char* field);
    friend struct tGirlWalkProbe;
    // --- thread, update, flags, depth and expiry ---
    // The coroutine being resumed right now (null between resumes), and
    // registry references keeping the threads that StartProc replaced while
    // they ran alive until the outermost resume returns (nested StartProc
    // calls replace one running thread after another, and a thread that
    // resumed another is referenced from nowhere else).
    lua_State* m_runningThread = nullptr;
    std::vector<int> m_retiredThreadRefs;
    // Lets go of the retired threads' references (in L, the scene's state).
    void ReleaseRetiredThreads(lua_State* L);
    void ReportZeroMask(const char* title);
};

}  // namespace TR50
