#pragma once
// Small shared routines over the operating system: text parts, folders, processes, the computer's
// identity, GUIDs, era-year dates, and the windows the data path may ask for (through hooks that
// the UI installs, so this module stays free of the toolkit).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/core/datetime.h"

// ---- text ---------------------------------------------------------------------------------------

// n-th part (from 1) of a ':'-separated text, at most 10 parts kept; " " (one blank) when the text
// is empty, n is outside 1..10 or not below the text's length, the text has fewer than n-1 colons,
// or part n does not exist. One leading ':' is dropped first.
std::string SplitPart(std::string_view text, int n);
// As SplitPart with up to 20 parts; a text without ':' is its own part 1 (other parts: "").
std::string SplitPart20(std::string_view text, std::int32_t n);
// The number of characters (not bytes) of a UTF-8 text.
std::size_t CharCount(std::string_view text);
// "0" put in front until the text has at least `length` characters.
std::string PadZeros(std::string_view text, int length);
// "Y" / "N".
std::string BoolToYN(bool value);
// Always "": no password is kept in a reversible form here.
std::string EncryptPassword(std::string_view text);
// Accepts an error notice and does nothing with it.
void NotifyError(std::string_view text);

// The platform's date-time pictures with the era year (e, ee, eee..): process-wide format settings.
std::string FormatDateTimeEra(std::string_view format, jw::DateTime dt);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, random (version 4).
std::string NewGuidText();

// ---- this computer --------------------------------------------------------------------------------

// The host name up to its first dot, upper case. Throws std::runtime_error("Computer name not
// detected") when there is none.
std::string GetComputerNameText();
// The user's temporary folder, ending with '/'; "" when it cannot be had.
std::string GetTempFolder();
// Why GetTempFolder gives "": a message naming the folder and what to do about it; "" when it
// gives a folder. Nothing may then be read from or written to another folder instead.
std::string TempFolderRefusal();
// The folder of a Windows folder id (CSIDL); "" for ids without a meaning here.
std::string GetSpecialFolder(int csidl);
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_APPDATA = 0x1a;
constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
constexpr int CSIDL_COMMON_APPDATA = 0x23;   // 35
// Whether a process runs the executable of that name (case-insensitive).
bool IsProcessRunning(std::string_view exeName);
// Starts a program or opens a document (verb and show command have no meaning here). Returns the
// child's pid, 0 on failure; the caller owns the child (jw::WaitProgram reaps it).
pid_t RunProgram(std::string_view verb, std::string_view file, std::string_view parameters,
                 std::string_view directory, int showCommand);
// Whether the machine has a route to the internet. Asks the routing table only: instant, no traffic.
bool IsInternetConnected();
// Each byte as two upper-case hexadecimal digits.
std::string BytesToHex(const unsigned char* bytes, std::size_t count);
// Hardware addresses of the network adapters; throws std::runtime_error when there is none.
std::unique_ptr<std::vector<std::string>> GetMacAddresses();
// Deletes the files that match a mask with * and ? (folders are skipped). False when nothing
// matches or a file cannot be deleted (it stops there).
bool DeleteFiles(std::string_view mask);

// ---- keyboard layouts: there is nothing to switch on this platform --------------------------------

inline constexpr std::string_view ThaiKeyboardKLID = "0000041e";
inline constexpr std::string_view EnglishKeyboardKLID = "00000409";
extern std::uintptr_t ThaiKeyboardLayout;
extern std::uintptr_t EnglishKeyboardLayout;
std::uintptr_t LoadKeyboardLayout(std::string_view klid);   // 0: no layouts here
void SetKeyboard(std::string_view language);
void SetKeyboardLayout(std::string_view language);

// ---- the computer and the login of the run (start-up globals of the data module's module) ------

// This computer's host name and first IPv4 address, set by the main window's first show.
extern std::string LocalHostName;
extern std::string LocalIPAddress;
// The login name read from "AppLogin.INI".
extern std::string AppLoginUser;
// The login of the run and its opduser group and doctor code.
extern std::string LoginName;
extern std::string LoginGroupName;
extern std::string LoginDoctorCode;

// ---- windows ------------------------------------------------------------------------------------

// A window as this module sees it: an opaque handle from the UI side (nullptr = none).
using FormHandle = void*;

struct FormHooks {
    std::function<FormHandle(std::string_view className)> findForm;
    std::function<FormHandle(std::string_view className, std::string_view caption, bool restore)> showFormEx;
    // Adds a line to the debug text window.
    std::function<void(std::string_view text)> appendDebugText;
};
// Installs the UI side's hooks; returns the previous ones.
FormHooks SetFormHooks(FormHooks hooks);

// First open window of that class (or one derived from it); nullptr when none or without a UI.
FormHandle FindForm(std::string_view className);
// First open window of the class whose caption equals `caption` (any caption when empty), else a new
// one; restored from minimized when asked, shown. Without a UI: nullptr.
FormHandle ShowFormEx(std::string_view className, std::string_view caption, bool restore);
FormHandle ShowForm(std::string_view className, std::string_view caption);
// Shows the debug text window and adds the text as its last line. Without a UI the line goes to stderr.
void ShowDebugText(std::string_view text);

// Resets the module's state (hooks, keyboard handles, the globals above), for tests.
void ResetMiscUtil();
