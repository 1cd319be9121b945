-- High scores: the local table of the chosen game mode, with arrows that
-- step through the modes.
function UpdateButtons()
  -- Both arrows stay: the modes wrap around.
  SetWindowVisible("gamemodeleft", true)
  SetWindowVisible("gamemoderight", true)
end

local function Arrow(name, x, text)
  return Button { name = name, x = x, y = 76, w = 48, h = 40,
    graphics = { "images/arrow_up", "images/arrow_down", "images/arrow_hover" },
    Text { name = name .. "_caption", x = 0, y = 4, w = 48, h = 30, label = text, flags = kHAlignCenter, font = kButtonFont },
  }
end

-- The rows of the table: the rank "1" to "10", the name and the score,
-- which the screen fills and shows for each entry of the table.
local function WithRows(t)
  for i = 1, 10 do
    local y = 130 + (i - 1) * 28
    table.insert(t, Text { name = tostring(i), x = 80, y = y, w = 50, h = 28, label = "", flags = kHAlignRight, font = kBodyFont })
    table.insert(t, Text { name = "name" .. i, x = 150, y = y, w = 300, h = 28, label = "", font = kBodyFont })
    table.insert(t, Text { name = "score" .. i, x = 460, y = y, w = 100, h = 28, label = "", flags = kHAlignRight, font = kBodyFont })
  end
  return t
end

MakeDialog {
  SlidingPanel {
    THiscore(WithRows { name = "hiscore", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_hiscores"),
      Arrow("gamemodeleft", 60, "#<"),
      Text { name = "gamemode", x = 120, y = 80, w = 400, h = 30, label = "", flags = kHAlignCenter, font = kButtonFont },
      Arrow("gamemoderight", 532, "#>"),
      Text { name = "info", x = 40, y = 130, w = 560, h = 30, label = "", font = kBodyFont },
      -- Shown by the screen in place of the rows when the table is empty.
      Text { name = "empty", x = 40, y = 200, w = 560, h = 30, label = "caption_noscores", flags = kHAlignCenter, font = kBodyFont },
      BackButton(210, 440),
    }),
  },
}
