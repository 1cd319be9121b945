-- A new player: the name typed into the entry field becomes a player, the
-- current one, when OK is clicked or Enter pressed. An empty name (or one
-- of characters that draw nothing, which looks empty), or one that looks
-- like another player's, is not taken: the line under the field says why.
-- It also says when characters were left out: past the field's twelve, or
-- ones the font cannot draw (both, on two lines, after a paste). The field
-- clears the line at its next edit. Opened with gDialogTable.first set
-- (the first start, with no player yet) it has Quit in place of Back
-- (Escape presses it): the game needs a player or ends. There, a name the
-- players' file cannot take now (it cannot be written) also offers Play
-- Unsaved: the dialog returns "unsaved" and the game goes on with no player,
-- nothing saved, until the file can be written (AskForFirstPlayer).
local t = gDialogTable or {}

-- The name is checked, compared and kept as CleanPlayerName leaves it:
-- without the characters that draw nothing and the spaces at its ends.
-- One that shows nothing is refused, and the field is emptied of what it
-- held; one that looks like another player's is refused.
local function Accept()
  local name = CleanPlayerName(GetLabel("playername"))
  if not ShowsAnyCharacter(name, kButtonFont[1]) then
    SetLabel("playername", "")
    SetLabel("nameproblem", GetString("caption_nameempty"))
  elseif IsNameInUse(name) then
    SetLabel("nameproblem", GetString("caption_nameinuse"))
  else
    -- Refused (the players' file cannot be written now): the game says why
    -- and the panel stays.
    if CreateNewUser(name) then
      ClosePanel()
    elseif t.first then
      SetLabel("nameproblem", GetString("caption_namenotkept"))
      SetWindowVisible("playunsaved", true)
    end
  end
end

local function PlayUnsaved()
  ModalReturn("unsaved")
  ClosePanel()
end

MakeDialog {
  SlidingPanel {
    Heading("caption_newplayer"),
    Text { name = "prompt", x = 40, y = 110, w = 560, h = 30, label = "caption_typename", flags = kHAlignCenter,
      font = kBodyFont },
    -- The field sits in a pressed button face.
    Bitmap { name = "field", image = "images/button_down", x = 210, y = 160 },
    TextEdit { name = "playername", x = 222, y = 170, w = 196, h = 30, length = 12, label = "", font = kButtonFont,
      notewindow = "nameproblem", toolongnote = "caption_nametoolong", noglyphnote = "caption_namenoglyph" },
    Text { name = "nameproblem", x = 40, y = 230, w = 560, h = 60, label = "", flags = kHAlignCenter,
      font = kBodyFont },
    MenuButton("playunsaved", 210, 296, "caption_playunsaved", PlayUnsaved),
    MenuButton("ok", 210, 370, "caption_ok", Accept, kPush, true),
    BackButton(210, 440),
    MenuButton("quitgame", 210, 440, "caption_quit", SaveAndQuit, kPush, false, true),
  },
}
SetWindowVisible("startclose", not t.first)
SetWindowVisible("quitgame", t.first == true)
SetWindowVisible("playunsaved", false)
SetFocus("playername")
