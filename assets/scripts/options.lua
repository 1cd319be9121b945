-- Options: the volumes and speeds, full screen, our cursors and mute.
local function Row(name, caption, y)
  return Text { name = name .. "_caption", x = 40, y = y, w = 250, h = 30, label = caption, font = kBodyFont }
end

MakeDialog {
  SlidingPanel {
    TOptions { name = "options", x = 0, y = 0, w = 640, h = 520,
      Heading("caption_options"),
      Row("sfx", "caption_sfxlevel", 90), Slider { name = "sfxlevelslider", x = 300, y = 95, w = 280, h = 20 },
      Row("music", "caption_musiclevel", 130), Slider { name = "musiclevelslider", x = 300, y = 135, w = 280, h = 20 },
      Row("vox", "caption_voxlevel", 170), Slider { name = "voxlevelslider", x = 300, y = 175, w = 280, h = 20 },
      Row("walk", "caption_walkspeed", 210), Slider { name = "walkspeedslider", x = 300, y = 215, w = 280, h = 20 },
      Row("talk", "caption_talkspeed", 250), Slider { name = "talkspeedslider", x = 300, y = 255, w = 280, h = 20 },
      Row("fullscreen", "caption_fullscreen", 300),
      Button { name = "fullscreen", x = 300, y = 300, w = 28, h = 28, type = kToggle, graphics = { "images/button_up", "images/button_down", "images/button_hover" }, scale = 0.13 },
      Row("customcursors", "caption_customcursors", 340),
      Button { name = "customcursors", x = 300, y = 340, w = 28, h = 28, type = kToggle, graphics = { "images/button_up", "images/button_down", "images/button_hover" }, scale = 0.13 },
      Row("mute", "caption_mute", 380),
      Button { name = "mutebox", x = 300, y = 380, w = 28, h = 28, type = kToggle, graphics = { "images/button_up", "images/button_down", "images/button_hover" }, scale = 0.13 },
      MenuButton("startclose", 210, 440, "caption_back", function() SaveVolumes() end),
    },
  },
}
