-- A message with one button, closed by OK: the title in gDialogTable.title
-- and the text in gDialogTable.body, each a label of the string table or,
-- with "#" in front, a text shown as it stands. The engine's script-error
-- dialog passes the error that way (escaped, so it is never read as
-- markup); gDialogTable.text, an older name of the body, is read when
-- there is no body.
local t = gDialogTable or {}
MakeDialog {
  SlidingPanel {
    Heading(t.title or "caption_notice"),
    Text { name = "message", x = 40, y = 100, w = 560, h = 300, label = t.body or t.text or "caption_notice",
      font = kBodyFont },
    MenuButton("startclose", 210, 440, "caption_ok"),
  },
}
