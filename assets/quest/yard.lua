-- The yard: a gravel path in the shape of an L around a flower bed, wider
-- than the screen. The gardener tells the heroine about the lantern; she
-- picks it up and opens the dark shed with it.

-- Complete once the heroine has gone into the shed with the lantern.
function all_goals_complete()
  return gGetGameFlag("yard_door_opened")
end

-- An item used on something that has no use for it: the heroine says so
-- and puts the item back.
function on_use_inv(key, walker, target)
  game:ClearInvUsage()
  walker:Say("heroine_no_use", 120)
  return RESPONSE.INV_HANDLED
end

-- A click on the bare ground with an item in use puts the item back.
function on_misuse_inv(key, walker, point)
  game:ClearInvUsage()
  return RESPONSE.INV_HANDLED
end

-- A click on the keeper or the door sends the heroine to its walk-to point.
local function WalkUp(clicker, clicked)
  return RESPONSE.WALKTO
end

local keeper = {
  name = "keeper",
  anim = "keeper.xml",
  hotspot = { x = 32, y = 140 },
  halo = "keeper_zone",
  position = { x = 640, y = 585 },
  point_at_name = "name_keeper",
  on_click = WalkUp,
  -- The heroine has walked up to him: they turn to each other and each
  -- says a line, the next waiting for the one before to end.
  on_arrive = function(walker, target)
    HeroineCutscene(walker, function(self)
      self:FaceActor(target)
      target:FaceActor(self)
      SayAndWait(self, "yard_heroine_hello")
      SayAndWait(target, "yard_keeper_reply")
    end)
  end,
  command = function(self)
    self:ModifySaySpec { color = kSpeechInk }
    self:SetDepthMode(DEPTH.DEPTH_BY_Y)
    self:FaceNow(DIR.W)
  end,
}

local lantern = {
  name = "lantern",
  image = "lantern",
  hotspot = { x = 20, y = 54 },
  halo = "lantern_zone",
  position = { x = 1120, y = 575 },
  point_at_name = "name_lantern",
  -- Gone for good once it is in the bag (or has been used on the door).
  predicate = not BAG_INV:CheckInventory("lantern") and not gGetGameFlag("yard_door_opened"),
  on_arrive = function(walker, target)
    BAG_INV:AddInventory {
      key = "lantern",
      text = "item_lantern",
      anim = "quest/lantern_icon",
      bar_anim = "quest/lantern_icon",
      cursor = "cursor/lantern",
      cursor_hot = { x = 0, y = 0 },
    }
    target:Expire()
    walker:Say("yard_lantern_taken", 120)
  end,
  command = function(self)
    self:SetDepthMode(DEPTH.DEPTH_BY_Y)
  end,
}

-- The shed door: only the outline of the door in the backdrop is its zone.
local door = {
  name = "door",
  halo = "door_zone",
  position = { x = 1430, y = 520 },
  point_at_name = "name_door",
  on_click = WalkUp,
  on_arrive = function(walker, target)
    walker:FaceActor(target)
    walker:Say("yard_door_dark", 120)
  end,
  -- With the lantern the heroine goes in.
  on_use_inv = function(key, walker, target)
    if key ~= "lantern" then
      return RESPONSE.INV_UNHANDLED
    end
    gSetGameFlag("yard_door_opened")
    game:ClearInvUsage()
    scene:ChainTo("shed")
    return RESPONSE.INV_HANDLED
  end,
}

scene_spec = {
  bg_image = {
    { "yard_back", DEPTH.DEPTH_BACKMOST },
    { "yard_front", DEPTH.DEPTH_FRONTMOST },
  },
  ground = "yard",
  actorlist = { HeroineSpawn(), keeper, lantern, door },
}
