// The actor's animation: emotions, facing and turning, the choice of the
// animation name from what the actor does, and the registry of the files
// that hold each animation.
#include <lua.hpp>

#include <cmath>

#include "core/base/log.h"
#include "core/render/animatedtexture.h"
#include "core/script/script.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameenums.h"
#include "game/framework/profilemanager.h"
#include "game/world/facing.h"
#include "game/world/actorenums.h"
#include "game/world/animscriptnames.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/worldadapters.h"

namespace TR50 {

namespace {

// Null when the sprite's holder has no script; callers must test the result before touching the
// Lua stack.
lua_State* SpriteScriptState(DAnimatedSprite* sprite)
{
    TScript* script = sprite->GetHolder().script;
    return script ? script->GetLuaState() : nullptr;
}

}  // namespace

// --- Emotions ---

void tGirl::SetEmotion(const str& name)
{
    // Stores the name without choosing an animation again: the emotion shows the next time
    // SetAppropriateAnim runs.
    if (!(name == m_emotion)) m_emotion = name;
}

// A lasting emotion survives this call. As with SetEmotion, the animation that is playing is left
// alone.
void tGirl::ClearEmotion()
{
    if (!m_emotion.IsEmpty() && !m_emotionLasting) m_emotion = str();
}

// --- Facing ---

void tGirl::FaceNow(int dir)
{
    // The wish is set before the facing, so UpdateTurning finds both equal afterwards and does not
    // turn the actor back.
    m_desiredFacing = static_cast<DIR>(dir);
    SetCurFacing(dir);
}

// Sets the wish alone; UpdateTurning then turns the actor step by step. The exact heading is kept
// beside the rounded facing because SetAppropriateAnim needs it to choose between neighbouring
// directions.
void tGirl::FaceXY(const TVec2& point)
{
    const TVec2 v = point - GetSpeechAnchor();
    m_desiredFacing = static_cast<DIR>(VectorToFacing(v));
    m_heading = VectorToHeading(v);
}

void tGirl::FaceActor(tGirl* other)
{
    if (!other) return;
    TVec2 target = other->GetSpeechAnchor();
    TVec2 lookat;
    // The look-at point is an offset from the other actor's speech anchor, so it is added to the
    // anchor and does not replace it.
    if (other->HookZoneLookat(lookat)) target = target + lookat;
    const TVec2 v = target - GetSpeechAnchor();
    m_desiredFacing = static_cast<DIR>(VectorToFacing(v));
    m_heading = VectorToHeading(v);
}

int tGirl::GetCurFacing4() const { return DirToFourWay(m_currentFacing); }

void tGirl::SetCurFacing(int dir)
{
    // An unchanged facing must stop here: going on would choose the animation again and start it
    // afresh.
    if (dir == m_currentFacing) return;
    m_currentFacing = static_cast<DIR>(dir);
    SetAppropriateAnim();
}

void tGirl::SetMotion(int motion)
{
    if (motion == m_motion) return;
    m_motion = static_cast<MOTION>(motion);
    SetAppropriateAnim();
}

void tGirl::UpdateTurning()
{
    if (m_desiredFacing == m_currentFacing) return;
    const uint32_t now = uint32_t(GetScaledGameClock()->GetTime());
    if (now < m_nextTurnTime) return;
    // No facing yet (or one outside the eight a script forced with FaceNow):
    // turn at once.
    if (m_currentFacing < DIR_N || m_currentFacing > DIR_NW || m_turnDelay == 0) {
        SetCurFacing(m_desiredFacing);
        return;
    }
    // The next step may come one turn delay from now, measured on the scaled game clock.
    m_nextTurnTime = now + uint32_t(m_turnDelay);
    // Scripts may ask for any number as a facing: the difference is taken
    // in 64 bits so a far-out request cannot overflow.
    int64_t diff = int64_t(m_desiredFacing) - int64_t(m_currentFacing);
    // Takes the shorter way round the eight directions. From DIR_NW to DIR_N the difference is -7,
    // which becomes 1, so the step goes up past DIR_NW and wraps to DIR_N below. A half turn of
    // exactly 4 or -4 keeps its sign.
    if (diff > 4) diff -= 8;
    if (diff < -4) diff += 8;
    int next = int(m_currentFacing) + (diff > 0 ? 1 : -1);
    if (next > DIR_NW) next = DIR_N;
    if (next < DIR_N) next = DIR_NW;
    SetCurFacing(next);
}

// --- Choosing the animation ---

void tGirl::SetAppropriateAnim()
{
    if (!m_animatedSprite) return;
    // A special animation keeps playing untouched. The talk mark is cleared so that
    // RefreshTalkAnimation does not replace it.
    if (m_flags & AFLAG_SPECIAL_ANIM) {
        m_talkAnimationRunning = false;
        return;
    }
    const int facing = m_currentFacing;
    const str dir = DirName((m_flags & AFLAG_FLIP_Y_ANIM) ? MirrorDirVertical(facing) : facing);
    // A name longer than one letter is a diagonal and gets a four-way fallback; a one-letter name
    // is its own fallback.
    const str dir4 = dir.Length() > 1 ? str(DirName(DirToFourWay(facing))) : dir;
    const int mirrored = MirrorDirHorizontal(facing);
    // A facing that mirrors onto itself gains nothing from a flip, so the mirrored names are
    // skipped.
    const bool mirror = (m_flags & AFLAG_X_FLIPPABLE) && mirrored != facing;
    const str mdir = DirName(mirrored);
    const str mdir4 = mdir.Length() > 1 ? str(DirName(MirrorDirHorizontal(HeadingToFacing4(m_heading)))) : mdir;

    str base;
    // In conversation mode a talking actor falls through to the walking or standing animation.
    if ((m_flags & AFLAG_TALKING) && !HookConversationMode()) {
        base = "DoTalk";
        m_talkAnimationRunning = true;
    } else {
        m_talkAnimationRunning = false;
        if (m_flags & AFLAG_WALKING) base = "DoWalk";
        else if (m_motion == MOTION_STAND) base = "DoStand";
        else if (m_motion == MOTION_WALK) base = "DoWalk";
    }
    if (base.IsEmpty()) return;

    // The chain with one suffix: direction, mirrored direction, four-way,
    // mirrored four-way, plain.
    auto tryChain = [&](const str& suffix) {
        if (PlayAnim(base + dir + suffix)) return true;
        if (mirror && PlayAnim(base + mdir + suffix)) {
            // Must come after PlayAnim, which ends in PlayAnim_LL and clears the flip bits; set
            // earlier, the flip would be lost.
            m_flipBits = 1;
            return true;
        }
        if (PlayAnim(base + dir4 + suffix)) return true;
        if (mirror && PlayAnim(base + mdir4 + suffix)) {
            m_flipBits = 1;
            return true;
        }
        return PlayAnim(base + suffix);
    };
    // The whole chain runs with the emotion before it runs without. For the emotion "sad" on a
    // standing actor, even the plain "DoStand_sad" is preferred to a directed "DoStand".
    if (!m_emotion.IsEmpty() && tryChain(str("_") + m_emotion)) return;
    if (tryChain(str())) return;
    // Last resort for a straight direction: the diagonal on the side the exact heading leans to.
    // The sine gives that side even where angles wrap: a heading 0.2 past the compass angle gives
    // about 0.199, so the turn is +45 degrees. A heading exactly on it also turns by +45.
    if (dir.Length() == 1) {
        const float c = CompassAngle(facing);
        const float turn = std::sin(m_heading - c) >= 0.0f ? 3.14159265f / 4.0f : -3.14159265f / 4.0f;
        PlayAnim(base + DirName(HeadingToFacing8(c + turn)));
    }
}

// Starts the talk again once its animation has run out. The choice is made anew, so a changed
// emotion or facing is picked up here.
void tGirl::RefreshTalkAnimation()
{
    if (m_talkAnimationRunning && m_animatedSprite && !m_animatedSprite->IsPlaying(0)) SetAppropriateAnim();
}

bool tGirl::PlayAnim(const str& name)
{
    // The registry is searched when no file is current or the current sprite lacks the name.
    // Switching files replaces m_animatedSprite, so a pointer to the old one must not be kept
    // across this call.
    if (m_animFile.IsEmpty() || !HasAnim(m_animatedSprite.get(), name)) {
        for (const auto& entry : m_animRegistry) {
            if (entry.first == name) {
                SetAnimFile(entry.second);
                break;
            }
        }
    }
    return PlayAnim_LL(name);
}

bool tGirl::PlayAnim_LL(const str& name)
{
    // Cleared even if the start then fails, so each attempt begins unflipped.
    m_flipBits = 0;
    return StartAnimation(m_animatedSprite.get(), name);
}

bool tGirl::HasAnim(DAnimatedSprite* sprite, const str& name)
{
    if (!sprite) return false;
    TAnimatedTexturePtr texture = sprite->GetAnimatedTexture();
    if (!texture) return false;
    if (texture->FindAnimation(name)) return true;
    // An animation may also be a global in the sprite's script, which can be looked up once the
    // sprite has its animation task.
    if (texture->GetScript().IsEmpty() || !sprite->GetAnimTask()) return false;
    lua_State* L = SpriteScriptState(sprite);
    if (!L) return false;
    LuaRawLookupGlobal(L, name.c_str());
    const bool found = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return found;
}

bool tGirl::StartAnimation(DAnimatedSprite* sprite, const str& name)
{
    if (!HasAnim(sprite, name)) return false;
    std::shared_ptr<TClock> clock;
    // Walking animations run on the scaled game clock, the others on the plain one.
    if (name.Find("DoWalk") >= 0) clock = GetScaledGameClock();
    else clock = GetGameClock();
    if (sprite->GetClock() != clock) sprite->SetClock(clock);
    if (sprite->HasScript()) {
        if (lua_State* L = SpriteScriptState(sprite)) {
            tProfileManager* profiles = tProfileManager::Get();
            // Set before Play, so that the script finds the current walk speed; without a profile
            // manager the factor is 1.
            lua_pushnumber(L, profiles ? profiles->GetWalkSpeedFactor() : 1.0);
            LuaRawSetGlobal(L, "walkspeed");
            // A nil "vtable" is taken as the sign that this Lua state still lacks the game's
            // globals.
            LuaRawLookupGlobal(L, "vtable");
            const bool registered = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!registered) HookRegisterGameGlobals(L);
        }
    }
    sprite->Play(name);
    return true;
}

