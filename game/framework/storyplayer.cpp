// The story-movie player (see storyplayer.h).
#include "game/framework/storyplayer.h"

#include "game/framework/gameshell.h"
#include "game/framework/gamewindow.h"
#include "game/framework/playmetrics.h"

namespace TR50 {

TStoryPlayer& TStoryPlayer::Get()
{
    static TStoryPlayer player;
    return player;
}

TStoryPlayer::~TStoryPlayer() { m_host.reset(); }

void TStoryPlayer::Queue(const str& movie)
{
    // With both slots empty, queuing A, B and C before an Update leaves A next and C after it; B
    // is lost.
    if (m_next.IsEmpty()) m_next = movie;
    else m_afterNext = movie;
}

void TStoryPlayer::Stop()
{
    if (!m_host) return;
    m_host.reset();
    // The window stays open while a name waits, so the next movie can use it without a close and
    // reopen.
    if (m_next.IsEmpty() && m_afterNext.IsEmpty() && m_windowShown) {
        if (TGame* game = GetGameInstance()) game->HideFlashWindow();
        m_windowShown = false;
    }
    ReportStoryScreenExit(m_playing, 0);
}

void TStoryPlayer::Update()
{
    // Stop does not end the step: with the host gone, the code below can start the next movie in
    // this same call.
    if (m_host && !m_host->IsPlaying()) Stop();
    // A held button only delays the start; the queue is kept and tried again at the next Update.
    if (m_host || m_next.IsEmpty() || IsMouseDown()) return;
    m_host = CreateMovieHost(m_next);
    m_playing = m_next;
    BeginStoryScreenTimer();
    m_host->StartMovie(0, 1, 1);
    if (!m_windowShown) {
        // Without a game window there is no movie window to open.
        if (TGame* game = GetGameInstance()) {
            game->ShowFlashWindow();
            m_windowShown = true;
        }
    }
    m_next = m_afterNext;
    m_afterNext = str();
}

void TStoryPlayer::Reset()
{
    m_host.reset();
    m_next = m_playing = m_afterNext = str();
    m_windowShown = false;
}

void GlobalFlash(str movie) { TStoryPlayer::Get().Queue(movie); }

}  // namespace TR50
