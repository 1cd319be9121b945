-- The pause dialog: the game waits until the player picks one of three ways
-- on. Resume goes back into the room; Main Menu saves the game as a room
-- change does and goes back to the main menu (Continue resumes in this
-- room); Quit saves the game likewise and ends the program.
local function SaveTheGame()
  if not game:SaveGame() then
    DebugOut("The pause dialog could not save the game")
  end
end

local function ToMainMenu()
  SaveTheGame()
  SendGameMessage("quit_last")
end

local function QuitGame()
  SaveTheGame()
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end

MakeDialog {
  SlidingPanel {
    Heading("caption_paused"),
    MenuButton("mainmenu", 210, 200, "caption_mainmenu", ToMainMenu),
    MenuButton("quitgame", 210, 270, "caption_quitgame", QuitGame),
    MenuButton("startclose", 210, 440, "caption_resume"),
  },
}
