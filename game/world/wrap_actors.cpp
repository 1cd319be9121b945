// The scene's quit, pause and movie requests, and the actor's Lua face: the
// methods of the class "tGirl".
#include "core/base/apphost.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/luabinding.h"
#include "game/framework/storyplayer.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/scene.h"

namespace TR50 {

void tScene::QuitGame()
{
    if (TAppHost* app = TAppHost::Get()) app->PostQuit(0);
}

void tScene::QuitToLastMenu()
{
    if (TGame* game = GetGameInstance()) game->SendGameMessage("quit_last");
}

void tScene::PauseGame()
{
    if (TGame* game = GetGameInstance()) game->ShowPauseDialog();
}

void tScene::DisplayFlash(const str& movie) { GlobalFlash(movie); }

int tGirl::LuaSpawn(LuaStack& stack)
{
    if (!m_scene) {
        stack.PushNil();
        return 1;
    }
    if (stack.GetTop() >= 2) stack.PushValue(2);
    else stack.PushNil();
    LuaPushObject(stack, m_scene->SpawnActor(stack, m_position));
    return 1;
}

// Every method of the class "tGirl", in the order rooms have always seen
// them registered.
void tGirl::RegisterMethods(LuaStack& stack)
{
    // Sets the emotion whose animations the actor plays ("happy", "sad" and the like).
    stack.DefMethod(&tGirl::SetEmotion, "SetEmotion");
    // () -> string: the actor's emotion
    stack.DefMethod(&tGirl::LuaGetEmotion, "GetEmotion");
    // Ends the emotion unless it is lasting (ending a line calls it).
    stack.DefMethod(&tGirl::ClearEmotion, "ClearEmotion");
    // Makes the emotion survive ClearEmotion and the end of a line.
    stack.DefMethod(&tGirl::LastingEmotion, "LastingEmotion");
    // Makes the emotion end with ClearEmotion (the default).
    stack.DefMethod(&tGirl::QuickEmotion, "QuickEmotion");
    // Chooses the animation again from talking, walking or standing, the emotion and the facing.
    stack.DefMethod(&tGirl::SetAppropriateAnim, "SetAppropriateAnim");
    // Starts a particle script (a party) following the actor, drawn at its depth.
    stack.DefMethod(&tGirl::LoadParty, "LoadParty");
    // Starts a particle script following the actor, drawn at that depth.
    stack.DefMethod(&tGirl::LoadPartyDepth, "LoadPartyDepth");
    // Where the party sits relative to the actor.
    stack.DefMethod(&tGirl::SetPartyOffset, "SetPartyOffset");
    // Where the party sits relative to the actor.
    stack.DefMethod(&tGirl::LuaGetPartyOffset, "GetPartyOffset");
    // Removes the actor's party.
    stack.DefMethod(&tGirl::DumpParty, "DumpParty");
    // True when the actor has no party or its particles have all ended.
    stack.DefMethod(&tGirl::IsPartyDone, "IsPartyDone");
    // Starts an effect sprite file (a particle container) following the actor.
    stack.DefMethod(&tGirl::LoadPartyContainer, "LoadPartyContainer");
    // Shows (true) or hides (false) the actor.
    stack.DefMethod(&tGirl::SetVisible, "SetVisible");
    // Multiplies the actor's images by that colour.
    stack.DefMethod(&tGirl::SetTint, "SetTint");
    // The actor's opacity, 0 to 1.
    stack.DefMethod(&tGirl::SetAlpha, "SetAlpha");
    // The actor's opacity.
    stack.DefMethod(&tGirl::GetAlpha, "GetAlpha");
    // Turns the actor's images by that angle in radians.
    stack.DefMethod(&tGirl::SetRadians, "SetRadians");
    // The actor's rotation in radians.
    stack.DefMethod(&tGirl::GetRadians, "GetRadians");
    // Turns the actor's images by that angle in degrees.
    stack.DefMethod(&tGirl::SetDegrees, "SetDegrees");
    // The actor's rotation in degrees.
    stack.DefMethod(&tGirl::GetDegrees, "GetDegrees");
    // The point, relative to the actor, its images turn about.
    stack.DefMethod(&tGirl::SetRotationPoint, "SetRotationPoint");
    // The point its images turn about.
    stack.DefMethod(&tGirl::GetRotationPoint, "GetRotationPoint");
    // Scales the actor's images by the same factor both ways.
    stack.DefMethod(&tGirl::SetScale, "SetScale");
    // Scales the actor's images by x and y.
    stack.DefMethod(&tGirl::SetScaleXY, "SetScaleXY");
    // The actor's horizontal scale.
    stack.DefMethod(&tGirl::SetScaleX, "SetScaleX");
    // The actor's horizontal scale.
    stack.DefMethod(&tGirl::GetScaleX, "GetScaleX");
    // The actor's vertical scale.
    stack.DefMethod(&tGirl::SetScaleY, "SetScaleY");
    // The actor's vertical scale.
    stack.DefMethod(&tGirl::GetScaleY, "GetScaleY");
    // Mirrors the actor's images left to right.
    stack.DefMethod(&tGirl::SetHFlip, "SetHFlip");
    // Mirrors the actor's images top to bottom.
    stack.DefMethod(&tGirl::SetVFlip, "SetVFlip");
    // True when the images are mirrored left to right.
    stack.DefMethod(&tGirl::GetHFlip, "GetHFlip");
    // True when the images are mirrored top to bottom.
    stack.DefMethod(&tGirl::GetVFlip, "GetVFlip");
    // Shows a still image: a frame of the room's atlases of that name, else the texture file; the empty name
    // removes it.
    stack.DefMethod(&tGirl::LoadImage, "LoadImage");
    // Shows the room atlas's frame of that name as the actor's animated image.
    stack.DefMethod(&tGirl::LoadFrame, "LoadFrame");
    // True when the actor has an image or an animation.
    stack.DefMethod(&tGirl::HasGraphics, "HasGraphics");
    // The size of the actor's current image.
    stack.DefMethod(&tGirl::GetImageSize, "GetImageSize");
    // The offset of the actor's current image from its position.
    stack.DefMethod(&tGirl::GetImageOffset, "GetImageOffset");
    // Registers an animation file, so PlayAnim and the automatic choice find its animations.
    stack.DefMethod(&tGirl::LoadAnimFile, "LoadAnimFile");
    // Forgets a registered animation file.
    stack.DefMethod(&tGirl::DumpAnimFile, "DumpAnimFile");
    // Plays the named animation from the current file or a registered one; false when none has it.
    stack.DefMethod(&tGirl::PlayAnim, "PlayAnim");
    // Stops the playing animation on its current frame.
    stack.DefMethod(&tGirl::StopAnim, "StopAnim");
    // Plays the named animation from the current file only, never mirrored.
    stack.DefMethod(&tGirl::PlayAnim_LL, "PlayAnim_LL");
    // Shows that frame of the current animation.
    stack.DefMethod(&tGirl::SetFrameByIndex, "SetFrameByIndex");
    // Shows the frame of that name.
    stack.DefMethod(&tGirl::SetFrameByName, "SetFrameByName");
    // How the actor is layered (DEPTH): by its y, a fixed value, backmost, frontmost, or fixed on the screen.
    stack.DefMethod(&tGirl::SetDepthMode, "SetDepthMode");
    // The actor's depth (higher is nearer; held within -2147483646..2147483645), kept in DEPTH_FIXED;
    // DEPTH_BY_Y and DEPTH_BY_POLY set it anew as the actor moves.
    stack.DefMethod(&tGirl::SetDepthValue, "SetDepthValue");
    // The actor's depth.
    stack.DefMethod(&tGirl::GetDepthValue, "GetDepthValue");
    // Turns the actor, step by step, to face that direction (DIR).
    stack.DefMethod(&tGirl::Face, "Face");
    // Faces that direction (DIR) at once.
    stack.DefMethod(&tGirl::FaceNow, "FaceNow");
    // Turns to face another actor.
    stack.DefMethod(&tGirl::FaceActor, "FaceActor");
    // Turns to face a point.
    stack.DefMethod(&tGirl::FaceXY, "FaceXY");
    // The direction the actor faces now (DIR, eight ways).
    stack.DefMethod(&tGirl::GetCurFacing, "GetCurFacing");
    // The direction the actor faces now, rounded to four ways.
    stack.DefMethod(&tGirl::GetCurFacing4, "GetCurFacing4");
    // Milliseconds between two steps of a turn.
    stack.DefMethod(&tGirl::SetTurnDelay, "SetTurnDelay");
    // Sets the click zone: the walk mesh "<name>.dcombo", "@left,top,width,height", or "@hit" for a pixel
    // test of the image.
    stack.DefMethod(&tGirl::LoadZone, "LoadZone");
    // The click zone while it is active, else nil.
    stack.DefMethod(&tGirl::GetActiveZone, "GetZone");
    // Removes the click zone.
    stack.DefMethod(&tGirl::DumpZone, "DumpZone");
    // Turns the click zone on or off.
    stack.DefMethod(&tGirl::SetZoneActive, "SetZoneActive");
    // Makes the click zone the rectangle the current frame covers, where it is drawn now; it then
    // moves and scales with the actor as a zone read from a file does.
    stack.DefMethod(&tGirl::CreateZoneFromFrame, "CreateZoneFromFrame");
    // The click zone's scale is that number from now on, in place of the actor's drawing scale, until
    // the next call; 0 (or less) makes it follow the drawing scale again.
    stack.DefMethod(&tGirl::ApplyZoneScale, "ApplyZoneScale");
    // The zone's "walkto" point, where a walker goes to reach this actor (its position without a zone).
    stack.DefMethod(&tGirl::GetZoneWalkToPoint, "GetZoneWalkToPoint");
    // True: clicks are tested against the image's pixels.
    stack.DefMethod(&tGirl::SetHitTesting, "SetHitTesting");
    // (spawnTable) -> actor or nil: makes an actor of the same room at this actor's position, from a spawn
    // table, and starts its command
    stack.DefMethod(&tGirl::LuaSpawn, "Spawn");
    // (..., fn) -> nothing: runs fn(self) as the actor's new thread, replacing the one before; scripts
    // started this way nest at most 100 deep
    stack.DefMethod(&tGirl::StartProc, "StartProc");
    // Wakes the actor's thread if it waits on RESUME.ON_SIGNAL; a signal sent while it does not wait for
    // one is dropped.
    stack.DefMethod(&tGirl::Signal, "Signal");
    // Removes the actor at the end of the frame.
    stack.DefMethod(&tGirl::Expire, "Expire");
    // Removes the actor and its scene.<name> at once.
    stack.DefMethod(&tGirl::ExpireNow, "ExpireNow");
    // Replaces the actor's say style (bubble or box, font, colours, placement).
    stack.DefMethod(&tGirl::SetSaySpec, "SetSaySpec");
    // (style) -> nothing: changes only the fields the table names of the actor's say style
    stack.DefMethod(&tGirl::LuaModifySaySpec, "ModifySaySpec");
    // Says the line of that string id, with its voice, for frames/60 seconds (0: no end; below 0: until
    // replaced).
    stack.DefMethod(&tGirl::Say, "Say");
    // Says the line as Say does, as background talk that a click does not end.
    stack.DefMethod(&tGirl::SayBG, "SayBG");
    // Says that text (not a string id) for frames/60 seconds.
    stack.DefMethod(&tGirl::SayRaw, "SayRaw");
    // Stops the talking animation; the text stays.
    stack.DefMethod(&tGirl::StopMouth, "StopMouth");
    // Says that text for frames/60 seconds, as background talk when the flag is true.
    stack.DefMethod(&tGirl::SayRawEx, "SayRawEx");
    // Says that text as background talk.
    stack.DefMethod(&tGirl::SayRawBG, "SayRawBG");
    // Turns the actor's speech text into an image with those margins, kept after the line ends.
    stack.DefMethod(&tGirl::TextToImage, "TextToImage");
    // Turns the actor's speech text into an image drawn over its polygon.
    stack.DefMethod(&tGirl::AltTextToImage, "AltTextToImage");
    // Turns the actor's speech text into an image with those margins, drawn over its polygon.
    stack.DefMethod(&tGirl::AltTextToImageEx, "AltTextToImageEx");
    // The four corners (top left, top right, bottom left, bottom right) a text image is stretched over.
    stack.DefMethod(&tGirl::SetPolygon, "SetPolygon");
    // Takes the text image's polygon from the click zone's first four vertices.
    stack.DefMethod(&tGirl::SetPolygonFromZone, "SetPolygonFromZone");
    // The walk speed in units a second at room scale 1 (negative gives 0).
    stack.DefMethod(&tGirl::SetWalkSpeed, "SetWalkSpeed");
    // The walk speed at the actor's place (times the room scale).
    stack.DefMethod(&tGirl::GetWalkSpeed, "GetWalkSpeed");
    // True when the actor stands on its walk target.
    stack.DefMethod(&tGirl::AtTarget, "AtTarget");
    // (target) -> nothing: walks to an actor (its walk-to point) or to the ground's vertex of that label; a
    // table without an actor stops
    stack.DefMethod(&tGirl::LuaWalkTo, "WalkTo");
    // Walks to that point along the shortest route over the ground; she stands when no route leads there.
    stack.DefMethod(&tGirl::WalkToXY, "WalkToXY");
    // Stops where the actor stands.
    stack.DefMethod(&tGirl::StopWalking, "StopWalking");
    // Places the actor at (x, y); the walk target is left as it was.
    stack.DefMethod(&tGirl::SetPositionXY, "SetPositionXY");
    // Places the actor at the point; the walk target is left as it was.
    stack.DefMethod(&tGirl::SetPosition, "SetPosition");
    // The actor's foot point in world coordinates.
    stack.DefMethod(&tGirl::GetPosition, "GetPosition");
    // The actor's foot point on the screen.
    stack.DefMethod(&tGirl::GetScreenPosition, "GetScreenPosition");
    // Places the actor at the point and ends its walk there.
    stack.DefMethod(&tGirl::JumpToXY, "JumpToXY");
    // Places the actor at the ground's vertex of that label ((0, 0) when it has none).
    stack.DefMethod(&tGirl::JumpToNamedPoint, "JumpToNamedPoint");
    // The point of the image, from its top left, that stands at the actor's position.
    stack.DefMethod(&tGirl::SetHotSpot, "SetHotSpot");
    // The image's hot spot.
    stack.DefMethod(&tGirl::GetHotSpot, "GetHotSpot");
    // The actor's mode (MODE): whether it follows clicks, is clickable, and the like.
    stack.DefMethod(&tGirl::SetMode, "SetMode");
    // The actor's mode (MODE).
    stack.DefMethod(&tGirl::GetMode, "GetMode");
    // Sets the bits of the mask in the actor's flags (AFLAG_*); 0 is refused as a script error.
    stack.DefMethod(&tGirl::AddFlag, "AddFlag");
    // Clears the bits of the mask in the actor's flags.
    stack.DefMethod(&tGirl::ClearFlag, "ClearFlag");
    // True when any bit of the mask is set in the actor's flags.
    stack.DefMethod(&tGirl::TestFlag, "TestFlag");
    // The cursor shown while the pointer is over the actor.
    stack.DefMethod(&tGirl::SetPointAtCursor, "SetPointAtCursor");
    // The heading, in radians, the actor turns toward.
    stack.DefMethod(&tGirl::SetDesiredAngle, "SetDesiredAngle");
    // The label of the ground triangle the actor stands on; empty off the ground.
    stack.DefMethod(&tGirl::GetPolyName, "GetPolyName");
    // True when the actor was clicked since its thread last ran.
    stack.DefMethod(&tGirl::WasClicked, "WasClicked");
    // The room scale at the actor's place (by y and by x, as its flags say).
    stack.DefMethod(&tGirl::GetBGScale, "GetBGScale");
    // Draws a dimmed copy of the current frame under the actor (a halo).
    stack.DefMethod(&tGirl::GenerateHaloSprite, "GenerateHaloSprite");
    // Removes the halo.
    stack.DefMethod(&tGirl::DumpHaloSprite, "DumpHaloSprite");
}

}  // namespace TR50
