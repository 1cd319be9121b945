-- The window and dialog library: run once by the window script when it is
-- built. It defines the constants that window descriptions use, the
-- description builders, the default-style functions and the functions that
-- open dialogs and wait for their messages inside the dialog coroutine.

-- The library's own lines go to the engine log (the scripts' DebugOut
-- writes nothing).
local DebugOut = _LibraryLog or DebugOut

-- Kept from the start, so that no script can replace it.
local ReportScreenError = _ReportScreenError

-- Reports an error a dialog's code raised, once: the game shows it to the
-- player (in its message dialog, which this waits for) and logs it, where
-- it has set a reporter. Without one, and for an error raised while an
-- error is being shown (the message dialog's own, say), it goes to the
-- script host's "_ALERT", which logs it. where names the dialog file or
-- says that a command failed.
local reporting = false
local function ReportError(message, where)
  if not reporting and ReportScreenError then
    reporting = true
    local shown = ReportScreenError(where, message)
    reporting = false
    if shown then
      return
    end
  end
  if _ALERT then
    _ALERT(message)
  end
end

-- Runs a command a window handed over; an error in it is reported and ends
-- only the command, so the dialog that waits goes on.
local function RunCommand(cmd)
  local ok, result = pcall(cmd)
  if ok then
    return result
  end
  ReportError(result, "a command on the screen")
  return nil
end

-- Reads a dialog file into the modal window pushed for it; when the file
-- fails, the modal window is popped again (the screen below is back), then
-- the error is reported.
local function ReadDialogFile(path, name)
  local ok, message = pcall(ReadFile, path)
  _EndDescription()
  if ok then
    return true
  end
  PopModal(name)
  ReportError(message, path)
  return false
end

-- Text alignment and flags.
kHAlignLeft = 0
kHAlignCenter = 1
kHAlignRight = 2
kVAlignTop = 0
kVAlignCenter = 4
kVAlignBottom = 8
kNoWrap = 16

-- Button types and their label alignments.
kPush = 0
kToggle = 1
kRadio = 2
kPushButtonAlignment = 5
kToggleButtonAlignment = 5
kRadioButtonAlignment = 4

kAllLayers = -1
kCenter = 80000
kMax = 160000
kDefault = 128

-- Message kinds.
kGeneric = 0
kCloseWindow = 1
kDefaultAction = 2
kButtonPress = 3
kPressAnyKey = 4
kQuitNow = 5
kModalClosed = 6
kTextEditChanged = 7
kCommandOnly = 8
kSliderValChanged = 9
kSliderMouseUp = 10
kSliderPageUp = 11
kSliderPageDown = 12
kLowMemoryWarning = 13
kUserMessageBase = 1000

-- Game-state keys.
kCmdLine = "cmdline"
kLevel = "level"
kSubLevel = "sublevel"
kPause = "pause"
kMute = "mute"
kBreakNow = "breaknow"
kScore = "score"
kGameMode = "gamemode"
kGameOver = "gameover"
kRestartButton = "restartbutton"
kSystemMode = "systemmode"
kMaxLevel = "maxlevel"

-- Setting keys.
kCheatMode = "cheatmode"
kComputerId = "computerid"
kInstallKey = "installkey"
kGameName = "gamename"
kGameVersion = "version"
kEncryptionKey = "encryptionkey"
kHiscoreLocalOnly = "hiscorelocal"
kHiscoreAnonymous = "hiscoreanon"

-- Animation time values.
kTimePause = -1
kTimeDefault = -2

gDeferredCommand = nil
gReturnValue = nil
idtable = {}
gParent = {}
gCurrentDefaultStyle = {}
gClosedWindows = {}
gCommandQueue = {}
gMessageQueue = {}
gDialogTable = {}
gAnimData = {}
gCurID = 100
gBeginGroup = 0

-- Building windows ---------------------------------------------------------

function Creating(typename, t)
end

function CustomCreator(x)
end

function DoWindow(t)
  t.beginGroup = gBeginGroup
  gBeginGroup = 0
  GenericCreate(t)
  MakeDialog(t)
  PopWindow()
end

function MakeDialog(t)
  local style = gCurrentDefaultStyle
  if t.name and t.name ~= "" then
    SetWindowName(t.name)
  end
  for _, child in ipairs(t) do
    child()
  end
  typename = t.typename
  SetDefaultStyle(style)
  if typename then
    PostCreate(t, typename)
  end
end

function Group(t)
  return function() MakeDialog(t) end
end

function FitToChildren()
  return function() DoFitToChildren() end
end

function SelectLayer(n)
  return function() DoSelectLayer(n) end
end

function SetBeginGroup(x)
  gBeginGroup = 1
end

function BeginGroup()
  return function() SetBeginGroup() end
end

function SetDefault(x)
  return function() end
end

function SetFocus(name)
  RealSetFocus(name)
end

function Push(x)
  table.insert(gParent, 1, x)
end

function Pop()
  table.remove(gParent, 1)
end

function DistributeX(n)
  divisor = n + 1
  local result = {}
  for i = 1, n do
    d = i / divisor * gDialogWidth
    result[i] = d
  end
  return result
end

function DistributeY(n)
  local result = {}
  for i = 1, n do
    result[i] = i / (n + 1) * gDialogHeight
  end
  return result
end

function Color(r, g, b, a)
  if a then
    return { r / 255, g / 255, b / 255, a / 255 }
  end
  return { r / 255, g / 255, b / 255, 1 }
end

function FColor(r, g, b, a)
  if a then
    return { r, g, b, a }
  end
  return { r, g, b, 1 }
end

-- Styles --------------------------------------------------------------------

-- Longest chain of "parent" links a look-up follows (a chain that leads
-- back to itself would never end).
local kMaxStyleLinks = 64

-- The value of key in t; else, unless recursive, in the default style and
-- its parents; when recursive, in t's parents.
function GetTag(t, key, recursive)
  local value = t[key]
  if value ~= nil then
    return value
  end
  local style = t.parent
  if recursive ~= true then
    style = gCurrentDefaultStyle
  end
  local links = 0
  while type(style) == "table" do
    value = style[key]
    if value ~= nil then
      return value
    end
    links = links + 1
    if links > kMaxStyleLinks then
      DebugOut("GetTag: style parents chained more than " .. kMaxStyleLinks .. " deep looking up " .. tostring(key))
      return nil
    end
    style = style.parent
  end
  return nil
end

function SetDefaultStyle(s)
  gCurrentDefaultStyle = s
end

function SetStyle(s)
  return function() SetDefaultStyle(s) end
end

function AppendStyle(s)
  return function()
    s.parent = gCurrentDefaultStyle
    SetDefaultStyle(s)
  end
end

function ModifyStyle(s)
  return function()
    for k, v in pairs(s) do
      gCurrentDefaultStyle[k] = v
    end
  end
end

function PopStyle()
  return function()
    if gCurrentDefaultStyle.parent then
      SetDefaultStyle(gCurrentDefaultStyle.parent)
    end
  end
end

-- Dialogs and messages -----------------------------------------------------

function WaitForMessage(timeout, skipQueue)
  if skipQueue ~= true and #gMessageQueue > 0 then
    return table.remove(gMessageQueue)
  end
  local msg, cmd = HandleGetMessage(timeout)
  if cmd then
    gYieldResult = RunCommand(cmd)
    return WaitForMessage(timeout, skipQueue)
  end
  if #gCommandQueue > 0 then
    local queued = table.remove(gCommandQueue)
    gYieldResult = RunCommand(queued)
    if msg then
      table.insert(gMessageQueue, msg)
    end
    return WaitForMessage(timeout, skipQueue)
  end
  return msg
end

function FlushMessages()
  while HandleGetMessage(1) do
  end
  gCommandQueue = {}
  gMessageQueue = {}
end

function Yield(...)
  return coroutine.yield(...)
end

function ReadFile(path)
  return dofile(path)
end

function WaitForCloseMessage(name)
  while true do
    local msg = WaitForMessage()
    if msg then
      gLastMessage = msg
      if msg.type == kModalClosed then
        if msg.name == name then
          return
        end
        gClosedWindows[msg.name] = true
      end
    end
    if gClosedWindows[name] == true then
      gClosedWindows[name] = nil
      return
    end
  end
end

function DoModal(path)
  local name = PushModal(path)
  if not ReadDialogFile(path, name) then
    return nil
  end
  DoFitToChildren()
  WaitForCloseMessage(name)
  local result = gReturnValue
  gReturnValue = nil
  return result
end

function DoMainWindow(path)
  PushModal(path)
  local depth = GetWindowDepth()
  ReadFile(path)
  _EndDescription()
  DoFitToChildren()
  repeat
    gLastMessage = WaitForMessage()
  until GetWindowDepth() < depth
end

function DisplayDialog(t)
  local path = t[1]
  if path == nil or path == "" then
    DebugOut("DisplayDialog called with empty script; aborting")
    return
  end
  local name = PushModal(path)
  gDialogTable = t
  if not ReadDialogFile(path, name) then
    return nil
  end
  WaitForCloseMessage(name)
  local result = gReturnValue
  gReturnValue = nil
  return result
end

function ModalReturn(v)
  gReturnValue = v
end

function CloseWindow(v)
  PostMessage(CreateCloseMessage())
  if v ~= nil then
    ModalReturn(v)
  end
end

function PopModal(name)
  DoPopModal(name)
end

function SwapToModal(path)
  ClearModalChildren()
  ReadFile(path)
  _EndDescription()
  DoFitToChildren()
end

function Pause(ms, breakOnKey)
  local finish = GetTimer() + ms
  while GetTimer() < finish do
    local msg = WaitForMessage(finish - GetTimer(), true)
    if msg then
      if msg.type == kPressAnyKey and breakOnKey then
        return
      end
      table.insert(gMessageQueue, msg)
    end
  end
end

function GetString(label, a1, a2, a3, a4, a5)
  local function text(v)
    if v == nil then
      return ""
    end
    return tostring(v)
  end
  return _GetString(label, text(a1), text(a2), text(a3), text(a4), text(a5))
end

function SetBitmap(name, image, scale)
  _SetBitmap(name, image, scale or 1)
end

function RegisterHotkey(key, name)
  if key and name then
    _RegisterHotkey(key, name)
  end
end

function SetState(key, value)
  if type(value) == "boolean" then
    value = value and 1 or 0
  end
  _SetState(tostring(key), tostring(value))
end

function GetClosure(f, ...)
  args = { ... }
  local held = args
  return function() return f(toparams(held)) end
end

-- Movies: the native calls run outside the coroutine --------------------------

function StartMovie(movie, translate, allowInput)
  DebugOut("StartMovie: Movie:" .. tostring(movie) .. " Translate:" .. tostring(translate)
    .. "  AllowInput:" .. tostring(allowInput))
  gDeferredCommand = function() return _StartMovie(movie, translate, allowInput) end
  local result = Yield()
  DebugOut("StartMovie xResult = " .. tostring(result))
  return result
end

function IsMoviePlaying()
  gDeferredCommand = function() return _IsMoviePlaying() end
  return Yield()
end

function SetMovieVariable(name, value)
  gDeferredCommand = function() return _SetMovieVariable(name, value) end
  return Yield()
end

function GetMovieVariable(name, default)
  gDeferredCommand = function() return _GetMovieVariable(name, default) end
  return Yield()
end

function DisplaySplash(movie, image, ms)
  PushModal("DisplaySplash")
  local translate = GetTag({}, "translate") or false
  local allowInput = GetTag({}, "allowInput") or false
  local disableAbort = GetTag({}, "disableAbort") or false
  inMovie = StartMovie(movie, translate, allowInput)
  local finish = GetTimer() + (ms or 0)
  if not inMovie then
    local overlay = GetTag({}, "splashoverlay") or Group {}
    if image == nil then
      -- Nothing to show: the empty modal goes again so that it swallows no
      -- input.
      PopModal("DisplaySplash")
      return
    end
    if Bitmap then
      MakeDialog { Bitmap { name = "splashimage", image = image, autoscale = true, overlay } }
    end
    UpdateWindow()
    Pause(50)
    UpdateWindow()
    Pause(50)
  end
  if inMovie or ImageLoaded("splashimage") == true then
    while true do
      local msg = WaitForMessage(1)
      if not inMovie and GetTimer() > finish then
        DebugOut("timeout!")
        break
      end
      if msg then
        if msg.type == kCloseWindow then
          DebugOut("message == kCloseWindow")
          break
        elseif msg.type == kModalClosed then
          if msg.name == "DisplaySplash" then
            DebugOut("message == kModalClosed")
            break
          end
          gClosedWindows[msg.name] = true
        elseif msg.type == kPressAnyKey and not disableAbort then
          break
        end
      end
      if inMovie and IsMoviePlaying() == false then
        break
      end
    end
  end
  if inMovie then
    StopMovie()
  end
  PopModal("DisplaySplash")
end

-- Assets ------------------------------------------------------------------------

function Load(name, group)
  _Load(name, group or "")
end

function Unload(name, group)
  _Unload(name, group or "")
end

local delayedUnloads = {}

function DelayedUnload(name, group)
  table.insert(delayedUnloads, { name, group })
end

function Flush()
  for _, pair in ipairs(delayedUnloads) do
    Unload(pair[1], pair[2])
  end
  delayedUnloads = {}
end

-- Animation scripts (they act on thisAnim, set by the animation system) --------

function Gosub(timeline, frame)
  thisAnim.stack = thisAnim.stack or {}
  table.insert(thisAnim.stack, thisAnim.current)
  thisAnim.switchtotimeline = timeline
  if frame then
    thisAnim.jumpto = frame
  end
end

function Returnsub()
  local stack = thisAnim.stack
  local top = stack and stack[#stack]
  if top == nil then
    _ALERT("Error! Animation stack empty, but Returnsub() was called!")
    return
  end
  table.remove(stack)
  thisAnim.switchtotimeline = top.a
  thisAnim.jumpto = top.kf + 1
end

function GotoFrame(n)
  thisAnim.jumpto = n
end

function GotoTimeline(t, frame)
  thisAnim.switchtotimeline = t
  if frame then
    thisAnim.jumpto = frame
  end
end

-- Calls of services this engine does not offer: they do nothing. --------------

local function nothing() end
local function zero() return 0 end

FB_SetState = nothing
Facebook_PostNewsStream = nothing
Facebook_PostPhoto = nothing
Facebook_FriendList = nothing
FBPauseAudio = nothing
Facebook_TriggerMedalPopup = nothing
Facebook_StartLogin = nothing
Facebook_UpdateLogin = nothing
Facebook_StopLogin = nothing
Facebook_StartLogout = nothing
Facebook_UpdateLogout = nothing
Facebook_StopLogout = nothing
Facebook_IsLoggedIn = nothing
Facebook_SaveCurrentUser = nothing
Facebook_LogoutCurrentUser = nothing
Facebook_RemoveRequest = nothing
SetGlobalIntPreference = nothing
CommitQueuedSaves = nothing
FB_GetScreenWidth = zero
FB_GetScreenHeight = zero
GetModalWindowTime = zero
GetGlobalIntPreference = zero
function FB_GetTopModalWindow() return "" end
function IsModalWindowOpen() return false end
function Facebook_IsVersionTwo() return false end
