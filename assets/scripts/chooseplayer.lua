-- Player choice: the first four players, one radio button each (a click
-- makes that player the current one), New Player (a name typed on its own
-- screen; hidden once four players are listed), Delete (the chosen player,
-- after a question that names her) and Back. Choosing and deleting act on
-- the player listed, by who she is, even when another copy of the game
-- added or removed players since the list was shown.
local kListed = 4

-- Shows one button per name, the current player's pressed.
function UpdatePlayerChoices(current, count, names)
  ShowChoices(current, count, names)
  for i = 0, kListed - 1 do
    SetButtonToggleState("button" .. i, i == current)
  end
  SetWindowVisible("newplayer", count < kListed)
  SetWindowVisible("deleteplayer", count > 0)
end

local function Choose(i)
  return function()
    ChooseListedPlayer(i)
    SetPlayerChoices()
  end
end

local function NewPlayer()
  DisplayDialog { "scripts/newplayer.lua" }
  SetPlayerChoices()
end

-- Deletes the chosen player once the question that names her is answered
-- with Delete; the question speaks of her saved game when she has one.
-- With no one chosen (another copy removed this copy's player) Delete asks
-- nothing and deletes no one.
local function DeletePlayer()
  local chosen = GetCurrentSelectedUser()
  if chosen >= 0 then
    local asked = { "scripts/deleteplayer.lua", name = GetSelectedPlayerName(),
      saved = IsListedPlayersGameSaved(chosen) }
    if DisplayDialog(asked) == "delete" then
      DeleteListedPlayer(chosen)
    end
  end
  SetPlayerChoices()
end

MakeDialog {
  SlidingPanel {
    TChoosePlayer { name = "chooseplayer", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_chooseplayer"),
      MenuButton("button0", 210, 90, "caption_player", Choose(0), kRadio),
      MenuButton("button1", 210, 146, "caption_player", Choose(1), kRadio),
      MenuButton("button2", 210, 202, "caption_player", Choose(2), kRadio),
      MenuButton("button3", 210, 258, "caption_player", Choose(3), kRadio),
      MenuButton("newplayer", 90, 350, "caption_newplayer", NewPlayer),
      MenuButton("deleteplayer", 330, 350, "caption_deleteplayer", DeletePlayer),
      BackButton(210, 440),
    },
  },
}
