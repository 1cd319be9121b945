/*
 * Fits the client's results to the shapes the game's interface expects, turning ranks into text
 * and flags into integers. When the client reports failure, the converted outputs are left
 * untouched.
 */
#include "game/framework/cvhiscoresadapter.h"

namespace TR50 {

bool TCvHiscoresAdapter::GetUserScore(int kind, int* score, str* rankText, str* data) {
    int rank = 0;
    if (!m_client.GetUserScore(kind, score, &rank, data)) return false;
    // Converted only after success; the caller may pass null if it does not want the text.
    if (rankText) *rankText = StrPrintf("%d", rank);
    return true;
}

bool TCvHiscoresAdapter::GetLocalEntry(bool local, int index, int* rank, str* name, int* flag, int* score,
                                       str* data) {
    bool rowFlag = false;
    if (!m_client.GetTableRow(local, index, rank, name, &rowFlag, score, data)) return false;
    if (flag) *flag = rowFlag ? 1 : 0;
    return true;
}

bool TCvHiscoresAdapter::GetScoreEntry(int index, str* name, int* score, int* rank, str* gameData)
{
    // Stays 0 unless the client fills it, and becomes the score cell.
    int perMode = 0;
    if (!m_client.GetMedal(index, name, &perMode, nullptr, gameData)) return false;
    if (score) *score = perMode;
    if (rank) *rank = 0;
    return true;
}

str TCvHiscoresAdapter::GetScoreRankText(int index)
{
    str mode;
    return m_client.GetMedal(index, nullptr, nullptr, &mode, nullptr) ? mode : str();
}

int TCvHiscoresAdapter::PollSubmit(str* errorText, bool* qualified) {
    // Poll takes its error text by reference, so a null errorText needs a local string to stand
    // in.
    str unused;
    return m_client.Poll(errorText ? *errorText : unused, qualified);
}

std::unique_ptr<TGameHiscores> CreateCvHiscoresAdapter(bool saveEnabled) {
    return std::make_unique<TCvHiscoresAdapter>(saveEnabled);
}

}  // namespace TR50
