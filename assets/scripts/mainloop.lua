-- Our main loop: the main menu comes first, with or without players, and
-- opens again whenever it closes. Quit in the menu ends the game.
dofile("scripts/ui.lua")

return function()
  while true do
    DoModal("scripts/mainmenu.lua")
  end
end
