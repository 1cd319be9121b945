-- The quad benchmark's frame drawn by a peer 2-D framework (Debian's love
-- 11.4), for comparing against bench/bench_quads1024: 10,000 blended 32x32
-- quads a frame at 1024x768 from one 256x256 image, at the same scattered
-- positions. Prints the mean frame time over 200 frames after 20 to warm up.
--   love tools/peerquads                  SpriteBatch refilled every frame
--   MODE=each love tools/peerquads        each quad drawn on its own
--   FINISH=1 love tools/peerquads         each frame finished (glFinish)
-- On SDL's offscreen driver a swap is no flush, so without FINISH frames are
-- measured back to back, not each one finished as the benchmark does.
local mode = os.getenv("MODE") or "batch"
local finish = os.getenv("FINISH") == "1"
local gl
if finish then
  local ffi = require("ffi")
  ffi.cdef("void glFinish(void);")
  gl = ffi.load("libGL.so.1")
end
local img, batch, quads, frames, t0

function love.load()
  local data = love.image.newImageData(256, 256)
  data:mapPixel(function(x, y) return x / 255, y / 255, ((x + y) % 256) / 255, 0.5 end)
  img = love.graphics.newImage(data)
  batch = love.graphics.newSpriteBatch(img, 10000, "stream")
  quads = {}
  local seed = 12345
  local function nxt()
    seed = (seed * 1664525 + 1013904223) % 4294967296
    return math.floor(seed / 256)
  end
  for i = 1, 10000 do
    local x = nxt() % (1024 - 32)
    local y = nxt() % (768 - 32)
    local cell = nxt() % 64
    quads[i] = {x, y, love.graphics.newQuad((cell % 8) * 32, math.floor(cell / 8) * 32, 32, 32, 256, 256)}
  end
  frames = 0
end

function love.draw()
  love.graphics.clear(0, 0, 0, 1)
  love.graphics.setColor(1, 1, 1, 0.75)
  if mode == "batch" then
    batch:clear()
    for i = 1, 10000 do
      local q = quads[i]
      batch:add(q[3], q[1], q[2])
    end
    love.graphics.draw(batch)
  else
    for i = 1, 10000 do
      local q = quads[i]
      love.graphics.draw(img, q[3], q[1], q[2])
    end
  end
  if finish then
    love.graphics.flushBatch()
    gl.glFinish()
  end
  frames = frames + 1
  if frames == 20 then t0 = love.timer.getTime() end
  if frames == 220 then
    io.write(string.format("%s%s: %.2f ms/frame\n", mode, finish and ", finished" or "",
                           (love.timer.getTime() - t0) * 1000 / 200))
    io.flush()
    love.event.quit()
  end
end
