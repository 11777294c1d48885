#pragma once
// The window's side of script forms: Tstart_f::RunScriptProgramEx and RunKalvex_ScriptProgram
// (declared in start_u.h) live in start_u_scriptform.cpp; this installs them where other
// subsystems reach them.
class Tstart_f;

// RunKalvexScriptProgramHook (the vocabulary's "RunKalvex_ScriptProgram") runs the window's
// RunKalvex_ScriptProgram. Undone by UninstallScriptFormHooks when the window goes.
void InstallScriptFormHooks(Tstart_f* window);
void UninstallScriptFormHooks(Tstart_f* window);
