#pragma once
// The window-free part of the main window's start-up: the login reads of check_Rovo and the
// configuration load of Timer_start. They write the start-up globals of DSDMu (DSDMu_config.h,
// MiscUtil.h) and touch no widget, so the window, the benchmarks, the script vocabulary and the
// resync call them without Qt.
#include <string>

// What the login step found: the login of the run and the name to show for it.
struct TLoginReads {
    std::string login;         // flogin of the window; also written to LoginName
    std::string displayName;   // opduser.name of the login ("" without a row)
};

// The login reads of check_Rovo: AppLoginUser from "AppLogin.INI" at `appLoginIniFile`, then the
// computer's onlineuser row; only a row whose login is the empty text takes AppLoginUser.
// Writes AppLoginUser and LoginName; the login's group and doctor code are LoadStartupSettings'.
TLoginReads ReadLogin(const std::string& appLoginIniFile);

// The configuration load that follows the visit load: hospital-wide settings from opdconfig and
// sys_var, the computer's department, the login's rights and settings, the replication switch and
// the image server. Runs after LoadStartupSettings; each global has one writer of the two (see the
// declarations in DSDMu_config.h).
void LoadStartupConfiguration();
