-- Our main menu: the backdrop, the drifting clouds and the car show, the
-- sparks, the welcome line and one button per screen.
local function Open(path)
  return function()
    DoModal(path)
    SetWelcomeName()
  end
end

local function Quit()
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end

MakeDialog {
  TMainMenu { name = "menu", x = 0, y = 0, w = 1024, h = 768,
    Bitmap { name = "backdrop", image = "images/backdrop", x = 0, y = 0 },
    tMenuSprite { name = "clouds", file = "images/clouds", anim = "show" },
    -- The show moves the vehicles along the top of their road window.
    Window { name = "road", x = 0, y = 570, w = 1024, h = 120,
      tMenuSprite { name = "tillymobile", file = "images/car", anim = "show" },
      tMenuSprite { name = "police_car", file = "images/policecar", anim = "show" },
    },
    tMenuParty { name = "party", x = 0, y = 0, w = 1024, h = 768, px = 512, py = 520, file = "scripts/menuparty.lua" },
    Text { name = "welcome", x = 262, y = 150, w = 500, h = 36, label = "", flags = kHAlignCenter, font = kHeadingFont },
    MenuButton("play", 402, 200, "caption_play", Open("scripts/choosescene.lua")),
    MenuButton("options", 402, 256, "caption_options", Open("scripts/options.lua")),
    MenuButton("awards", 402, 312, "caption_awards", Open("scripts/awards.lua")),
    MenuButton("hiscores", 402, 368, "caption_hiscores", Open("scripts/hiscores.lua")),
    MenuButton("credits", 402, 424, "caption_credits", Open("scripts/credits.lua")),
    MenuButton("changeplayer", 402, 480, "caption_changeplayer", Open("scripts/chooseplayer.lua")),
    MenuButton("quit", 402, 536, "caption_quit", Quit),
  },
}
