// OPEN, Stop, OK, Play, Pause, seeking and the position display.
#include "ui/PlayerDialog.h"

LONG PlayerDialog::SupplySamples(BYTE*, DWORD, DWORD*, void*) { return 0; }

DWORD PlayerDialog::ReadSamples(BYTE*, DWORD, DWORD*) { return 0; }

void PlayerDialog::PositionTimerProc(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void PlayerDialog::UpdatePosition() {}

void PlayerDialog::OnOpen() {}

void PlayerDialog::OnStop() {}

void PlayerDialog::OnPlay() {}

void PlayerDialog::OnPause() {}

void PlayerDialog::OnHScroll(UINT, UINT, CScrollBar*) {}

void PlayerDialog::OnOK() { CDialog::OnOK(); }
