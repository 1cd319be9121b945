-- Credits: the text of credits.txt rolling up the panel.
MakeDialog {
  SlidingPanel {
    Heading("caption_credits"),
    -- A loop of 30 seconds after a still start of 2; dark ink on the cream
    -- panel; the full-width lines span both columns (twice the column width
    -- and the gap), the window's width.
    TCredits { name = "credits", x = 40, y = 80, w = 560, h = 340, file = "credits.txt", time = 30000, intropause = 2000,
      fontsize = 20, columnwidth = 280, columngap = 0,
      fontcolor = Color(40, 30, 20, 255), headercolor = Color(140, 60, 20, 255) },
    BackButton(210, 440),
  },
}
