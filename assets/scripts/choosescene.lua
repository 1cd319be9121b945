-- Scene choice: one toggle button per scene of the catalogue. Entering a
-- scene needs the game world, so the choice is only remembered here.
function UpdateSceneList(current, count, names)
  for i = 1, 4 do
    local name = names[i]
    SetWindowVisible("button" .. (i - 1), name ~= nil)
    if name then SetLabel("button" .. (i - 1) .. "_caption", name) end
  end
end

local function SceneButton(i)
  return MenuButton("button" .. i, 210, 90 + i * 56, "caption_scene", nil, kRadio)
end

MakeDialog {
  SlidingPanel {
    TChooseScene { name = "choosescene", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_choosescene"),
      SceneButton(0), SceneButton(1), SceneButton(2), SceneButton(3),
      BackButton(210, 440),
    },
  },
}
