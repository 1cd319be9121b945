-- High scores: the local table of the chosen game mode, with arrows that
-- step through the modes.
function UpdateButtons()
  -- Both arrows stay: the modes wrap around.
  SetWindowVisible("gamemodeleft", true)
  SetWindowVisible("gamemoderight", true)
end

local function Arrow(name, x, text)
  return Button { name = name, x = x, y = 76, w = 48, h = 40,
    graphics = { "images/button_up", "images/button_down", "images/button_hover" },
    Text { name = name .. "_caption", x = 0, y = 4, w = 48, h = 30, label = text, flags = kHAlignCenter, font = kButtonFont },
  }
end

MakeDialog {
  SlidingPanel {
    THiscore { name = "hiscore", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_hiscores"),
      Arrow("gamemodeleft", 60, "#<"),
      Text { name = "gamemode", x = 120, y = 80, w = 400, h = 30, label = "", flags = kHAlignCenter, font = kButtonFont },
      Arrow("gamemoderight", 532, "#>"),
      Text { name = "info", x = 40, y = 130, w = 560, h = 30, label = "", font = kBodyFont },
      BackButton(210, 440),
    },
  },
}
