# The suite's longest tests with their time in seconds (four tests at once
# on 2 cores, under AddressSanitizer: tools/test.sh's last stage). CTest
# starts the tests of a parallel run in order of their cost, which it takes
# from the times of earlier runs in the build folder; a fresh clone has
# none, and its longest tests would then start wherever the listing puts
# them, some of them last, leaving the run waiting on one long test at its
# end. These costs (CMakeLists.txt sets them as the tests' COST) start them
# first, and each test's time limit is ten times its cost (five minutes at
# least). The order matters, not the figures: renew them from
# Testing/Temporary/CTestCostData.txt after a run when a test's time changes
# much. A program that runs whole is named alone. The tests of test_world
# named here each run as a process of their own (CMakeLists.txt); the rest
# of test_world runs whole, as the test named test_world. A name here that
# no test of the build carries fails the suite (test
# suite.LongTestsAreNamed).
set(TILLORY_LONG_TESTS
  [=[test_world.PlaythroughTest.APlayerPlaysTheYardIntoTheShedLeavesByThePauseDialogAndContinues]=] 170
  [=[test_world.ResaveTest.WhatASaveRefusedLeftIsSavedOnceTheFileCanBeWrittenAndOutlivesAKill]=] 150
  [=[test_world]=] 120
  [=[test_world.PlaythroughTest.NewGameOverASavedGameAsksFirstAndCancelOrEscapeKeepsIt]=] 109
  [=[test_world.PlaythroughTest.APauseAtARoomsStartShowsTheRoomAndTheStripBehindTheDialog]=] 86
  [=[test_world.PlaythroughTest.AClickOnAnIconTakesTheItemAndTheHeroineStaysWhereSheStands]=] 75
  [=[test_world.ScreensTest.EachMenuScreenOpensWhereItsScriptPutsItAndBackClosesIt]=] 71
  [=[test_world.TilloryOnXDesktop.AResizedWindowAndLostFocusKeepTheGamePlayable]=] 69
  [=[test_world.ScreenPlayTest.PlayersAreMadeChosenAndDeletedOnTheScreens]=] 64
  [=[test_world.Displays/TilloryFullScreenOnXDesktop.ShowsTheWholeGameAndClicksLandWhereItIsDrawn/1920x1080  # GetParam() = 1920x1080]=] 60
  [=[test_world.TilloryOnXDesktop.AFolderThatCanBeMadeOnlyLaterTakesTheNameAndOptionsNeverWaitsForTheFile]=] 60
  [=[test_world.PlaythroughTest.TheItemInHandWhenTheGameQuitsIsInHandAfterContinue]=] 58
  [=[test_world.ScreenPlayTest.QuitGameWithASaveThatFailsSaysWhyAndKeepsTheGameUntilThePlayerChooses]=] 47
  [=[test_world.ScreenPlayTest.AFirstStartWhoseDataFolderCannotBeMadeMakesItOnceItCanAndTakesTheName]=] 45
  [=[test_engine]=] 43
  [=[test_world.ScreenPlayTest.OptionsGameCursorsAndMuteActAndAreKeptForThePlayer]=] 41
  [=[test_world.PlaythroughTest.TheStripsCaptionAndItemLineLookLikeTheRoomsLabels]=] 41
  [=[test_world.ResaveTest.ASavedGameThatCannotBeReadNowIsToldAndNothingReplacesIt]=] 40
  [=[test_nav]=] 40
  [=[test_world.ScreenPlayTest.ChangePlayerWithNoOneChosenDeletesNoOneAndAsksOfTheChosensSavedGame]=] 36
  [=[test_world.ScreenPlayTest.AUserFolderThatCannotBeWrittenIsToldAtTheStart]=] 35
  [=[test_world.ScreenPlayTest.DeleteAsksFirstNamingThePlayerAndCancelKeepsHer]=] 34
  [=[test_world.ScreenPlayTest.CreditsRollUpAndShowEachLineOnce]=] 33
  [=[test_world.ScreenPlayTest.PlayersHeldByAnotherCopyAtStartAreGreetedOnceReadAndNeverAskedForANewName]=] 33
  [=[test_world.TilloryOnXDesktop.ANewcomerRefusedWhileTheFileIsHeldPlaysUnsavedIntoTheYard]=] 33
  [=[test_world.ScreenPlayTest.ThePlayerIsToldOnceWhenScoresOrTheGameAreNotSaved]=] 32
  [=[test_world.TilloryOnXDesktop.NewGameOverASavedGameAsksAndCancelKeepsIt]=] 31
  [=[test_world.TilloryOnXDesktop.QuitGameWithASaveThatFailsAsksAndTheGameStaysUntilAnswered]=] 31
  [=[test_world.ScreenPlayTest.AFirstStartWithNoUsableStoreLetsTheNewcomerPlayUnsavedAndTakesHerNameLater]=] 30
  [=[test_world.ScreenPlayTest.AScreensScriptErrorOpensTheDialogAndLeavesAWorkingScreen]=] 27
  [=[test_world.ScreenPlayTest.AnOptionThatCannotBeStoredIsTold]=] 27
  [=[test_world.TilloryOnXDesktop.MuteRefusedWhileTheFileIsHeldIsKeptOnceItIsFreeThoughTheGameIsKilled]=] 27
  [=[test_world.ScreenPlayTest.QuitAtTheMenuWithTheGameUnsavedAsksAsQuitGameDoes]=] 25
  [=[test_world.ScreenPlayTest.ALookAlikeOfAPlayersNameIsRefusedAndAnInvisibleNameLeavesNothing]=] 22
  [=[test_world.GamestateTest.LoadingStopsAtTheListBound]=] 21
  [=[test_world.ScreenPlayTest.MedalsShowsEveryMedalTheEarnedOneTicked]=] 19
  [=[test_world.PlaythroughTest.APressAboveTheStripWalksTheHeroineAndEscapeStillPauses]=] 19
  [=[test_world.Displays/TilloryFullScreenOnXDesktop.ShowsTheWholeGameAndClicksLandWhereItIsDrawn/1024x768  # GetParam() = 1024x768]=] 18
  [=[test_framework]=] 18
  [=[test_render]=] 18
  [=[test_window]=] 17
  [=[test_world.ScreenPlayTest.TheNameFieldHasTheKeyboardAgainAfterAMessageOverThePrompt]=] 17
  [=[test_world.ScreenPlayTest.APlayersNameIsShownAsTypedInTheGreetingAndOnChangePlayer]=] 15
  [=[test_world.ScreenPlayTest.TheNamePromptTakesEnterSaysWhatItLeftOutAndTheFirstGreetingHasNoBack]=] 13
  [=[test_world.GamestateTest.KilledWhileSavingLeavesOneWholeSave]=] 13
  [=[test_world.ScreenPlayTest.ChoosingASceneEntersIt]=] 12
  [=[test_services]=] 12
  [=[test_sound]=] 12
  [=[test_world.TilloryOnXDesktop.APlayersFileThatCannotBeWrittenIsToldAtTheStart]=] 11
  [=[test_world.ScreenPlayTest.ARoomsScriptErrorOpensADialogShowingTheError]=] 11
  [=[test_world.ScreenPlayTest.ArrowKeysPageOnFromTheClickedMedal]=] 10
)
