// tScene: one room of the game or one mini-game area. A scene is reused:
// loading a room (LoadSceneSpec) first unloads the one before. Loading runs
// the shared script "quest/shared.lua" and the room's script in a fresh Lua
// state of the scene's own, reads the room's table "scene_spec" (atlases,
// background images, the walk mesh, the actors to spawn) and binds the
// scene's Lua table as the state's global "scene".
//
// Room scripts are outside input. Their states have the script host's own
// libraries (base, package, table, string, jit) and "math"; "io" and "os"
// are never opened. A room's top-level code runs exactly once per load; a
// failure is shown to the player ("script load" or "script execute") with
// the message of that one run. The "scene_spec" readers walk arrays up to
// kMaxSceneSpecEntries entries.
//
// The game keeps one main scene for the whole run and, while a mini-game is
// open, a sub-scene; the world (world.h) holds the slots. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "core/base/color.h"
#include "core/base/drawspec.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/data/stringtable.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"
#include "game/framework/gamescene.h"
#include "game/framework/luaobject.h"
#include "game/framework/luastack.h"
#include "game/world/actorenums.h"
#include "game/world/backgroundlayer.h"
#include "game/world/mesh.h"
#include "game/world/sayspec.h"

namespace TR50 {

class tGirl;
class TScript;
class TTextGraphic;
class TAnimatedTexture;
class tIconStrip;
struct tSceneDesc;

// Longest array of "scene_spec" ("atlas", "bg_image", "actorlist") a room
// may give; entries beyond it are ignored with a log line.
constexpr int kMaxSceneSpecEntries = 4096;

// The HUD's image sets, loaded into every room.
constexpr const char* kHelpPanelAtlas = "quest/b/b_hud/help_panel_pieces.xml";
constexpr const char* kInventoryPanelAtlas = "quest/b/b_hud/inv_panel_pieces.xml";

class tScene : public baseObj, public TGameScene {
public:
    // The default speech layout of a new room: the whole screen, white text
    // with a black outline in bubbles.
    static tSaySpec MakeSceneSaySpec();

    tScene();
    ~tScene() override;

    static baseObj* Create() { return new tScene(); }
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    // Loads the room of that name; true when its scripts ran and defined the
    // table "scene_spec". A false result leaves the room half loaded.
    bool LoadSceneSpec(const str& name);
    // Ends the current room: reports its end to the play metrics, deletes
    // the actors, the ground, the background and the Lua state.
    void UnloadScene();
    // "./x" and names without "/" live in the scene folder; others stand.
    str ResolveScenePath(const str& name) const;
    // True when the image was found in an atlas or as a texture.
    bool AddBackgroundImage(const str& name, int depth, int blend);
    // The actor made from the spawn table on top of the stack (which is
    // consumed), or null when the value is not a table. The table is read
    // protected: an error raised while it is read (an "__index" of the
    // script's) is reported as a script error and no actor is made.
    tGirl* SpawnActor(LuaStack& stack, const TVec2& position);
    // True on failure (an error flag).
    bool LoadAtlas(const str& name);
    bool LoadGround(const str& name);
    tGirl* FindActor(const str& name) const;
    // Gives the sprite the first atlas holding an image of that name, at
    // that frame; false when no atlas has it.
    bool SetSpriteFromAtlas(const TSpritePtr& sprite, const str& name);
    bool IsInAtlas(const str& name) const;
    // The first atlas (in load order) with an image of that name, with that
    // frame made its current one; null when none has it.
    std::shared_ptr<TAnimatedTexture> SelectAtlasFrame(const str& name, int* frame = nullptr) const;
    // Pops a name or an array of names (up to the first empty one) and hands
    // each to the actor's animation registry.
    void LoadActorAnims(tGirl* actor, LuaStack& stack);
    // Lua scene:Spawn(spawn table): the new actor's table, nil when the
    // argument is not a table (the error has been shown).
    int LuaSpawn(LuaStack& stack);

