-- The game's screen, where the rooms are played: the top game window over
-- the whole screen with the inventory strip of the bag BAG_INV along the
-- bottom over its backdrop (one icon per item; a click on an icon takes that
-- item onto the cursor, a second click puts it back), the line naming the
-- item under the pointer (a label: a press on it walks the heroine, and it
-- never takes the keyboard from the game) and the layer drawn over the HUD.
-- The icons' captions and that line are drawn as the rooms' labels: white
-- text of 20 points outlined in black over a grey box.
MakeDialog { name = "gametop",
  TGame { name = "game", x = 0, y = 0, w = 1024, h = 768,
    Window { name = "return", x = 944, y = 8, w = 72, h = 40 },
    -- The strip's backdrop, under the icons (a window listed earlier lies
    -- below the ones after it): a board with one well per slot, its rounded
    -- rim a little beyond the strip's window. A press anywhere on the board
    -- (the game window takes one on the rim), on an icon or between icons,
    -- is the strip's and never walks the heroine.
    Bitmap { name = "BAG_INV_back", image = "images/inv_strip", x = 206, y = 678 },
    tIconStrip { name = "BAG_INV_strip", x = 212, y = 680, w = 600, h = 80,
      iconbase = "BAG_INV_obj", bag = 0, maxicons = 8, visibleicons = 8,
      ibase_x = 12, igap_x = 72,
      font = { "fonts/arial.mvec", 20, { 1, 1, 1, 1 },
               outline_color = { 0, 0, 0, 1 }, outline_size = 2 },
      icongen = function(bag, index)
        return function() game:UseInventory(bag, index) end
      end,
    },
  },
  tItemLine { name = "inv_desc", x = 312, y = 644, w = 400, h = 34, flags = 5,
    font = { "fonts/arial.mvec", 20, { 1, 1, 1, 1 },
             outline_color = { 0, 0, 0, 1 }, outline_size = 2 } },
  TOverhud { name = "overhud", x = 0, y = 0, w = 1024, h = 768 },
}