// --- Files and the registry ---

void tGirl::MakeAnimatedSprite()
{
    // Releasing also empties m_animFile, so callers must set the file name after this call.
    ReleaseAnimatedSprite();
    m_animatedSprite = std::static_pointer_cast<DAnimatedSprite>(DAnimatedSprite::Create(m_depthValue));
    if (TSpritePtr root = HookLayerRoot()) root->AddChild(m_animatedSprite);
    m_animatedSprite->SetLayer(m_depthValue);
}

void tGirl::ReleaseAnimatedSprite()
{
    if (m_animatedSprite) {
        if (TSprite* parent = m_animatedSprite->GetParent()) parent->RemoveChild(m_animatedSprite);
        m_animatedSprite.reset();
    }
    m_animFile = str();
}

void tGirl::SetAnimFile(const str& file)
{
    ReleaseAnimatedSprite();
    if (file.IsEmpty()) return;
    MakeAnimatedSprite();
    TAnimatedTexturePtr texture = LoadAtlasImageSet(m_scene ? m_scene->ResolveScenePath(file) : file);
    // A failed load leaves a sprite without a texture and no current file, so the next PlayAnim
    // goes to the registry again.
    if (!texture) return;
    m_animFile = file;
    m_animatedSprite->SetTexture(texture);
    m_animatedSprite->GetDrawSpec() = TDrawSpec(m_position, 1.0f, 1.0f, 0);
}

