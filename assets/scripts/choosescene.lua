-- Scene choice: one toggle button per scene of the catalogue. Entering a
-- scene needs the game world, so the choice is only remembered here.
UpdateSceneList = ShowChoices
ChoiceScreen(TChooseScene, "choosescene", "caption_choosescene", "caption_scene")
