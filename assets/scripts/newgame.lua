-- Asks before a new game replaces the saved one: "Start a new game? The
-- saved game will be replaced.", with Cancel and New Game. The dialog
-- returns "start" (DisplayDialog's result) only when New Game was clicked.
-- Its panel stands higher than the other screens' so that Cancel lies over
-- the main menu's New Game button, where the pointer was: a second click
-- there starts nothing. Escape presses Cancel.
local function Confirm()
  ModalReturn("start")
  ClosePanel()
end

MakeDialog {
  SlidingPanel({
    Heading("caption_newgame"),
    Text { name = "question", x = 40, y = 70, w = 560, h = 50, label = "caption_newgamequestion",
      flags = kHAlignCenter, font = kBodyFont },
    MenuButton("startclose", 80, 124, "caption_cancel", nil, nil, false, true),
    MenuButton("startnew", 340, 124, "caption_newgame", Confirm),
  }, 76),
}
