#pragma once
// The Pascal-subset interpreter that runs report scripts and script units.
//
// A host sets its callbacks, functions and objects first, then loads a source and runs it:
//
//   jw::Interpreter in;
//   in.SetGetValue([](std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) {
//       if (!jw::SameText(name, "report_value")) return false;   // not ours: "Unknown identifier"
//       result = ...; return true;
//   });
//   in.Load(source, "Plim-Script");
//   in.Run();      // a program's block, or a unit's initialization and then its procedure main
//
// Identifiers resolve in this order: the script's own declarations (locals, then its units),
// functions and objects the host registered, the runtime library, and last the get-value
// callback, asked at run time with the identifier and the call's arguments.
// Errors: a syntax error, an uncaught Pascal exception, an unknown identifier or a construct
// the language does not support all end the run with ScriptError (unit, line, message).
// Unknown identifiers, unknown members and unsupported constructs cannot be caught by the
// script's own try..except (finally blocks still run), so they never pass silently.
//
// Language notes:
// - Values follow Delphi's variant rules (Null propagates through arithmetic, Null = Null,
//   Null sorts first; a string meeting a number is read as a number or fails with "Could not
//   convert variant of type (String) into type (Double)"). Typed variables convert what is
//   assigned to them by the same rules. Values compute in 64 bits; a variable keeps the width of
//   its type (Integer wraps at 32 bits, Byte at 8, Int64 keeps 64), as the platform's do.
//   Currency and Extended are Double.
// - ShortDateFormat, DecimalSeparator and the other format globals are the process's format
//   settings while the script runs. What a script sets holds for its later calls (a form's
//   events) too; whenever the script returns, the program has its own settings back.
// - {$IFDEF}, {$IFNDEF}, {$IF}, {$ELSEIF}, {$ELSE}, {$ENDIF}, {$IFEND}, {$DEFINE}, {$UNDEF}:
//   the symbols of a Delphi 2007 Win32 program are defined (MSWINDOWS, WIN32, CPU386,
//   CONDITIONALEXPRESSIONS, VER180, VER185); a left-out branch is not read. Text after the
//   final "end." is not read either.
// - Strings are UTF-8 and Length, Copy, Pos, Delete, Insert and s[i] count characters (code
//   points), so Copy on Thai text never cuts a character. #128..#255 and Chr(128..255) are
//   the Thai code page's characters, as on the Windows workstations the scripts come from, and
//   Ord gives them back; other codes are Unicode.
// - A type name the interpreter does not know (TButton, TADOQuery ...) declares an object
//   reference; what it can do is decided by the host object assigned to it.
// - Methods implemented in the script (procedure TForm1.Button1Click) run through CallMethod
//   with a Self; class declarations are read for their name only (no script-side fields).
// - Not supported (loud errors): goto/labels, pointers, procedural types and @, inherited,
//   class methods, interfaces, variant records, for-in, inline variables, asm, overloads.
// - One allocation (an array type, SetLength, a string a function or concatenation makes, a
//   Format width) may take at most ScriptAllocLimit() bytes; more is EOutOfMemory at the line
//   that asked, or "Data type too large" where a static array or record type is declared.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/host.h"
#include "platform/script/script_value.h"

namespace jw {

namespace script { struct Machine; }

// The most bytes one allocation of a script may take: 1 GiB, or JW_SCRIPT_MAX_ALLOC (bytes with
// an optional K, M or G) when the process starts with it.
std::uint64_t ScriptAllocLimit();
// Sets the limit for every script of the process; returns the limit before.
std::uint64_t SetScriptAllocLimit(std::uint64_t bytes);

class Interpreter {
public:
    // name as the script wrote it; args may be written back (var parameters). Return true when
    // answered (result is the identifier's value; a procedure leaves it Unassigned).
    using GetValueHandler = std::function<bool(std::string_view name, CallArgs& args, ScriptValue& result)>;
    // Assignment to an identifier the script does not declare; true when taken.
    using SetValueHandler = std::function<bool(std::string_view name, const ScriptValue& value)>;
    // Source of a unit named in "uses"; true when supplied.
    using UnitSourceHandler = std::function<bool(std::string_view unitName, std::string& source)>;
    using HostFunction = std::function<ScriptValue(CallArgs& args)>;

    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void SetGetValue(GetValueHandler handler);
    void SetSetValue(SetValueHandler handler);
    void SetUnitSource(UnitSourceHandler handler);
    // A unit in "uses" that is neither a standard unit of the platform nor supplied by the
    // unit-source callback is an error at load ("Unit 'X' not found"), unless this is set;
    // then it is skipped and its identifiers go to the get-value callback.
    void SetAcceptUnknownUnits(bool accept);
    // Functions and objects (host objects, class objects that answer Create) by name.
    // Register them before Load.
    void RegisterFunction(const std::string& name, HostFunction fn);
    void SetGlobal(const std::string& name, ScriptValue value);
    // A class whose Create(args) makes a host object: TQuery.Create(nil) in a script.
    using HostFactory = std::function<std::shared_ptr<HostObject>(CallArgs& args)>;
    void RegisterClass(const std::string& name, HostFactory create);
    // A type name of the host's platform that stands for a built-in type (TCloseAction for
    // Integer, TShiftState for Variant), so that parameters declared with it take such values.
    void RegisterTypeAlias(const std::string& name, const std::string& builtinType);
    // Deepest nesting of script routine calls before "Stack overflow". By default only the
    // native stack bounds it: calls go on, past the thread's own stack on a large stack kept
    // for scripts, to tens of thousands.
    void SetMaxCallDepth(int depth);
    // Called before every statement (and every turn of a loop) when set; throwing HostFatal from
    // it stops the script there with that message, which no script handler can catch. A host's
    // Cancel button for a script that never ends.
    using InterruptHandler = std::function<void()>;
    void SetInterrupt(InterruptHandler handler);

    // Reads a program, a unit or a bare block. unitName names the source in errors when the
    // source does not name itself (program X / unit X). Source that is not UTF-8 is read as
    // code page 874. Throws ScriptError on a syntax error or a missing unit. Replaces whatever
    // was loaded before (registrations stay).
    void Load(std::string_view source, const std::string& unitName = "");
    bool IsLoaded() const;
    // The name errors carry for the main source.
    std::string UnitName() const;
    bool HasRoutine(std::string_view name) const;
    // A class the main source declares (type TForm1 = class(TForm)).
    bool HasClass(std::string_view name) const;

    // Runs the used units' initializations, then the program's block, or for a unit its
    // initialization and its procedure main ("Procedure main not found" when it has neither),
    // then the finalizations. Globals start from their declarations at Load.
    void Run();
    // Calls a routine of the main source by name; var parameters take the given values.
    ScriptValue Call(std::string_view routine, std::vector<ScriptValue> args = {});
    // Calls a method implemented in the script ("TForm1.Button1Click") with the given Self:
    // inside it, Self's members (a form's components, Caption, Close) resolve after the
    // method's locals and before the unit's names. This is how a form runner binds events.
    ScriptValue CallMethod(std::string_view qualifiedName, ScriptValue self, std::vector<ScriptValue> args = {});
    // As CallMethod; var parameters (var Action, var Key) leave their final values in args.
    ScriptValue CallMethodByRef(std::string_view qualifiedName, ScriptValue self, std::vector<ScriptValue>& args);

private:
    std::unique_ptr<script::Machine> m_;
    bool loaded_ = false;
};

}  // namespace jw
