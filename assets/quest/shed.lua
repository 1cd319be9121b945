-- The shed: a small room behind the yard's door. The heroine comes in,
-- holds up the lantern she brought (it flashes in the bag) and says so.

function all_goals_complete()
  return true
end

scene_spec = {
  bg_image = "shed_back",
  ground = "shed",
  actorlist = {
    HeroineSpawn(function(self)
      self:SetMode(MODE.CUTSCENE)
      if BAG_INV:CheckInventory("lantern") then
        BAG_INV:FlashInventory("lantern", 1)
        SayAndWait(self, "shed_greeting")
        BAG_INV:FlashInventory("lantern", 0)
      else
        SayAndWait(self, "shed_greeting_dark")
      end
      self:SetMode(MODE.FOLLOWCLICKS)
    end),
  },
}
