-- Values shared by every scene's scripts. The game does not start without
-- this file; the scenes' own shared values come with the game's content.
-- It runs at start-up and again in every room's state before the room's
-- script, so it only defines values and functions.

-- The colour of the text in speech bubbles.
kSpeechInk = { r = 0.15, g = 0.1, b = 0.2, a = 1 }

-- The heroine's spawn table: her frames, her feet as the hot spot and her
-- click zone. When she appears she stands at the room's named point
-- "start", facing the player, and follows the player's clicks; then
-- command(self), when given, runs on her thread.
function HeroineSpawn(command)
  return {
    name = "heroine",
    anim = "heroine.xml",
    hotspot = { x = 32, y = 140 },
    halo = "@0,0,64,144",
    command = function(self)
      self:ModifySaySpec { color = kSpeechInk }
      self:SetDepthMode(DEPTH.DEPTH_BY_Y)
      self:JumpToNamedPoint("start")
      self:FaceNow(DIR.S)
      self:SetMode(MODE.FOLLOWCLICKS)
      if command then command(self) end
    end,
  }
end

-- Shows the line of that label over the actor until its voice (or, without
-- a voice file, the time its text takes to read) is done, then clears it.
-- Call it on an actor's thread: it waits there.
function SayAndWait(actor, label)
  actor:Say(label, 0)
  coroutine.yield(RESUME.ON_VOXDONE)
  actor:Say("", 0)
end

-- Runs steps(heroine) on a new thread of the heroine while she ignores the
-- player's clicks; she follows them again when the steps are done.
function HeroineCutscene(heroine, steps)
  heroine:StartProc(function(self)
    self:SetMode(MODE.CUTSCENE)
    steps(self)
    self:SetMode(MODE.FOLLOWCLICKS)
  end)
end