    // --- Queries ---
    const str& GetSceneName() const { return m_sceneName; }
    const str& GetSceneFolder() const { return m_sceneFolder; }
    const TStringTable& GetStrings() const { return m_strings; }
    TStringTable& GetStrings() { return m_strings; }
    TScript* GetScript() const { return m_script.get(); }
    LuaStack& GetScriptStack() { return m_scriptStack; }
    tMesh& GetGround() { return m_ground; }
    const std::vector<std::unique_ptr<tGirl>>& GetActors() const { return m_actors; }
    tGirl* GetFollowedActor() const { return m_followedActor; }
    void SetFollowedActor(tGirl* actor) { m_followedActor = actor; }
    const std::vector<tBackgroundLayer>& GetBackgroundLayers() const { return m_backgroundLayers; }
    const std::vector<std::shared_ptr<TAnimatedTexture>>& GetAtlases() const { return m_atlases; }
    const TRect& GetWorldBounds() const { return m_worldBounds; }
    const TSpritePtr& GetWorldRoot() const { return m_worldRoot; }
    const tSaySpec& GetDefaultSaySpec() const { return m_defaultSaySpec; }
    MODE GetMode() const { return m_mode; }
    void SetMode(MODE mode) { m_mode = mode; }
    bool IsActorListUnsorted() const { return m_actorsNeedSorting; }
    void MarkActorsForSorting() { m_actorsNeedSorting = true; }

    // --- The game window's view (TGameScene) ---
    void Update(float seconds) override;
    void Draw() override;
    void DrawOverHud() override;
    bool UpdateHover(const TPoint& point) override;
    void UpdateCursorMode() override;
    bool IsOpaque() override { return m_opaque; }
    bool IsReturnRequested() override { return m_returnRequested; }
    bool HasActorInMode2() override;
    bool IsAnyActorTalking() override;
    bool OnMouseDown(const TPoint& point) override;
    bool OnMouseUp(const TPoint& point) override;
    bool OnMouseButton(const TPoint& point, int button) override;
    bool OnKey(int code) override;
    void RestoreResources() override;
    // In the game's window script state (the game window's "scene"), the
    // scene notes the table (weakly, see m_windowTables) and clears its
    // "this" when it is deleted, so calls through it afterwards do nothing.
    void PushNewLuaObject(LuaStack& stack) override;

    // --- camera, drawing and input ---
    // Camera: world = screen + camera position. The position is clamped to
    // the world bounds less the screen (0 on an axis where the screen is
    // larger than the world); layers are culled when it changes.
    void SetCameraPosition(const TVec2& position);
    void SetCameraMargin(const TVec2& margin) { m_cameraMargin = margin; }
    const TVec2& GetCameraMargin() const { return m_cameraMargin; }
    // Keeps the followed actor a margin away from the screen edges.
    void FollowCamera();
    TVec2 ScreenToWorld(const TPoint& point) const;
    TVec2 WorldToScreen(const TVec2& point) const { return point - m_cameraPosition; }
    void SetWorldBounds(const TRect& bounds);
    void SetScreenSize(const TVec2& size) { m_screenSize = size; }
    void SetScreenPosition(const TVec2& position) { m_screenPosition = position; }
    void SetRoomScale(float y0, float y1, float scale0, float scale1);
    void SetRoomScaleX(float x0, float x1, float scale0, float scale1);
    float ComputeRoomScale(float y) const;
    float ComputeRoomScaleX(float x) const;
    // Fade: moves once per drawn frame (not while paused).
    void SetFadeColor(const TColor& color) { m_fadeColor = color; }
    void SetFadeTarget(const TColor& color) { m_fadeTarget = color; }
    void SetFadeSpeed(float speed) { m_fadeSpeed = speed; }
    void SetFadeOverHud(bool over) { m_fadeOverHud = over; }
    bool IsFadeDone() const;
    const TColor& GetFadeColor() const { return m_fadeColor; }
    void UpdateFade();
    void DrawFade();
    // Draw-environment slide (0: the small picture, 1: full screen).
    void SetDrawEnvSlidePos(float position) { m_slidePosition = position; }
    void SetDrawEnvSlideSpeed(float speed) { m_slideSpeed = speed; }
    void SetDrawEnvSlideLocation(const TVec2& location) { m_slideLocation = location; }
    bool IsDrawEnvSlideDone() const { return m_slideSpeed == 0.0f; }
    void UpdateDrawSpec();
    const TDrawSpec& GetSceneDrawSpec() const { return m_sceneDrawSpec; }

