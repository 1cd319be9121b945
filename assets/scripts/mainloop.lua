-- Our main loop: with no player yet, the game first asks for a name; then
-- the main menu comes, and opens again whenever it closes. Quit in the menu
-- ends the game.
dofile("scripts/ui.lua")

return function()
  AskForFirstPlayer()
  while true do
    DoModal("scripts/mainmenu.lua")
  end
end
