-- The particle script library, loaded into every new particle script state.
-- Operators on particle members and values build expression trees
-- ({cmd = type, params = operands}); CompileParam turns a tree into
-- instructions, and member:Init / member:Anim make it the member's start
-- value or its per-frame update.

-- Blend modes and the renderer option that sets them.
kBlendNormal = 0
kBlendOpaque = 1
kBlendAdditiveAlpha = 2
kBlendSubtractive = 3
kBlendMultiplicative = 4
kBlendMode = "blendmode"

-- Trees combine through operators; a number key takes one component.
local function SetOperators(mt)
  for event, name in pairs({__lt = "lt", __le = "le", __add = "add", __sub = "sub", __div = "div",
                            __mul = "mul", __unm = "unm"}) do
    mt[event] = function(...) return CreateValue(name, {...}) end
  end
end

ValueMT = {}
SetOperators(ValueMT)
ValueMT.__index = function(tree, key)
  if type(key) == "number" then
    return CreateValue("vindex", {tree, key})
  end
  return ValueMT[key]
end

-- A new tree node (kept in the global t).
function CreateValue(name, args)
  t = {cmd = name, params = args}
  setmetatable(t, ValueMT)
  return t
end

-- Member handles combine the same way; a number key takes one float of
-- the particle, counted from the member's first.
SetOperators(ParticleMemberMT)
ParticleMemberMT.__index = function(handle, key)
  if type(key) == "number" then
    base, size = GetParticleMemberParts(handle)
    return CreateValue("index", {base, key})
  end
  return ParticleMemberMT[key]
end

-- member:Init(tree) sets the member when a particle is created,
-- member:Anim(tree) on every update.
ParticleMemberMT.Init = function(handle, tree)
  base, size = GetParticleMemberParts(handle)
  CompileParameters({CreateValue("assign", {tree, base, size})})
  AccumulateInitStream()
end
ParticleMemberMT.Anim = function(handle, tree)
  base, size = GetParticleMemberParts(handle)
  CompileParameters({CreateValue("assign", {tree, base, size})})
  AccumulateAnimStream()
end

-- Lua turns < and <= into booleans, so comparisons are functions.
function fGreater(a, b) return fLess(b, a) end
function fGreaterEqual(a, b) return fLessEqual(b, a) end

-- A statement run on every update (both append to the update program).
function Init(statement)
  CompileParameters({statement})
  AccumulateAnimStream()
end
function Anim(statement)
  CompileParameters({statement})
  AccumulateAnimStream()
end

-- Compiles every element of the list in order; answers their widths
-- (also kept in the global sizes).
function CompileParameters(list)
  local widths = {}
  sizes = widths
  table.foreachi(list, function(i, value) widths[i] = CompileParam(value) end)
  sizes = widths
  return widths
end

-- Spawns particles, then calls the script's Create.
function Spawn(num)
  CreateParticles(num)
  Create()
end

-- Constant values and vectors of expressions.
function Value(x) return setmetatable({x}, ValueMT) end
function Vec2(x, y) return setmetatable({x, y}, ValueMT) end
function Vec3(x, y, z) return setmetatable({x, y, z}, ValueMT) end
function Color(r, g, b, a) return setmetatable({r, g, b, a}, ValueMT) end

function SetBlendMode(mode)
  SetRendererOption1(kBlendMode, mode)
end

-- A steady spawn count per frame that carries the remainder over.
function NewParticleGenerator()
  local counter = 0
  ParticlesPerSecond = function(pps, ms)
    counter = counter + ms
    local n = math.floor(counter / 1000 * pps)
    counter = counter - math.floor(n * 1000 / pps)
    return n
  end
  return ParticlesPerSecond
end

-- A function of elapsed seconds that turns true on the first call after
-- the time has run out.
function NewTimeout(seconds)
  local remaining = seconds
  return function(s)
    if remaining < 0 then
      return true
    end
    remaining = remaining - s
    return false
  end
end

function SetTexture(name)
  _SetTexture(name)
end

function RequireVelocity()
  if not pVelocity then
    pVelocity = Allocate(2)
  end
end

function SetUpGravity(accel)
  RequireVelocity()
  pVelocity:Anim(pVelocity + fTimeScale(Vec2(0, accel)))
end

-- Scripts without an Update of their own keep this one.
function Update()
end

-- Editor hooks: outside the editor they answer their defaults.
function GUI_Slider(value) return value end
function GUI_Texture(value) return value end
function GUI_Select(value) return value end
function GUI_PickTexture(value) return value end
function GUI_ColorPick(r, g, b, a) return r, g, b, a end
function GUI_Graph(t) return t end
