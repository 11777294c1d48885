#pragma once
// Script forms: a form layout (component stream) built as Qt widgets for a script unit that
// declares the layout's form class, with the layout's events bound to the unit's methods.
//
//   jw::Interpreter in;
//   jw::scriptforms::RegisterFormConstants(in);          // caFree, clRed, VK_RETURN ... before Load
//   in.Load(unitSource, "Plim-Script");
//   int mr = jw::scriptforms::RunScriptFormModal(in, jw::dfm::ReadStream(layoutBytes));
//
// Inside the unit's methods Self is the form: its components by name, then its own properties
// (Caption, ModalResult, Close ...). Events bound in the layout (OnClick = Button1Click) or from
// code (Button1.OnClick := Handler) run through Interpreter::CallMethod with the form as Self.
// An error of a handler run by the event loop closes the form and reaches the caller of
// ShowModal; a handler run by a script's own assignment (Edit1.Text := 'x' runs OnChange) gives
// its error to that script.
#include <QDialog>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/dfm/dfm.h"
#include "platform/script/interpreter.h"
#include "platform/script/script_value.h"

namespace jw {
class ClientDataSet;
}

namespace jw::scriptforms {

// A layout the runner cannot build: an unknown component class, a form class the unit does not
// declare, an event handler the unit does not have.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptFormEnv {
    QWidget* parent = nullptr;
    // The client dataset behind a script object (a data source's DataSet := fcds); null when the
    // object is no dataset.
    std::function<ClientDataSet*(const ScriptValue&)> dataSetOf;
    // How errors name the layout (its file, say); the form's name and class when empty.
    std::string layoutName;
};

// The constants of form scripts (caFree, mrOk's neighbours, clRed, alClient, VK_RETURN, ssShift,
// fsBold, bsDialog, poScreenCenter ...). Before Load.
void RegisterFormConstants(Interpreter& in);

struct FormRuntime;

class ScriptForm {
public:
    // Builds the form of `layout` for the unit loaded in `in`. The interpreter must outlive the form.
    ScriptForm(Interpreter& in, const dfm::Object& layout, ScriptFormEnv env = {});
    ~ScriptForm();
    ScriptForm(const ScriptForm&) = delete;
    ScriptForm& operator=(const ScriptForm&) = delete;

    // OnCreate.
    void Create();
    // Shows the form modally until it closes; OnShow, OnCloseQuery, OnClose run on the way.
    // Returns the form's ModalResult. A handler's error closes the form and is thrown here.
    int ShowModal();
    // Shows it without waiting (OnShow).
    void Show();
    // OnDestroy (before the widgets go).
    void Destroy();

    QDialog* dialog() const;
    ScriptValue self() const;
    int modalResult() const;

private:
    std::shared_ptr<FormRuntime> rt_;
};

// Builds, runs OnCreate, shows modally, runs OnDestroy and frees the form (also on failure).
// Returns the ModalResult.
int RunScriptFormModal(Interpreter& in, const dfm::Object& layout, ScriptFormEnv env = {});

}  // namespace jw::scriptforms
