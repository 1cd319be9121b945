-- Options: the volumes and speeds, full screen, our cursors and mute.
local function Row(name, caption, y)
  return Text { name = name .. "_caption", x = 40, y = y, w = 250, h = 30, label = caption, font = kBodyFont }
end

-- A slider on the groove of the rail pieces, with its thumb.
local function VolumeSlider(name, y)
  return Slider { name = name, x = 300, y = y, w = 280, h = 28,
    railtop = "images/rail_top", railmid = "images/rail_mid", railbot = "images/rail_bottom",
    sliderimage = "images/thumb", sliderrollimage = "images/thumb_hover" }
end

-- A check box: off, on, and the two under the pointer. A click flips it and
-- runs its command. The window ticks the boxes from the player's stored
-- settings when Options opens (Game cursors and Mute are stored as their
-- commands flip them) and keeps the full-screen box showing the game's
-- present state.
local function CheckBox(name, y, command)
  return Button { name = name, x = 300, y = y, type = kToggle, command = command,
    graphics = { "images/check_off", "images/check_on", "images/check_off_hover", "images/check_on_hover" } }
end

MakeDialog {
  SlidingPanel {
    TOptions { name = "options", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_options"),
      Row("sfx", "caption_sfxlevel", 90), VolumeSlider("sfxlevelslider", 91),
      Row("music", "caption_musiclevel", 130), VolumeSlider("musiclevelslider", 131),
      Row("vox", "caption_voxlevel", 170), VolumeSlider("voxlevelslider", 171),
      Row("walk", "caption_walkspeed", 210), VolumeSlider("walkspeedslider", 211),
      Row("talk", "caption_talkspeed", 250), VolumeSlider("talkspeedslider", 251),
      Row("fullscreen", "caption_fullscreen", 300),
      CheckBox("fullscreen", 300, function() ToggleFullScreen() end),
      Row("customcursors", "caption_customcursors", 340),
      CheckBox("customcursors", 340, function() ToggleCustomCursors() end),
      Row("mute", "caption_mute", 380),
      CheckBox("mutebox", 380, function() ToggleSoundMute() end),
      MenuButton("startclose", 210, 440, "caption_back", function() SaveVolumes() end),
    },
  },
}
