-- The awards viewer: every medal of the catalogue in a grid of three
-- columns, each a button with a tick box (ticked for a medal the player has
-- earned) and the medal's title; a click shows that medal's title and text
-- below the grid (the arrow keys page through them in catalogue order).

-- The medals the current player holds, by name.
local function EarnedMedals()
  local earned = {}
  for row = 0, NumEarnedMedals() - 1 do
    earned[GetMedalName(row)] = true
  end
  return earned
end

local function Title(name)
  local title = GetString(name .. "_title")
  if title == "#####" or title == "" then title = GetString("award_title_generic") end
  return title
end

-- The grid's cells, inside the viewer's 560 x 200 window: 3 columns of 186,
-- rows of 40.
local function MedalGrid()
  local cells = {}
  local earned = EarnedMedals()
  for i = 0, 14 do
    local name = GetCVMedalName(i)
    if name == nil or name == "" then break end
    local tick = earned[name] and "images/check_on" or "images/check_off"
    local hover = earned[name] and "images/check_on_hover" or "images/check_off_hover"
    table.insert(cells, Button { name = "medal" .. i, x = (i % 3) * 186, y = (i - i % 3) / 3 * 40, w = 180, h = 36,
      type = kPush, graphics = { tick, tick, hover }, command = function() SendAwardMessage(name) end,
      Text { name = "medal" .. i .. "_caption", x = 34, y = 4, w = 146, h = 28, label = "#" .. Title(name),
        font = { "fonts/default.mvec", 16, Color(60, 40, 20, 255) } },
    })
  end
  return cells
end

local viewer = MedalGrid()
viewer.name, viewer.x, viewer.y, viewer.w, viewer.h = "awards", 40, 76, 560, 200

MakeDialog {
  SlidingPanel {
    Heading("caption_awards"),
    Text { name = "item_title", x = 40, y = 300, w = 560, h = 30, label = "", font = kButtonFont },
    Text { name = "item_body", x = 40, y = 340, w = 560, h = 80, label = "", font = kBodyFont },
    tAwardsWindow(viewer),
    BackButton(210, 440),
  },
}
