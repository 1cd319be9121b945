-- Helpers our dialog files share: a button made of the drawn faces with a
-- caption from the string table (a push button unless kind says
-- otherwise), and the sliding panel every screen sits on. Buttons named
-- "startclose" slide their panel out.

kButtonFont = { "fonts/default.mvec", 20, Color(60, 40, 20, 255) }
kHeadingFont = { "fonts/default.mvec", 30, Color(60, 40, 20, 255) }
kBodyFont = { "fonts/default.mvec", 18, Color(40, 30, 20, 255) }
-- A push button has three faces: up, down and under the pointer. A toggle
-- or radio button has a fourth, for "on" under the pointer, which stays
-- the down face so that a chosen button still looks chosen.
function MenuButton(name, x, y, caption, command, kind)
  local faces = { "images/button_up", "images/button_down", "images/button_hover" }
  if kind and kind ~= kPush then table.insert(faces, "images/button_down") end
  return Button { name = name, x = x, y = y, w = 220, h = 48, type = kind or kPush, graphics = faces,
    command = command,
    Text { name = name .. "_caption", x = 0, y = 10, w = 220, h = 30, label = caption,
      flags = kHAlignCenter, font = kButtonFont },
  }
end

function BackButton(x, y)
  return MenuButton("startclose", x, y, "caption_back")
end

function Heading(label)
  return Text { name = "heading", x = 20, y = 20, w = 600, h = 40, label = label, flags = kHAlignCenter, font = kHeadingFont }
end

-- A panel sliding in from the left, centred on the screen, holding the
-- windows of the table t.
function SlidingPanel(t)
  t.name = "panel"
  t.x, t.y, t.w, t.h = 192, 124, 640, 520
  table.insert(t, 1, Bitmap { name = "panelimage", image = "images/panel", x = 0, y = 0 })
  return tTransitionWindow(t)
end

-- The choice screens' radio buttons "button0" to "button3", one above the
-- other, and the list function that shows one per name (the names arrive
-- as Lua values and are shown as they are, never run as Lua text).
function ChoiceButton(i, caption)
  return MenuButton("button" .. i, 210, 90 + i * 56, caption, nil, kRadio)
end

function ShowChoices(current, count, names)
  for i = 1, 4 do
    local name = names[i]
    SetWindowVisible("button" .. (i - 1), name ~= nil)
    if name then SetLabel("button" .. (i - 1) .. "_caption", name) end
  end
end

-- A choice screen: the window class that fills it, four choice buttons and back.
function ChoiceScreen(class, name, heading, caption)
  MakeDialog {
    SlidingPanel {
      class { name = name, x = 0, y = 0, w = 640, h = 520,
        Heading(heading),
        ChoiceButton(0, caption), ChoiceButton(1, caption), ChoiceButton(2, caption), ChoiceButton(3, caption),
        BackButton(210, 440),
      },
    },
  }
end
