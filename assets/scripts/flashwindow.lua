-- The window a story movie plays in. There is no movie player here: the
-- window holds only a button that closes it.
MakeDialog {
  Window { name = "flashwindow", x = 0, y = 0, w = 1024, h = 768,
    MenuButton("skip", 402, 700, "caption_skip", function() CloseWindow() end),
  },
}
