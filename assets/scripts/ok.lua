-- A message with one button: the text in gDialogTable.text (a label of the
-- string table), closed by OK.
local t = gDialogTable or {}
MakeDialog {
  SlidingPanel {
    Heading(t.title or "caption_notice"),
    Text { name = "message", x = 40, y = 100, w = 560, h = 300, label = t.text or "caption_notice", font = kBodyFont },
    MenuButton("startclose", 210, 440, "caption_ok"),
  },
}
