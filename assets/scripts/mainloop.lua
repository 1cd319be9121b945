-- Our main loop: with no player yet, the game first asks for a name; then
-- the main menu comes, and opens again whenever it closes. Quit in the menu
-- ends the game (saving first a game a refused save left unsaved).
dofile("scripts/ui.lua")

return function()
  AskForFirstPlayer()
  while true do
    DoModal("scripts/mainmenu.lua")
  end
end
