-- Our main menu: the backdrop, the drifting clouds and the car show, the
-- sparks, the welcome line and one button per screen. New Game starts the
-- first room of the catalogue (over a saved game, only once the player
-- answered the question that it will be replaced); Continue, shown only when the current player
-- has a saved game, goes back to the room that game was saved in; a scene
-- chosen on Scenes is entered as the main room, with the player's saved
-- bag. With the last player deleted on Change Player, a new name is asked
-- for. A saved game that cannot be read now (another copy of the game holds
-- the players' file) keeps Continue's place, the line under the buttons
-- says so, and neither Continue nor New Game starts over it: each says so
-- again.
local function ShowContinue()
  local unreadable = IsSavedGameUnreadable()
  SetWindowVisible("continue", unreadable or IsSavedGamePresent())
  SetLabel("savednote", unreadable and GetString("caption_savedunreadablenote") or "")
end

local function TellUnreadable()
  DisplayDialog { "scripts/ok.lua", title = "caption_savedgame", body = "caption_savedunreadable" }
  ShowContinue()
end

-- Loads the game (load() is true when it did), then plays it on the game
-- screen until that screen closes.
local function Play(load, what)
  if not load() then
    DebugOut("The game could not start (" .. what .. ")")
    if IsSavedGameUnreadable() then TellUnreadable() else ShowContinue() end
    return
  end
  StopMusic()
  DoModal("scripts/game.lua")
  RestartMusic()
  ShowContinue()
end

local function Start(mode)
  return function()
    Play(function() return SetStartMode(mode) end, "start mode " .. tostring(mode))
  end
end

-- A new game replaces the current player's saved game as soon as it starts:
-- with one, the player is asked first, and Cancel or Escape keeps it.
local function NewGame()
  if IsSavedGameUnreadable() then
    TellUnreadable()
    return
  end
  if IsSavedGamePresent() and DisplayDialog { "scripts/newgame.lua" } ~= "start" then
    ShowContinue()
    return
  end
  Start(STARTMODE.NEW)()
end

local function Open(path)
  return function()
    DoModal(path)
    AskForFirstPlayer()
    SetWelcomeName()
    ShowContinue()
  end
end

-- The scene choice: the scene chosen there (gChosenScene, an index into the
-- catalogue) is entered once its screen has gone.
local function ChooseScene()
  gChosenScene = nil
  DoModal("scripts/choosescene.lua")
  local chosen = gChosenScene
  gChosenScene = nil
  if chosen then
    Play(function() return StartAtScene(chosen) end, "scene " .. tostring(chosen))
  end
end

-- Quit saves first what a refused save left unsaved (the game held since),
-- and when that fails asks as Quit Game does (SaveAndQuit, scripts/ui.lua).
local function Quit()
  SaveAndQuit()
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
    MenuButton("newgame", 272, 200, "caption_newgame", NewGame),
    MenuButton("continue", 272, 256, "caption_continue", Start(STARTMODE.LOAD)),
    MenuButton("play", 272, 312, "caption_play", ChooseScene),
    MenuButton("options", 272, 368, "caption_options", Open("scripts/options.lua")),
    MenuButton("awards", 532, 200, "caption_awards", Open("scripts/awards.lua")),
    MenuButton("hiscores", 532, 256, "caption_hiscores", Open("scripts/hiscores.lua")),
    MenuButton("credits", 532, 312, "caption_credits", Open("scripts/credits.lua")),
    MenuButton("changeplayer", 532, 368, "caption_changeplayer", Open("scripts/chooseplayer.lua")),
    MenuButton("quit", 402, 424, "caption_quit", Quit),
    -- Pressed by the menu itself when a newcomer who plays unsaved can be
    -- kept now (the players' file can be written): her name is asked; and
    -- when the players are read after a start that could not read them:
    -- the greeting and Continue are hers.
    Button { name = "askname", x = 0, y = 0, w = 0, h = 0, command = function()
      AskForFirstPlayer()
      SetWelcomeName()
      ShowContinue()
    end },
    Text { name = "savednote", x = 162, y = 484, w = 700, h = 30, label = "", flags = kHAlignCenter, font = kBodyFont },
  },
}
SetWindowVisible("askname", false)
ShowContinue()
