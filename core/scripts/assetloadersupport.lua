-- The Lua side of the script-driven asset loader, run in each loader's
-- scratch state. An asset list is a Lua array: a string is a mask ("-" in
-- front excludes, a trailing "*" is ignored, every mask covers the whole
-- tree under it), a nested array is processed in place, and a function
-- (usually made by AsAtlas) is called. The natives GetNextFile, _AddFiles,
-- _StartAtlas and _EndAtlas come from the loader; "file" and "exclude" are
-- scratch globals. Lists nest at most 64 deep (a list that holds itself is
-- a script error, not an endless walk) and one run walks at most 100,000
-- entries (lists shared many times over would otherwise take for ever).

function DoAddFiles(prefix, remove, recurse)
  file = ""
  while true do
    file = GetNextFile(prefix, file, recurse)
    if file == "" then
      break
    end
    _AddFiles(file, remove, false)
  end
end

function CleanFiles(pattern)
  if string.sub(pattern, -1) == "*" then
    return string.sub(pattern, 1, -2)
  end
  return pattern
end

function Add(pattern)
  DoAddFiles(CleanFiles(pattern), false, false)
end

function AddTree(pattern)
  DoAddFiles(CleanFiles(pattern), false, true)
end

function Exclude(pattern)
  DoAddFiles(CleanFiles(pattern), true, false)
end

function ExcludeTree(pattern)
  DoAddFiles(CleanFiles(pattern), true, true)
end

function AsAtlas(t)
  return function()
    _StartAtlas(t.name or "")
    Load(t)
    _EndAtlas()
  end
end

function HandleMask(text)
  exclude = false
  if string.sub(text, 1, 1) == "-" then
    text = string.sub(text, 2)
    exclude = true
  end
  if string.sub(text, -1) == "*" then
    text = string.sub(text, 1, -2)
  end
  DoAddFiles(text, exclude, true)
end

local maxListDepth = 64
local maxEntries = 100000
local listDepth = 0
local entries = 0

function Load(t)
  if listDepth >= maxListDepth then
    listDepth = 0
    error("asset lists nested deeper than " .. maxListDepth, 0)
  end
  listDepth = listDepth + 1
  for _, v in ipairs(t) do
    entries = entries + 1
    if entries > maxEntries then
      listDepth = 0
      error("asset lists hold more than " .. maxEntries .. " entries", 0)
    end
    if type(v) == "table" then
      Load(v)
    elseif type(v) == "function" then
      v()
    else
      HandleMask(v)
    end
  end
  listDepth = listDepth - 1
end
