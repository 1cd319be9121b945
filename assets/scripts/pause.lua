-- The pause dialog: the game waits until Resume is pressed.
MakeDialog {
  SlidingPanel {
    Heading("caption_paused"),
    MenuButton("startclose", 210, 440, "caption_resume"),
  },
}
