#pragma once
// The program's globals as at start, between window tests: no data module, the main window's
// and the shared routines' globals cleared, the connection layer's window hooks installed.
// Header only; the test links jw_entry.
#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "entry/start_u.h"

namespace jw::test {

inline void ResetProgramState() {
    ResetDSDM();
    ResetStartU();
    ResetMiscUtil();
    InstallConnectionUiHooks();
}

}  // namespace jw::test
