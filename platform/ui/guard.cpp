/*
 * Runs a handler, turns any exception it throws into text and shows that text in an error message
 * box, reporting the outcome through the return value.
 */
#include "platform/ui/guard.h"

#include <exception>
#include <iostream>

#include "platform/core/messages.h"

namespace jw {

std::string ExceptionText(std::exception_ptr e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        // Exceptions not derived from std::exception carry no text of their own.
        return "Unknown error";
    }
}

bool RunGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        std::string text = ExceptionText(std::current_exception());
        try {
            ShowMessageBox({text, "", MsgKind::Error, false, MsgResult::Ok});
        } catch (...) {
            std::cerr << text << std::endl;   // the message box itself failed: say it somewhere
        }
        return false;
    }
}

}  // namespace jw
