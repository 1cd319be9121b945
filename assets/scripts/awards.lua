-- The awards viewer: the medal grid with the chosen medal's title and text.
MakeDialog {
  SlidingPanel {
    Heading("caption_awards"),
    Text { name = "item_title", x = 40, y = 300, w = 560, h = 30, label = "", font = kButtonFont },
    Text { name = "item_body", x = 40, y = 340, w = 560, h = 80, label = "", font = kBodyFont },
    tAwardsWindow { name = "awards", x = 40, y = 80, w = 560, h = 200 },
    BackButton(210, 440),
  },
}
