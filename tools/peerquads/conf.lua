-- A 1024x768 window without vsync; no sound.
function love.conf(t)
  t.window.width = 1024
  t.window.height = 768
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
end
