-- Scene choice: one button per scene of the catalogue (the first four). A
-- click closes the screen, and the main menu enters the chosen scene as the
-- main room (mainmenu.lua).
UpdateSceneList = ShowChoices

local function Enter(i)
  return function()
    gChosenScene = i
    ClosePanel()
  end
end

MakeDialog {
  SlidingPanel {
    TChooseScene { name = "choosescene", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_choosescene"),
      MenuButton("button0", 210, 90, "caption_scene", Enter(0)),
      MenuButton("button1", 210, 146, "caption_scene", Enter(1)),
      MenuButton("button2", 210, 202, "caption_scene", Enter(2)),
      MenuButton("button3", 210, 258, "caption_scene", Enter(3)),
      BackButton(210, 440),
    },
  },
}
