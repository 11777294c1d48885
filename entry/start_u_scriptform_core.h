#pragma once
// The window-free side of the script-form runner (Tstart_f::RunScriptProgramEx and
// RunKalvex_ScriptProgram): where script units and their layouts are found and written.
#include <string>

// The file name as the runner keeps it (fcurrent_interpreter_unitname): every blank becomes "_".
std::string InterpreterUnitName(const std::string& fileName);

// The folder RunKalvex_ScriptProgram writes its scripts into: "kalvex_script" in the user's own
// data folder (XDG_DATA_HOME, else ~/.local/share, then "jabwell"), since the program's folder is
// not the user's to write on Linux. Ends with "/".
std::string KalvexScriptFolder();

// The file in the folder of `file` whose name is the base name of `file` (without its extension)
// followed by `extension` (".dfm"), letters compared without regard to case; "" when there is none.
// An exact match wins over the others, else the first in name order.
std::string FindBesideIgnoringCase(const std::string& file, const std::string& extension);

// The whole file, as bytes; raises std::runtime_error naming the file when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The unit-source handler of the runner (JvInterpreterFm1GetUnitSource): whatever unit is asked
// for, the file script folder + unitName + ".pas" when it exists (done), else nothing.
bool ScriptFolderUnitSource(const std::string& scriptFolder, const std::string& unitName, std::string& source);

// Writes the row of sys_app_script named `name` as N.pas and N.dfm into `folder` (N: the name with
// blanks as "_"), making the folder when missing. Returns the .pas file, or "" when no row has the
// name. The name goes into the statement escaped. Raises "Unable to create directory <folder>".
std::string WriteKalvexScriptFiles(const std::string& name, const std::string& folder);
