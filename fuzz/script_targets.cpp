// Scripts: parse and run any source; form layouts built for a unit made to fit them.
#include <QCoreApplication>
#include <QDialog>
#include <cctype>
#include <set>

#include "fuzz/support.h"
#include "fuzz/targets.h"
#include "platform/dfm/dfm.h"
#include "platform/script/forms/script_form.h"
#include "platform/script/interpreter.h"

namespace jw::fuzz {

void Script(std::string_view input) {
    Interpreter in;
    Sandbox(in);
    in.SetAcceptUnknownUnits(true);
    try {
        in.Load(input, "Fuzz");
    } catch (const ScriptError&) {
        return;
    }
    Check(in.IsLoaded(), "a source loaded without being loaded");
    try {
        in.Run();
    } catch (const ScriptError&) {
    }
}

namespace {

bool IsIdent(std::string_view s) {
    if (s.empty() || s.size() > 64 || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The handlers the layout names (OnClick = Button1Click).
void CollectHandlers(const dfm::Object& o, std::set<std::string>& out) {
    for (const auto& p : o.props) {
        if (p.value.kind != dfm::ValueKind::Ident || p.name.size() < 3) continue;
        std::string method = p.value.text.substr(p.value.text.rfind('.') + 1);
        if (IsIdent(method)) out.insert(method);
    }
    for (const auto& c : o.children) CollectHandlers(c, out);
}

}  // namespace

// The layout's bytes; the unit declares the layout's form class and every handler it names,
// each doing a little with its form, so that building, creating, showing and freeing the form
// run with the layout's events bound.
void ScriptForm(std::string_view input) {
    EnsureApplication();
    dfm::Object layout;
    try {
        layout = dfm::ReadStream(input);
    } catch (const dfm::StreamError&) {
        return;
    }
    if (!IsIdent(layout.className)) return;
    std::set<std::string> handlers;
    CollectHandlers(layout, handlers);
    std::string unit = "unit FuzzForm;\ninterface\nuses Forms;\ntype\n  " + layout.className + " = class(TForm)\n";
    for (const auto& h : handlers) unit += "    procedure " + h + "(Sender: TObject);\n";
    unit += "  end;\nimplementation\n";
    for (const auto& h : handlers)
        unit += "procedure " + layout.className + "." + h + "(Sender: TObject);\nbegin\n  Caption := Caption + 'x';\nend;\n";
    unit += "end.\n";

    Interpreter in;
    Sandbox(in);
    scriptforms::RegisterFormConstants(in);
    in.SetAcceptUnknownUnits(true);
    try {
        in.Load(unit, "FuzzForm");
    } catch (const ScriptError&) {
        return;  // names the script language keeps for itself
    }
    try {
        scriptforms::ScriptForm form(in, layout, {nullptr, {}, "fuzz.dfm"});
        Check(form.dialog() != nullptr, "a form built without its window");
        try {
            form.Create();
            form.Show();
            QCoreApplication::processEvents();
        } catch (const ScriptError&) {
        }
        form.dialog()->hide();
        form.Destroy();
    } catch (const scriptforms::LayoutError&) {
    } catch (const HostError&) {
        // A value the property cannot take (EConvertError, EReadError), named with its component.
    }
}

}  // namespace jw::fuzz
