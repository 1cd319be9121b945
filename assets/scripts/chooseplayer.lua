-- Player choice: the first four players, and back.
UpdatePlayerChoices = ShowChoices
ChoiceScreen(TChoosePlayer, "chooseplayer", "caption_chooseplayer", "caption_player")
