/*
 * Shared setup for the fuzz targets: one offscreen QApplication, a private temporary folder, raw
 * file writes, and an interpreter prepared before any source loads. The application and the folder
 * are made on first use and then live for the whole process, so targets may call these in any
 * order.
 */
#include "fuzz/support.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/script/interpreter.h"
#include "platform/script/stringlist.h"

namespace jw::fuzz {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // The last argument 0 leaves a QT_QPA_PLATFORM already set in the environment untouched.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // These are static because QApplication keeps the argc and argv it is given for its whole
    // life.
    static int argc = 1;
    static char name[] = "jw_fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: targets keep widgets of their own runs out of static destruction.
    new QApplication(argc, argv);
    SetMessageHandler([](const MessageRequest& r) { return DefaultAnswerOf(r); });
}

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jw-fuzz-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the buffer itself becomes the path; if this
        // throws, the static stays uninitialized and the next call tries again.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
        return pattern;
    }();
    return dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

namespace {

// A string list whose files are neither written nor read.
class ScratchStringList : public StringList {
public:
    // The two file methods still check their arguments, but they return true before reaching the
    // base class, so no file is touched.
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override {
        if (SameText(name, "SaveToFile") || SameText(name, "LoadFromFile")) {
            args.require(1, name);
            return true;
        }
        return StringList::CallMethod(name, args, result);
    }
};

}  // namespace

void Sandbox(Interpreter& in) {
    // The callback owns the counter and nothing resets it, so the budget covers everything this
    // interpreter executes after Sandbox: the call that takes it past kScriptSteps throws.
    auto steps = std::make_shared<unsigned>(0);
    in.SetInterrupt([steps] {
        if (++*steps > kScriptSteps) throw HostFatal("the script was stopped after its statement budget");
    });
    in.SetMaxCallDepth(500);
    auto list = [](CallArgs&) { return std::shared_ptr<HostObject>(std::make_shared<ScratchStringList>()); };
    in.RegisterClass("TStringList", list);
    in.RegisterClass("TStrings", list);
    in.RegisterFunction("DeleteFile", [](CallArgs& a) { a.require(1, "DeleteFile"); return ScriptValue(false); });
    in.RegisterFunction("Sleep", [](CallArgs& a) { a.require(1, "Sleep"); return ScriptValue(); });
    // The handler is set here too because the Script target uses Sandbox without
    // EnsureApplication.
    SetMessageHandler([](const MessageRequest& r) { return DefaultAnswerOf(r); });
}

}  // namespace jw::fuzz