    // Drawing: the hover label, the say text, the masking texture.
    // Colours null: the default say colour and outline colour.
    void ShowHoverLabel(const str& text, const TVec2& position, const TColor* color, const TColor* outline);
    void MoveHoverLabel(const TVec2& position);
    TTextGraphic* GetHoverLabel() const { return m_hoverLabel.get(); }
    const TRect& GetHoverLabelBox() const { return m_hoverLabelBox; }
    const TVec2& GetHoverLabelPosition() const { return m_hoverLabelPosition; }
    void SetSayText(const str& text);
    void RemoveSayText();
    TTextGraphic* GetSayText() const { return m_sayText.get(); }
    bool HasNoSayText() const { return !m_sayText; }
    void CreateMaskingTexture(const TRect& rect);
    void RenderIntoMaskingTexture(tGirl* actor);
    bool TestMaskingTexture(int threshold);
    const TTexturePtr& GetMaskingTexture() const { return m_maskingTexture; }
    void SetTextBounds(const TRect& bounds) { m_textBounds = bounds; }
    void SetTextBoundsLTRB(int left, int top, int rightMargin, int bottomMargin);
    void SetTextBoundsXY(int x, int y) { SetTextBoundsLTRB(x, y, x, y); }
    const TRect& GetTextBounds() const { return m_textBounds; }
    // The developer state view's text from the room's "cheat_table".
    str BuildStateViewText();

