-- Asks before a player is deleted: "Delete Ann and the saved game?" (or
-- "Delete Ann?" when she has no saved game), with Delete and Cancel. Opened
-- with gDialogTable.name, the player's name (shown as it stands, never read
-- as markup), and gDialogTable.saved, true when she has a saved game; the
-- dialog returns "delete"
-- (DisplayDialog's result) only when Delete was clicked. Cancel sits where
-- the pointer was when Change Player's Delete was clicked, so that a
-- second click there deletes nothing.
local t = gDialogTable or {}

local function Confirm()
  ModalReturn("delete")
  ClosePanel()
end

MakeDialog {
  SlidingPanel {
    Heading("caption_deleteplayertitle"),
    Text { name = "question", x = 40, y = 150, w = 560, h = 90, label = "", flags = kHAlignCenter,
      font = kBodyFont },
    MenuButton("delete", 90, 370, "caption_deleteplayer", Confirm),
    MenuButton("startclose", 330, 370, "caption_cancel"),
  },
}
local question = t.saved and "caption_deletequestion" or "caption_deletenosave"
SetLabel("question", GetString(question, EscapeMarkup(tostring(t.name or ""))))
