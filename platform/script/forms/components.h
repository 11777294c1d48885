#pragma once
// Inside of script forms: the runtime of one form and its components as host objects.
#include <QDialog>
#include <QPointer>
#include <exception>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/forms/script_form.h"
#include "platform/script/host.h"
#include "platform/script/stringlist.h"

class QButtonGroup;
class QTimer;

namespace jw {
class DataSource;
class DatasetGrid;
}

namespace jw::scriptforms {

enum class Kind {
    Form, Panel, GroupBox, Bevel, PageControl, TabSheet, Label, Edit, Memo, ComboBox, ListBox,
    CheckBox, RadioButton, RadioGroup, DatePicker, TimePicker, Button, ProgressBar, Timer, Image,
    DataSource, Grid, Spin
};

class Component;
class FormDialog;

// A TStrings property bound to a widget (Lines, Items): read from the widget before each use,
// written back after each change.
class WidgetStrings : public StringList {
public:
    std::function<std::vector<std::string>()> pull;
    std::function<void(const std::vector<std::string>&)> push;
    WidgetStrings();
    bool GetProperty(std::string_view name, ScriptValue& out) override;
    bool SetProperty(std::string_view name, const ScriptValue& value) override;
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    bool GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) override;
    bool SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& value) override;
    void sync();

private:
    bool pushing_ = false;
};

struct FormRuntime {
    FormRuntime(Interpreter& i, ScriptFormEnv e) : in(i), env(std::move(e)) {}
    ~FormRuntime();

    Interpreter& in;
    ScriptFormEnv env;
    std::string formClass;
    QPointer<QDialog> dialog;
    std::vector<std::shared_ptr<Component>> comps;  // [0] is the form
    std::map<std::string, Component*> byName;       // lower-case names
    std::unique_ptr<QObject> filter;                  // key, focus and resize events

    int modalResult = 0;
    bool modal = false;
    bool keyPreview = false;
    bool loading = true;
    bool dead = false;
    bool failed = false;
    bool finishing = false;
    bool closing = false;
    int fireDepth = 0;
    int hostDepth = 0;
    int direct = 0;
    std::exception_ptr pendingError;  // a handler run by the event loop failed: for ShowModal
    std::exception_ptr nestedError;   // a handler run by a script's assignment failed: for it

    Component& form() { return *comps[0]; }
    ScriptValue selfValue();
    Component* find(std::string_view name);
    Component* ofWidget(QObject* o);

    // Runs the handler bound to `event` (lower case) of c; false when none is bound.
    bool fire(Component& c, const std::string& event, std::vector<ScriptValue>& args);
    bool fire(Component& c, const std::string& event);
    void afterEvent();
    void fail(std::exception_ptr e);
    void finish(int result);
    void closeModal();
    void userClose();
    void escape();
    void refreshData();
    void stopTimers();
};

class Component : public HostObject {
public:
    Component(FormRuntime* r, std::string n, std::string c, Kind k) : rt(r), name(std::move(n)), cls(std::move(c)), kind(k) {}
    std::string ClassName() const override { return cls; }
    bool InheritsFrom(std::string_view className) const override;
    bool GetProperty(std::string_view name, ScriptValue& out) override;
    bool SetProperty(std::string_view name, const ScriptValue& value) override;
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    bool GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) override;
    bool SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& value) override;

    ScriptValue value() { return ScriptValue(std::shared_ptr<HostObject>(shared_from_this())); }
    QWidget* widget() const { return w.data(); }
    // The widget children are placed in (a tab sheet's page, a group box, the form).
    QWidget* container() const { return w.data(); }

    bool get(std::string_view name, ScriptValue& out);
    bool set(std::string_view name, const ScriptValue& value);
    bool call(std::string_view name, CallArgs& args, ScriptValue& result);
    void setGeometryFromScript(int which, int v);
    void applyFont(std::string_view prop, const ScriptValue& v);

    FormRuntime* rt;
    std::string name, cls;
    Kind kind;
    QPointer<QWidget> w;
    QPointer<QObject> obj;  // timers, data sources
    Component* parent = nullptr;
    std::vector<Component*> kids;
    std::map<std::string, std::string> events;  // "onclick" -> "TForm1.Button1Click"
    int modalResult = 0;
    bool isDefault = false, isCancel = false;
    std::int64_t tag = 0;
    int tabOrder = -1;
    int align = 0;         // alNone .. alClient
    int anchors = 1 | 2;   // akLeft, akTop, akRight (4), akBottom (8)
    QRect design;          // position and size as last placed by the layout or a script
    QSize parentDesign;    // the parent's client size then
    std::shared_ptr<WidgetStrings> strings;
    QButtonGroup* radios = nullptr;
    int columns = 1;
    ScriptValue dataSetValue;
    Component* dataSource = nullptr;  // grids
    bool autoColumns = true;          // grids without columns show every field
    int fontColor = -1;
    int color = -1;
    bool checkedState = false;        // last checked state seen (OnClick of check boxes)
};

// Delphi's TColor (clRed, $00BBGGRR, system colours) as a Qt colour; invalid for clNone/clDefault.
QColor ColorOf(std::int64_t tcolor, QWidget* w);
std::int64_t IdentValue(std::string_view ident, bool& known);
int VirtualKeyOf(int qtKey);
// OnClick, OnChange ... as "onclick": the events components run.
bool KnownEvent(const std::string& lowerName);

}  // namespace jw::scriptforms