    // Input (points in the scene's screen coordinates).
    bool ClickAt(const TPoint& point);
    bool ReleaseAt(const TPoint& point);
    bool OtherButtonAt(const TPoint& point, int button);
    bool RefreshHover() { return UpdateHover(TPoint(int(m_cursorPosition.x), int(m_cursorPosition.y))); }
    void UpdateCursor();
    void PointAt(const TPoint& point);
    void ClearHover();
    void SetHoverActor(tGirl* actor);
    void SortActors();
    tGirl* CheckWorldPoint(const TVec2& point);
    tGirl* HitTestScreen(const TPoint& point);
    TVec2 GetNamedPoint(const str& label);
    void SetOverrideCursor(const str& name) { m_overrideCursor = name; }
    void SetValidClickSound(const str& name) { m_validClickSound = name; }
    void SetInvalidClickSound(const str& name) { m_invalidClickSound = name; }
    void PlayValidClickSound();
    void PlayInvalidClickSound();
    void AbortBGConversation(bool aborted) { m_bgConversationAborted = aborted; }
    bool IsBGConversationAborted() const { return m_bgConversationAborted; }
    bool IsConversationMode() const { return m_conversationMode; }
    // The Lua forms: an actor table or object (mode on, that actor), a
    // boolean or a number (mode, no actor); other values change nothing.
    int LuaConversationMode(LuaStack& stack);
    void ZapZone(const str& name);
    const TVec2& GetClickedAtWorld() const { return m_clickedAtWorld; }
    const TVec2& GetClickedAtScreen() const { return m_clickedAtScreen; }
    const TVec2& GetCursorPos() const { return m_cursorPosition; }
    // The hover label's box style, shared by every scene (Lua globals
    // "SetToolTipFillColor", "SetToolTipEdgeColor", "SetToolTipMargins").
    struct tToolTipStyle {
        TColor fill{0.7f, 0.7f, 0.7f, 1.0f};
        TColor edge{0.0f, 0.0f, 0.0f, 1.0f};
        int marginX = 4;
        int marginY = 4;
    };
    static tToolTipStyle& ToolTipStyle();
    // A label's box as the hover label has it: the rectangle filled, with a
    // one-pixel edge inside it (also the strip's caption and item line).
    static void DrawLabelBox(const TRect& box, const TColor& fill, const TColor& edge);
    static void RegisterDrawingGlobals(LuaStack& stack);
    // Set when the inactive cursor was chosen, cleared with the active one.
    static bool IsInactiveCursorShown();
    // The actor among this scene's actors at that address (the light
    // objects scripts hand over), else null.
    tGirl* FindActorObject(const void* object) const;
    // Lua forms of the camera's followed actor and the hit test.
    int LuaSetCameraFollowActor(LuaStack& stack);
    int LuaCheckWorldPoint(LuaStack& stack);
    // The vector turned back by the actor's rotation (its hit tests).
    static TVec2 UnrotateForActor(const TVec2& vector, const tGirl* actor);
    // The developer views' text graphic goes with the scenes.
    static void ReleaseDeveloperText();
    // --- walking and clicks ---
    const std::vector<std::unique_ptr<tMesh>>& GetNamedZones() const { return m_namedZones; }
    // --- scene update, scene changes and sub-scenes ---
    // Requests carried out by the next Update, in the order game over,
    // popup, sub-scene, chain; a second ChainTo replaces the first.
    void ChainTo(const str& scene) { m_chainToTarget = scene; }
    // Lua ChainTo(name): a room whose script is not there is told as a
    // script error (with the calling script's file and line) and the
    // player stays where she is.
    int LuaChainTo(LuaStack& stack);
    // The catalogue's entry of that room, or null.
    static const tSceneDesc* FindCatalogueEntry(const str& name);
    // The room's script: <folder><name>.lua for a room of the catalogue,
    // else the name itself.
    static str RoomScriptPath(const str& name);
    void ChainToSubScene(const str& scene) { m_chainToSubSceneTarget = scene; }
    // Closes the sub-scene when there is one (whichever scene is asked),
    // else chains to the game state's return scene.
    void ReturnFromScene();
    bool SubSceneHappening() const;
    void GameOver() { m_gameOverRequested = true; }
    void DoPopup(const str& image, const str& title, const str& body);
    void SetOpaque(bool on) { m_opaque = on; }
    void QuitGame();
    // Nothing without the top game window.
    void QuitToLastMenu();
    void PauseGame();
    // Plays the story movie at once or queues it.
    void DisplayFlash(const str& movie);
    void SetMusicVolumeCurrent(float volume) { m_musicVolumeCurrent = volume; }
    void SetMusicVolumeTarget(float volume) { m_musicVolumeTarget = volume; }
    void SetMusicVolumeSpeed(float speed) { m_musicVolumeSpeed = speed; }
    float GetMusicVolumeCurrent() const { return m_musicVolumeCurrent; }
    bool IsMusicVolumeFadeDone() const { return m_musicVolumeCurrent == m_musicVolumeTarget; }
    // The last update step, in seconds and in 1/60-s frames.
    float GetElapsedTimeSec() const;
    float GetElapsedTimeJiff() const;
    // A sub-scene exists and this scene is not it.
    bool IsCoveredBySubScene() const;
    bool AnyActorTalking() { return IsAnyActorTalking(); }
    // After a device reset: background sprites and actor images again.
    void RebuildAfterReset();
    const str& GetChainToTarget() const { return m_chainToTarget; }
    bool IsGameOverRequested() const { return m_gameOverRequested; }
    tGirl* GetHoverActor() const { return m_hoverActor; }
    tGirl* GetConversationActor() const { return m_conversationActor; }
    bool IsBgConversationAborted() const { return m_bgConversationAborted; }
    void SetBgConversationAborted(bool on) { m_bgConversationAborted = on; }
    bool HasSayText() const { return m_sayText != nullptr; }
    const TSpritePtr& GetOverHudRoot() const { return m_overHudRoot; }
    const TSpritePtr& GetFixedScreenRoot() const { return m_fixedScreenRoot; }
    const TSpritePtr& GetFixedScreenUnderRoot() const { return m_fixedScreenUnderRoot; }
    const TVec2& GetCameraPosition() const { return m_cameraPosition; }
    const TVec2& GetScreenPosition() const { return m_screenPosition; }
    const TVec2& GetScreenSize() const { return m_screenSize; }
    // A new sub-scene starts with this scene's default say style.
    void CopyDefaultSaySpecTo(tScene& other) const;
    // --- the room's script interface (wrap_scene.cpp) ---
    // Stores the process-wide background voice alpha; nothing reads it yet.
    void AdjustBGVoxAlpha(float alpha);
    // Finds the bag's icon strip and changes nothing.
    void DoInvAdd(const str& item, int bag);
    // The icon strip window "<bag name>_strip" under the top game window;
    // null for an unknown bag or without one.
    tIconStrip* GetIconStrip(int bag) const;
    void SetSaySpec(const tSaySpec& spec) { m_defaultSaySpec = spec; }
    // Lua scene:ModifySaySpec(table): the table's fields change the default
    // say style; anything else changes nothing.
    int LuaModifySaySpec(LuaStack& stack);
    // The scene's strings once a room has filled them, else null (the
    // engine's table).
    const TStringTable* LookupTable() const;
    // The string lookups as methods, over LookupTable; missing arguments
    // read as nil.
    int LuaGrabSpeechLine(LuaStack& stack);
    int LuaGrabString(LuaStack& stack);
    int LuaGrabFormattedString(LuaStack& stack);

private:
    // Runs a script file once in the room's state; on failure shows the
    // error of that run ("script load" or "script execute"). A file that is
    // missing or unreadable fails quietly.
    bool RunRoomScript(const str& path);
    // Opens "math" and registers the room's globals.
    void RegisterRoomGlobals();
    void ReadSceneSpec();
    // Steps 13 to 17 of loading, run protected (lua_cpcall) since reading
    // the script's values may run its metamethods. False when the room has
    // no "scene_spec" table.
    bool ReadRoom();
    struct ReadRoomCall;
    struct SpawnCall;
    static int ReadRoomProtected(lua_State* L);
    // Reads the spawn table at index 1 of the actor's thread into the actor
    // and leaves its "command" on top, run protected on that thread.
    void ReadSpawnTable(SpawnCall& call);
    // Sets scene.<name> back to the registry reference's value (nil for
    // none) when it still holds the actor's table; raw.
    void UnpublishActor(tGirl* actor, const str& name, int previousRef);
    static int ReadSpawnTableProtected(lua_State* T);
    // Reports a script error that the room's own values raised while they
    // were read, and clears it from the stack.
    static void ReportRoomError(lua_State* L, int base, const str& what);
    void GrowWorldBounds(const TRect& rect);
    void ResetSlide();

protected:
    // The scene record in its fixed order; the update, camera, drawing and
    // input build on it.
    bool m_popupRequested = false;
    str m_popupImage;
    str m_popupTitle;
    str m_popupBody;
    std::unique_ptr<TTextGraphic> m_sayText;
    TDrawSpec m_sceneDrawSpec;
    float m_slidePosition = 1.0f;
    float m_slideSpeed = 1.0f / 30.0f;
    TVec2 m_slideSmallSize{80.0f, 60.0f};
    TVec2 m_slideCurrentSize{1024.0f, 768.0f};
    TVec2 m_slideFullSize{1024.0f, 768.0f};
    TVec2 m_slideCurrentScale{1.0f, 1.0f};
    TVec2 m_slideFullSizeCopy{1024.0f, 768.0f};
    TVec2 m_slideLocation{737.0f, 700.0f};
    TVec2 m_slideCurrentOrigin;
    TVec2 m_slideFullOrigin;
    TSpritePtr m_overHudRoot;
    TSpritePtr m_fixedScreenRoot;
    TSpritePtr m_fixedScreenUnderRoot;
    TSpritePtr m_worldRoot;
    str m_chainToTarget;
    str m_chainToSubSceneTarget;
    bool m_conversationMode = false;
    bool m_bgConversationAborted = false;
    tGirl* m_conversationActor = nullptr;
    bool m_gameOverRequested = false;
    str m_sceneFolder;
    str m_sceneName;
    TStringTable m_strings;
    // Clears the "this" of every table in m_windowTables and drops it.
    void ReleaseWindowTables();
    // A table of the game's window script state whose keys are the tables
    // PushNewLuaObject made there. Its keys are weak: a table no script
    // holds any more is collected, so the game window opening again and
    // again keeps one holder and only the tables still in use.
    std::unique_ptr<qzLuaTable> m_windowTables;
    bool m_actorsNeedSorting = true;
    tMesh m_ground;
    std::vector<std::unique_ptr<tGirl>> m_actors;
    // Click zones of the room, each named by its mesh's owner name (meshes
    // are objects with a Lua binding, so they are held by pointer).
    std::vector<std::unique_ptr<tMesh>> m_namedZones;
    std::vector<tBackgroundLayer> m_backgroundLayers;
    std::unique_ptr<TScript> m_script;
    LuaStack m_scriptStack;
    tGirl* m_followedActor = nullptr;
    TVec2 m_cameraMargin{140.0f, 140.0f};
    tGirl* m_hoverActor = nullptr;
    TRect m_worldBounds;
    TRect m_textBounds{10, 10, 1014, 758};
    TVec2 m_cameraPosition;
    TVec2 m_screenSize{1024.0f, 768.0f};
    TVec2 m_screenPosition;
    MODE m_mode = MODE_NONE;
    std::unique_ptr<TTextGraphic> m_hoverLabel;
    TVec2 m_hoverLabelPosition;
    TRect m_hoverLabelBox;
    float m_roomScaleY0 = 0.0f, m_roomScaleY1 = 768.0f, m_roomScaleYScale0 = 1.0f, m_roomScaleYScale1 = 1.0f;
    float m_roomScaleX0 = 0.0f, m_roomScaleX1 = 1024.0f, m_roomScaleXScale0 = 1.0f, m_roomScaleXScale1 = 1.0f;
    tSaySpec m_defaultSaySpec = MakeSceneSaySpec();
    TColor m_fadeColor{0.0f, 0.0f, 0.0f, 1.0f};
    TColor m_fadeTarget{0.0f, 0.0f, 0.0f, 0.0f};
    float m_fadeSpeed = 0.025f;
    bool m_fadeOverHud = false;
    std::vector<std::shared_ptr<TAnimatedTexture>> m_atlases;
    bool m_returnRequested = false;
    float m_musicVolumeCurrent = 1.0f;
    float m_musicVolumeTarget = 1.0f;
    float m_musicVolumeSpeed = 1.0f;
    TVec2 m_clickedAtWorld;
    TVec2 m_clickedAtScreen;
    TVec2 m_cursorPosition;
    str m_overrideCursor;
    TTexturePtr m_maskingTexture;
    TRect m_maskingRect;
    bool m_opaque = false;
    str m_validClickSound;
    str m_invalidClickSound;