void tGirl::LoadAnimFile(const str& file)
{
    TAnimatedTexturePtr texture = LoadAtlasImageSet(m_scene ? m_scene->ResolveScenePath(file) : file);
    if (!texture) return;
    // With no current file, the next PlayAnim asks the registry first, so names just registered
    // win over the same names in the sprite now shown.
    m_animFile = str();
    auto registerName = [this, &file](const str& name) {
        for (auto& entry : m_animRegistry) {
            if (entry.first == name) {
                // A name has one entry: the file loaded last takes it over.
                entry.second = file;
                return;
            }
        }
        m_animRegistry.emplace_back(name, file);
    };
    texture->EnsureLoaded();
    const int count = texture->GetAnimationCount();
    for (int i = 0; i < count; ++i) registerName(texture->GetAnimationName(i));
    if (!texture->GetScript().IsEmpty())
        for (const str& name : ListAnimScriptFunctions(texture->GetScript(), file))
            registerName(name);
}

void tGirl::DumpAnimFile(const str& file)
{
    // The sprite on show stays; only the registry and the current file name forget the file.
    std::erase_if(m_animRegistry, [&file](const std::pair<str, str>& entry) { return entry.second == file; });
    if (m_animFile == file) m_animFile = str();
}

void tGirl::StopAnim()
{
    if (m_animatedSprite) m_animatedSprite->StopAnimation();
}

void tGirl::SetFrameByIndex(int index)
{
    if (!m_animatedSprite) return;
    m_animatedSprite->StopAnimation();
    m_animatedSprite->SetFrame(index);
}

void tGirl::SetFrameByName(const str& name)
{
    if (!m_animatedSprite) return;
    const int frame = FindImageInSet(m_animatedSprite->GetAnimatedTexture(), name);
    // An unknown name leaves the frame as it is. Unlike SetFrameByIndex, this does not stop a
    // running animation.
    if (frame >= 0) m_animatedSprite->SetFrame(frame);
}

}  // namespace TR50
