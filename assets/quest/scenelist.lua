-- Our scene catalogue: the scenes offered on the scene choice screen, the
-- named cursors and the medals with their points. A plain name is a room
-- of the folder "quest/": its script is quest/<name>.lua.
scenelist = {
  "yard",
  "shed",
}

-- Each cursor: its name, its image, the hot spot and, true for the plain
-- arrows, that the system's arrow stands in for it while the player has
-- "Game cursors" unticked in Options.
cursorlist = {
  { "cursor", "cursor/cursor", 0, 0, true },
  { "cursor_inactive", "cursor/cursor_inactive", 0, 0, true },
  { "cursor_object", "cursor/cursor_object", 0, 0 },
  { "cursor_speech", "cursor/cursor_speech", 0, 0 },
  { "busy", "cursor/busy", 0, 0 },
  { "hand", "cursor/hand", 10, 2 },
}

awardlist = {
  { "tillory_b1_minidesserts", 10 },
  { "tillory_b1_tablelinens", 10 },
  { "tillory_b2_cookies", 15 },
  { "tillory_b2_babyfood", 15 },
  { "tillory_b3_turbostroller", 20 },
  { "tillory_b3_tobbinsoutfit", 20 },
  { "tillory_balloons", 25 },
  { "tillory_recycle", 25 },
  { "tillory_finish", 50 },
  { "tillory_babyfood", 10 },
  { "tillory_booksorting", 10 },
  { "tillory_cookiedecorate", 10 },
  { "tillory_giftstacking", 10 },
  { "tillory_cookiecutting", 10 },
  { "tillory_wordscramble", 10 },
}