    // --- camera, drawing and input ---
    void DrawHoverLabelBox();
    void DrawDeveloperViews();
    // Joins with the actors' own operations (a trivial body until they exist).
    bool HookActorHitTestWorld(tGirl* actor, const TVec2& point);
    bool HookActorHitTestScreen(tGirl* actor, const TPoint& point);
    void HookActorHandleClick(tGirl* actor, const TPoint& point);
    void HookActorOnRelease(tGirl* actor, const TPoint& point);
    void HookActorOnOtherButton(tGirl* actor, const TPoint& point);
    void HookActorSignal(tGirl* actor);
    void HookActorCallPointAtFn(tGirl* actor, bool pointing);
    void HookActorUpdateConversationHover(tGirl* actor, const TPoint& point);
    void HookActorPlaceSpeechBox(tGirl* actor);
    void HookActorUpdateSprites(tGirl* actor);
    void HookActorDrawParty(tGirl* actor);
    void HookActorDrawSpeech(tGirl* actor);
    void HookActorDrawOverlay(tGirl* actor);
    void HookResetOverlayLabels();
    void HookDrawPhysicsDebug();
    // Joins with the game state.
    void HookSetGameString(const str& name, const str& value);
    str HookInvUsage();
    void HookClearInvUsage();
    int HookGameInt(const str& name);
    bool HookHaveItem(const str& key);
    TVec2 m_pathViewPoint;
    TVec2 m_pathViewMeshPoint;
    // --- scene update, scene changes and sub-scenes ---
    void RunPopup();
    void LoadChainTarget(const str& target);
    void RemoveExpiredActor(size_t slot);
};

// The default click sounds of a room.
constexpr const char* kValidClickSound = "audio/sfx/clicksound_ground_valid.ogg";
constexpr const char* kInvalidClickSound = "audio/sfx/clicksound_ground_invalid.ogg";

// The value scene:AdjustBGVoxAlpha stored last (1.0 before any call).
float GetBGVoxAlpha();

}  // namespace TR50
