-- Helpers our dialog files share: a button made of the drawn faces with a
-- caption from the string table (a push button unless kind says
-- otherwise), and the sliding panel every screen sits on. Buttons named
-- "startclose" slide their panel out.

kButtonFont = { "fonts/default.mvec", 20, Color(60, 40, 20, 255) }
kHeadingFont = { "fonts/default.mvec", 30, Color(60, 40, 20, 255) }
kBodyFont = { "fonts/default.mvec", 18, Color(40, 30, 20, 255) }
-- A push button has three faces: up, down and under the pointer. A toggle
-- or radio button has a fourth, for "on" under the pointer, which stays
-- the down face so that a chosen button still looks chosen. The default
-- button of a screen (isDefault true) is pressed by Enter too, its cancel
-- button (isCancel true) by Escape.
function MenuButton(name, x, y, caption, command, kind, isDefault, isCancel)
  local faces = { "images/button_up", "images/button_down", "images/button_hover" }
  if kind and kind ~= kPush then table.insert(faces, "images/button_down") end
  return Button { name = name, x = x, y = y, w = 220, h = 48, type = kind or kPush, graphics = faces,
    command = command, default = isDefault == true, cancel = isCancel == true,
    Text { name = name .. "_caption", x = 0, y = 10, w = 220, h = 30, label = caption,
      flags = kHAlignCenter, font = kButtonFont },
  }
end

-- Slides the open screen's panel out, as its Back button does.
function ClosePanel()
  PostMessage(CreateNamedMessage(kButtonPress, "startclose"))
end

-- With no player yet (a first start, or the last one deleted), asks for a
-- player's name; that dialog stays until a name is taken, the game ends, or
-- the player chose to play unsaved (the players' file could not take her).
-- She is then asked again only once that file can be written.
function AskForFirstPlayer()
  if not GetNumUsers or GetNumUsers() ~= 0 then return end
  -- Players that could not be read yet (another copy holds the file) are
  -- not nobody: the menu asks again once they are read.
  if ArePlayersKnown and not ArePlayersKnown() then return end
  if gPlayingUnsaved and not CanKeepPlayers() then return end
  gPlayingUnsaved = DisplayDialog { "scripts/newplayer.lua", first = true } == "unsaved"
end

-- The game could not be saved before the program ends: the player reads
-- why (the text `cause`) and chooses to keep playing (false is returned,
-- the game goes on) or to quit without saving (the program ends). The
-- window's close button asks through this too.
function QuitUnsaved(cause)
  if DisplayDialog { "scripts/quitnotsaved.lua", body = cause } ~= "quit" then
    return false
  end
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
  return true
end

-- Saves the game and ends the program; a save that fails asks first
-- (QuitUnsaved).
function SaveAndQuit()
  local notSaved = SaveGameToQuit()
  if notSaved ~= "" then
    return QuitUnsaved(notSaved)
  end
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
  return true
end

function BackButton(x, y)
  return MenuButton("startclose", x, y, "caption_back")
end

function Heading(label)
  return Text { name = "heading", x = 20, y = 20, w = 600, h = 40, label = label, flags = kHAlignCenter, font = kHeadingFont }
end

-- A panel sliding in from the left, centred on the screen (its top at y
-- when given), holding the windows of the table t.
function SlidingPanel(t, y)
  t.name = "panel"
  t.x, t.y, t.w, t.h = 192, y or 124, 640, 520
  table.insert(t, 1, Bitmap { name = "panelimage", image = "images/panel", x = 0, y = 0 })
  return tTransitionWindow(t)
end

-- The list function of the choice screens: one of the buttons "button0"
-- to "button3" shown per name (the names arrive as Lua values and are shown
-- as they are: never run as Lua text, never read as markup).
function ShowChoices(current, count, names)
  for i = 1, 4 do
    local name = names[i]
    SetWindowVisible("button" .. (i - 1), name ~= nil)
    if name then SetLabel("button" .. (i - 1) .. "_caption", EscapeMarkup(name)) end
  end
end
