-- Asked when the game could not be saved before the program ends (Quit
-- Game, or the window closed while a game is in progress): why, from
-- gDialogTable.body (shown as it stands, never read as markup), then Keep
-- Playing and Quit Without Saving. Keep Playing lies where the pause
-- dialog's Quit Game was, under the pointer, so that a second click there
-- quits nothing; Escape presses it too. The dialog returns "quit"
-- (DisplayDialog's result) only when Quit Without Saving was clicked.
local t = gDialogTable or {}

local function Quit()
  ModalReturn("quit")
  ClosePanel()
end

MakeDialog {
  SlidingPanel {
    Heading("caption_notsaved"),
    Text { name = "message", x = 40, y = 80, w = 560, h = 180, label = "", font = kBodyFont },
    MenuButton("startclose", 210, 270, "caption_keepplaying", nil, nil, false, true),
    MenuButton("quitwithoutsaving", 210, 370, "caption_quitwithoutsaving", Quit),
  },
}
SetLabel("message", EscapeMarkup(tostring(t.body or "")) .. "\n\n" .. GetString("caption_quitnotsavedquestion"))
