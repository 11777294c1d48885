// Tstart_f::RunScriptProgramEx: a script unit and its form layout run as a modal script form
// with the window's vocabulary; RunKalvex_ScriptProgram: the same for a script of sys_app_script.
#include "entry/start_u_scriptform.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "entry/start_u.h"
#include "entry/start_u_script.h"
#include "entry/start_u_script_objects.h"
#include "entry/start_u_scriptform_core.h"
#include "platform/dfm/dfm.h"
#include "platform/script/forms/script_form.h"
#include "platform/script/interpreter.h"

namespace fs = std::filesystem;

namespace {

// Gives the form layer the client dataset behind a script value. A TScriptDataSet or TScriptQuery
// yields its dataset, and any other value, such as a number or a TScriptDbf, yields null.
jw::ClientDataSet* DataSetOf(const jw::ScriptValue& v) {
    if (!v.isObject()) return nullptr;
    auto* ds = dynamic_cast<TScriptDataSet*>(v.toObject().get());
    return ds ? &ds->dataset() : nullptr;
}

}  // namespace

// The unit-source handler and the vocabulary are installed before Load, since loading resolves
// used units. The layout is read after the source has loaded, and a missing or unreadable layout
// throws a runtime_error before any form shows.
void Tstart_f::RunScriptProgramEx(const std::string& fileName) {
    // one interpreter per run, freed when the run ends, also when it fails
    auto in = std::make_unique<jw::Interpreter>();
    fcurrent_interpreter_unitname = InterpreterUnitName(fileName);
    const std::string scriptFolder = KalvexScriptFolder();
    const std::string current = fcurrent_interpreter_unitname;
    const std::string folder = fs::path(fileName).has_parent_path() ? fs::path(fileName).parent_path().string() : ".";
    // The handler captures copies of the folders and the unit name, so later changes to
    // fcurrent_interpreter_unitname do not affect this run. The script folder's copy of the
    // current unit is offered first, whatever unit is asked for; otherwise "<folder>/<unit>.pas"
    // is matched without case.
    in->SetUnitSource([scriptFolder, current, folder](std::string_view unit, std::string& source) {
        if (ScriptFolderUnitSource(scriptFolder, current, source)) return true;
        // a used unit: its file beside the main one
        std::string file = FindBesideIgnoringCase(folder + "/" + std::string(unit) + ".pas", ".pas");
        if (file.empty()) return false;
        source = ReadWholeFile(file);
        return true;
    });
    if (Vocabulary) Vocabulary->Install(*in);
    jw::scriptforms::RegisterFormConstants(*in);

    std::string source;
    if (!ScriptFolderUnitSource(scriptFolder, current, source)) source = ReadWholeFile(fileName);
    in->Load(source, fs::path(fileName).stem().string());

    // The layout in the script folder wins. Otherwise the .dfm beside the file is used, e.g.
    // "dir/Main.pas" looks for "dir/Main.dfm" in any letter case.
    std::string layoutFile = scriptFolder + current + ".dfm";
    std::error_code ec;
    if (!fs::is_regular_file(layoutFile, ec)) layoutFile = FindBesideIgnoringCase(fileName, ".dfm");
    if (layoutFile.empty())
        throw std::runtime_error("The form layout " + fs::path(fileName).stem().string() + ".dfm of the script unit " +
                                 fileName + " was not found");
    jw::dfm::Object layout;
    try {
        layout = jw::dfm::ReadStreamFile(layoutFile);
    } catch (const jw::dfm::StreamError& e) {
        throw std::runtime_error("The form layout " + layoutFile + " cannot be read: " + e.what());
    }
    jw::scriptforms::ScriptFormEnv env;
    env.parent = this;
    env.dataSetOf = DataSetOf;
    env.layoutName = layoutFile;
    jw::scriptforms::RunScriptFormModal(*in, layout, env);
}

void Tstart_f::RunKalvex_ScriptProgram(const std::string& name) {
    std::string unit = WriteKalvexScriptFiles(name, KalvexScriptFolder());
    // When no sys_app_script row has that name, nothing runs and nothing is shown.
    if (unit.empty()) return;
    RunScriptProgramEx(unit);
}

void InstallScriptFormHooks(Tstart_f* window) {
    RunKalvexScriptProgramHook = [window](const std::string& name) { window->RunKalvex_ScriptProgram(name); };
}

// Clears the hook whichever window is passed.
void UninstallScriptFormHooks(Tstart_f*) { RunKalvexScriptProgramHook = nullptr; }
