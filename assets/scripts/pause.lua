-- The pause dialog: the game waits until the player picks one of three ways
-- on. Resume goes back into the room; Main Menu saves the game as a room
-- change does (a save that fails is told in the message dialog, once for
-- each cause) and goes back to the main menu (Continue resumes in this
-- room); Quit Game saves the game likewise and ends the program, or, when
-- the save fails, asks whether to keep playing (back into the room) or to
-- quit without saving (SaveAndQuit).
local function ToMainMenu()
  if not game:SaveGame() then
    DebugOut("The pause dialog could not save the game")
  end
  SendGameMessage("quit_last")
end

local function QuitGame()
  if not SaveAndQuit() then
    ClosePanel()
  end
end

MakeDialog {
  SlidingPanel {
    Heading("caption_paused"),
    MenuButton("mainmenu", 210, 200, "caption_mainmenu", ToMainMenu),
    MenuButton("quitgame", 210, 270, "caption_quitgame", QuitGame),
    MenuButton("startclose", 210, 440, "caption_resume"),
  },
}
