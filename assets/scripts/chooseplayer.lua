-- Player choice: up to ten players, a new player by name, and back.
function UpdatePlayerChoices(current, count, names)
  for i = 1, 4 do
    local name = names[i]
    SetWindowVisible("button" .. (i - 1), name ~= nil)
    if name then SetLabel("button" .. (i - 1) .. "_caption", name) end
  end
end

local function PlayerButton(i)
  return MenuButton("button" .. i, 210, 90 + i * 56, "caption_player", nil, kRadio)
end

MakeDialog {
  SlidingPanel {
    TChoosePlayer { name = "chooseplayer", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_chooseplayer"),
      PlayerButton(0), PlayerButton(1), PlayerButton(2), PlayerButton(3),
      BackButton(210, 440),
    },
  },
}
