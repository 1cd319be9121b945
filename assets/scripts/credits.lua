-- Credits: the text of credits.txt rolling up the panel.
MakeDialog {
  SlidingPanel {
    Heading("caption_credits"),
    TCredits { name = "credits", x = 40, y = 80, w = 560, h = 340, file = "credits.txt", time = 30,
      fontsize = 20, columnwidth = 560, columngap = 0 },
    BackButton(210, 440),
  },
}
