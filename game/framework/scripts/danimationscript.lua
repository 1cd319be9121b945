-- The vocabulary of an animated sprite's script. Each sprite runs this in a
-- Lua state of its own before the texture's script text; the sprite binds
-- WaitLuaNextFrame, SetCurrentFrame, Die, Pause, IsPlaying, SetAlpha,
-- SetLayer, RemoveSprite and Random. Frame numbers in scripts count from 1.

local frameDelay = 16

alpha = 1
alphadelta = 0
alphacount = 0

-- A function that calls f with toparams(args); the further arguments are
-- kept in the global args.
function GetClosure(f, ...)
    args = {...}
    return function()
        return f(toparams(args))
    end
end

function delay(ms)
    frameDelay = ms
end

function pause(ms)
    WaitLuaNextFrame(ms)
end

function showFrame()
    WaitLuaNextFrame(frameDelay)
end

function fadeout(n)
    alphadelta = -alpha / n
    alphacount = n
end

function fadein(n)
    alphadelta = (1 - alpha) / n
    alphacount = n
end

function setAlpha(a)
    alpha = a
    SetAlpha(a)
end

-- Shows each listed frame for the frame delay, stepping a running fade once
-- per frame.
function frames(list)
    count = #list
    for i = 1, count do
        frame = list[i]
        if alphacount ~= 0 then
            alpha = alpha + alphadelta
            SetAlpha(alpha)
            alphacount = alphacount - 1
            if alphacount == 0 then
                alphadelta = 0
            end
        end
        SetCurrentFrame(frame - 1)
        WaitLuaNextFrame(frameDelay)
    end
end

function framerange(a, b)
    local step = 1
    if b < a then
        step = -1
    end
    for z = a, b, step do
        frames({z})
    end
end

function loop(n, list)
    for i = 1, n do
        frames(list)
    end
end

function looprange(n, a, b)
    for i = 1, n do
        framerange(a, b)
    end
end

-- Loads another animation (through the host's Load and GetScript) and runs
-- its function: the table's field anim, else DoAnim.
function run(t)
    local file = t[1]
    local image = t.image or ""
    local mask = t.mask or ""
    local name = t.anim or "DoAnim"
    if Load(file, image, mask) then
        local chunk = loadstring(GetScript() .. "; " .. name .. "()")
        if chunk then
            chunk()
        end
    end
end

function die()
    Die()
end

function halt()
    Pause(true, -1)
end

function isPlaying(depth)
    return IsPlaying(depth or -1)
end

function endReferences()
end

function stop(depth)
    Pause(true, depth or -1)
end

function random(min, max)
    return Random(min, max)
end
