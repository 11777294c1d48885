// Script forms built from layouts and driven as a user would: the widgets a layout names, its
// events bound to the unit's methods, closing through ModalResult, CloseQuery and OnClose, keys,
// timers, a data grid, and errors that reach the caller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "platform/data/clientdataset.h"
#include "platform/dfm/dfm.h"
#include "platform/script/forms/script_form.h"
#include "platform/script/host.h"
#include "platform/script/interpreter.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/editors.h"

namespace {

using jw::ScriptValue;
namespace sf = jw::scriptforms;

// Drives script-backed forms end to end. Each test loads a unit into an interpreter, parses a text
// layout and runs it modally through RunScriptFormModal. It then clicks, types or closes the
// dialog from a zero-delay timer queued before the run. FormRun owns the interpreter and the host
// names the scripts call (report_value, note, fcds), so tests can check its log after the run
// ends. WhenShown must be called before modal(), because its timer only fires once the modal loop
// spins. OpenDialogs checks that no dialog object outlives a run, whether the run returned or
// threw.
std::string Unit(const std::string& methods, const std::string& cls = "TForm1") {
    return "unit Unit1;\r\n\r\ninterface\r\n\r\nuses\r\n  SysUtils, Classes, Forms, StdCtrls, ExtCtrls;\r\n\r\n"
           "type\r\n  " + cls + " = class(TForm)\r\n    Label1: TLabel;\r\n    procedure FormCreate(Sender: TObject);\r\n"
           "  private\r\n  public\r\n  end;\r\n\r\nvar\r\n  Form1: " + cls + ";\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\n" +
           methods + "\r\nend.\r\n";
}

// A dataset that a script can hand to a data source.
class DataSetObject : public jw::HostObject {
public:
    explicit DataSetObject(jw::ClientDataSet* d) : ds(d) {}
    std::string ClassName() const override { return "TClientDataSet"; }
    // Only Next is handled, and it moves the wrapped dataset one record on. Any other method name
    // returns false without touching the dataset or the result.
    bool CallMethod(std::string_view name, jw::CallArgs&, ScriptValue&) override {
        if (jw::SameText(name, "Next")) { ds->Next(); return true; }
        return false;
    }
    jw::ClientDataSet* ds;
};

// Holds one interpreter with one loaded unit. It can run any number of layouts against that unit
// in sequence, and the host state (values, log, rows) persists across the runs.
struct FormRun {
    jw::Interpreter in;
    // report_value(i) is 1-based: report_value(1) reads values[0], so changing values[0] between
    // runs changes what the next OnCreate sees.
    std::vector<std::string> values{"HN-0001", "second"};
    // Filled by the script's note(...) calls in call order, across every run of this FormRun.
    std::vector<std::string> log;
    jw::ClientDataSet rows;
    // Declared after rows so that rows already exists when the object captures its address. The
    // fcds host value hands out this same object on every call, so the script always reaches
    // `rows`.
    std::shared_ptr<DataSetObject> rowsObject = std::make_shared<DataSetObject>(&rows);

    explicit FormRun(const std::string& unit) {
        // The callback answers the three host names and returns false for any other name. An index
        // out of range, such as report_value(0) or report_value(3) with two values, yields an
        // empty string rather than an error.
        in.SetGetValue([this](std::string_view name, jw::CallArgs& args, ScriptValue& result) {
            if (jw::SameText(name, "report_value")) {
                std::size_t i = static_cast<std::size_t>(args[0].toInt());
                result = ScriptValue(i >= 1 && i <= values.size() ? values[i - 1] : std::string());
                return true;
            }
            if (jw::SameText(name, "note")) {
                log.push_back(args[0].asText());
                return true;
            }
            if (jw::SameText(name, "fcds")) {
                result = ScriptValue(std::shared_ptr<jw::HostObject>(rowsObject));
                return true;
            }
            return false;
        });
        // The form constants are registered before Load, so the unit's code can already use names
        // such as mrNone, caNone or VK_F2.
        sf::RegisterFormConstants(in);
        in.Load(unit, "Unit1");
    }
    sf::ScriptFormEnv env() {
        sf::ScriptFormEnv e;
        // Lets the form runner turn a script value assigned to DataSource.DataSet into a dataset.
        // Only a DataSetObject resolves; any other value, or one that is not an object, gives
        // nullptr.
        e.dataSetOf = [](const ScriptValue& v) -> jw::ClientDataSet* {
            auto* o = v.isObject() ? dynamic_cast<DataSetObject*>(v.toObject().get()) : nullptr;
            return o ? o->ds : nullptr;
        };
        return e;
    }
    // Parses the layout text afresh on each call and returns the modal result the run ended with,
    // for example 1 for a ModalResult = 1 button or 2 when the dialog is closed. Script and layout
    // errors escape as exceptions.
    int modal(const std::string& layout) { return sf::RunScriptFormModal(in, jw::dfm::ReadTextStream(layout), env()); }
};

// Runs `act` on the modal form once it is up.
void WhenShown(std::function<void(QDialog*)> act) {
    // A zero-delay timer queued before the modal run fires only once the dialog's own event loop
    // is processing events, so activeModalWidget is then the script form. If no dialog is active,
    // the test records a failure instead of hanging.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) {
            ADD_FAILURE() << "no modal form";
            return;
        }
        act(d);
    });
}

// topLevelWidgets also lists hidden widgets, so a count of 0 means every dialog object was
// destroyed, not merely hidden.
int OpenDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w)) ++n;
    return n;
}

template <class W>
W* Child(QWidget* form, const char* name) {
    // findChild searches every level of descendants by object name, so widgets nested in panels,
    // tab sheets or group boxes are found. A miss is recorded with the name and returns nullptr.
    W* w = form->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Tests derive other layouts from this one by searching for exact substrings, such as "
// ModalResult = 1\n" (four spaces) and "  object Button1". Changing the indentation or the
// property order here breaks those replacements.
const char* kOkLayout = R"(object Form1: TForm1
  Left = 10
  Top = 20
  BorderStyle = bsDialog
  Caption = #3607#3604#3626#3629#3610
  ClientHeight = 200
  ClientWidth = 300
  Font.Name = 'Tahoma'
  Font.Height = -13
  Position = poScreenCenter
  OnCreate = FormCreate
  object Label1: TLabel
    Left = 8
    Top = 8
    Width = 200
    Height = 13
    Caption = 'x'
  end
  object Button1: TButton
    Left = 120
    Top = 160
    Width = 75
    Height = 25
    Caption = 'OK'
    ModalResult = 1
    TabOrder = 0
  end
end
)";

}  // namespace

// The title is compared with a UTF-8 literal, so this checks that the caption's #-encoded
// character codes reach the window title.
TEST(ScriptForm, OnCreateFillsTheFormAndAButtonWithModalResultClosesIt) {
    FormRun r(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\n  Label1.Caption := 'HN ' + report_value(1);\r\nend;\r\n"));
    QString label, title;
    WhenShown([&](QDialog* d) {
        label = Child<QLabel>(d, "Label1")->text();
        title = d->windowTitle();
        QTest::mouseClick(Child<QPushButton>(d, "Button1"), Qt::LeftButton);
    });
    // Button1's ModalResult = 1 ends the run with 1 as soon as the click lands. OpenDialogs then
    // shows the form was freed.
    EXPECT_EQ(r.modal(kOkLayout), 1);
    EXPECT_EQ(label, "HN HN-0001");
    EXPECT_EQ(title, QString::fromUtf8("ทดสอบ"));
    EXPECT_EQ(OpenDialogs(), 0);  // freed

    // the same interpreter runs the form again
    r.values[0] = "HN-0002";
    WhenShown([&](QDialog* d) {
        label = Child<QLabel>(d, "Label1")->text();
        QTest::keyClick(d, Qt::Key_Escape);  // no Cancel button: Escape does nothing
        EXPECT_TRUE(d->isVisible());
        d->close();  // the title bar's close: mrCancel
    });
    // Escape had no effect because no button has Cancel = True. The close() call on the next line
    // is what ends the run, with mrCancel (2).
    EXPECT_EQ(r.modal(kOkLayout), 2);
    EXPECT_EQ(label, "HN HN-0002");
}

TEST(ScriptForm, AHandlersRaiseReachesTheCallerWithUnitAndLineAndFreesTheForm) {
    FormRun r(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n\r\n"
               "procedure TForm1.Button1Click(Sender: TObject);\r\nbegin\r\n  note('before');\r\n"
               "  raise Exception.Create('no such visit');\r\nend;\r\n"));
    // Swapping ModalResult for OnClick means a click runs only the handler, so the run can end
    // only through the raised error.
    std::string layout = kOkLayout;
    const std::string mr = "    ModalResult = 1\n";
    layout.replace(layout.find(mr), mr.size(), "    OnClick = Button1Click\n");
    WhenShown([](QDialog* d) { QTest::mouseClick(Child<QPushButton>(d, "Button1"), Qt::LeftButton); });
    try {
        r.modal(layout);
        ADD_FAILURE() << "no error";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.unit(), "Unit1");
        EXPECT_EQ(e.line(), 30);
        EXPECT_EQ(e.message(), "no such visit");
    }
    EXPECT_EQ(r.log, std::vector<std::string>{"before"});
    EXPECT_EQ(OpenDialogs(), 0);

    // an error in OnCreate: before the form is shown, nothing left behind
    FormRun c(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\n  Label1.Caption := IntToStr(1 div 0);\r\nend;\r\n"));
    // No WhenShown is queued here, because the error in OnCreate ends the run before any dialog is
    // shown.
    EXPECT_THROW(c.modal(kOkLayout), jw::ScriptError);
    EXPECT_EQ(OpenDialogs(), 0);

    // a handler that runs inside an except block (OnChange of an assignment) leaves "raise;" to it
    FormRun n(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\n  try\r\n"
                   "    raise Exception.Create('outer');\r\n  except\r\n    Edit1.Text := 'quiet';\r\n    raise;\r\n"
                   "  end;\r\nend;\r\n\r\nprocedure TForm1.Edit1Change(Sender: TObject);\r\nbegin\r\n"
                   "  try\r\n    note('changed');\r\n  except\r\n  end;\r\nend;\r\n"));
    // Replacing zero characters inserts Edit1 just before Button1. Setting Edit1.Text inside the
    // except block then fires Edit1Change while the outer exception is still pending.
    std::string withEdit = kOkLayout;
    withEdit.replace(withEdit.find("  object Button1"), 0,
                     "  object Edit1: TEdit\n    Left = 8\n    Top = 40\n    OnChange = Edit1Change\n  end\n");
    try {
        n.modal(withEdit);
        ADD_FAILURE() << "no error";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.message(), "outer");
    }
    // The OnChange handler ran, and its own empty try/except left the pending exception alone. The
    // bare "raise;" after it still re-raises 'outer'.
    EXPECT_EQ(n.log, std::vector<std::string>{"changed"});
    EXPECT_EQ(OpenDialogs(), 0);

    // an error of OnShow, while the modal run starts, ends it too
    FormRun s(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n\r\n"
                   "procedure TForm1.FormShow(Sender: TObject);\r\nbegin\r\n  raise Exception.Create('on show');\r\nend;\r\n"));
    std::string withShow = kOkLayout;
    withShow.replace(withShow.find("  OnCreate = FormCreate\n"), 0, "  OnShow = FormShow\n");
    try {
        s.modal(withShow);
        ADD_FAILURE() << "no error";
    } catch (const jw::ScriptError& e) {
        EXPECT_EQ(e.message(), "on show");
        EXPECT_EQ(e.line(), 29);
    }
    EXPECT_EQ(OpenDialogs(), 0);
}

TEST(ScriptForm, LayoutsTheRunnerCannotBuildNameWhatIsWrong) {
    struct Case {
        const char* what;
        std::string layout;
        std::string unit;
        std::string message;
    };
    std::string ok = Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n");
    // Replaces the first occurrence only, so a `from` string shared by several components must be
    // unique in kOkLayout or it hits Button1's copy first.
    auto with = [](const std::string& from, const std::string& to) {
        std::string l = kOkLayout;
        l.replace(l.find(from), from.size(), to);
        return l;
    };
    // Each case's expected text is a substring of the LayoutError message. In the
    // dangling-reference case, the inserted text closes Button1 early and opens DBGrid1, whose
    // body is then closed by Button1's original "end".
    const Case cases[] = {
        {"unknown class", with("object Button1: TButton", "object Chart1: TDBChart"), ok, "Class TDBChart not found (component Chart1"},
        {"handler missing", with("    ModalResult = 1\n", "    OnClick = Button9Click\n"), ok, "The method Button9Click of Button1.OnClick is not declared by TForm1"},
        {"event unsupported", with("    ModalResult = 1\n", "    OnMouseMove = FormCreate\n"), ok, "The event OnMouseMove of Button1 (TButton) is not supported"},
        {"form class not in unit", kOkLayout, Unit("procedure TForm2.FormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n", "TForm2"),
         "The form class TForm1 of the layout is not declared in unit Unit1"},
        {"dangling reference", with("    ModalResult = 1\n", "    ModalResult = 1\n  end\n  object DBGrid1: TDBGrid\n    DataSource = DataSource9\n"), ok,
         "The component DataSource9 named by DBGrid1.DataSource does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh interpreter for each case, so the TForm2 unit of one case cannot affect the
        // others.
        FormRun r(c.unit);
        try {
            r.modal(c.layout);
            ADD_FAILURE() << "no error";
        } catch (const sf::LayoutError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Even when building fails, nothing may be left open.
        EXPECT_EQ(OpenDialogs(), 0);
    }
}

// A layout value of the wrong type for its property: the error names the layout, the component,
// the property and the type it needs, and no form is left open.
TEST(ScriptForm, AWrongTypedLayoutValueNamesWhereItIsAndWhatItNeeds) {
    // Adds a Memo, a CheckBox, a Timer and a date editor so that cases can target properties of
    // those classes. They are inserted before the form's final "end" through the rfind on the next
    // line.
    const std::string extra =
        "  object Memo1: TMemo\n    Lines.Strings = (\n      'a')\n  end\n"
        "  object CheckBox1: TCheckBox\n    Caption = 'c'\n  end\n"
        "  object Timer1: TTimer\n    Interval = 100\n  end\n"
        "  object DateEdit1: TcxDateEdit\n    Date = 44000\n  end\n";
    std::string base = kOkLayout;
    base.replace(base.rfind("end\n"), 4, extra + "end\n");
    const struct Case {
        const char* component;
        const char* line;        // a property line of the component's layout, replaced
        const char* wrong;       // by this one
        const char* expected;    // the type named
    } cases[] = {
        {"Button1", "    ModalResult = 1\n", "    Enabled = Maybe\n", "(Boolean)"},
        {"Button1", "    ModalResult = 1\n", "    ModalResult = 'one'\n", "(Integer)"},
        {"Button1", "    ModalResult = 1\n", "    Tag = [akLeft]\n", "(Integer)"},
        {"Button1", "    ModalResult = 1\n", "    Color = clNoSuchColor\n", "(Integer)"},
        {"Form1", "  Caption = #3607#3604#3626#3629#3610\n", "  Caption = [fsBold]\n", "(String)"},
        {"Form1", "  ClientWidth = 300\n", "  ClientWidth = 'wide'\n", "(Integer)"},
        {"Label1", "    Width = 200\n", "    Width = 'wide'\n", "(Integer)"},
        {"Label1", "    Left = 8\n", "    Left = 'far'\n", "(Integer)"},
        {"Label1", "    Caption = 'x'\n", "    Font.Height = 'tall'\n", "(Integer)"},
        {"CheckBox1", "    Caption = 'c'\n", "    Checked = 'yes'\n", "(Boolean)"},
        {"Timer1", "    Interval = 100\n", "    Enabled = 'often'\n", "(Boolean)"},
        {"Memo1", "    Lines.Strings = (\n      'a')\n", "    Lines.Strings = 12\n", "(TStrings)"},
        {"DateEdit1", "    Date = 44000\n", "    Date = 1.0E45\n", "Invalid argument to date encode"},
    };
    // One interpreter serves the base run and every case, since only the layout changes between
    // them.
    FormRun r(Unit("procedure TForm1.FormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n"));
    // A layout that builds after all shows its form: close it so the case fails instead of waiting.
    QTimer closer;
    // Repeats every event-loop pass rather than firing once, so each layout that unexpectedly
    // builds is closed too and the case fails with "no error" instead of blocking in the modal
    // loop.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->close();
    });
    closer.start(0);
    // Proves the unchanged base builds, so any error in a case comes from its one replaced line.
    ASSERT_NO_THROW(r.modal(base)) << "the base layout builds";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong);
        std::string layout = base;
        const std::string line = c.line;
        // The search starts at "object <component>", so the replaced line is that component's
        // copy. For example, Button1's ModalResult line is found, not a same-named line of an
        // earlier component.
        std::size_t at = layout.find(line, layout.find(std::string("object ") + c.component));
        ASSERT_NE(at, std::string::npos) << c.line;
        layout.replace(at, line.size(), c.wrong);
        // Turns the replacement line into the property name the message must cite. For example, "
        // Font.Height = 'tall'\n" is stripped of its leading spaces and cut at the first space,
        // giving "property Font.Height".
        std::string property = c.wrong;
        property = property.substr(property.find_first_not_of(' '));
        property = "property " + property.substr(0, property.find(' '));
        try {
            r.modal(layout);
            ADD_FAILURE() << "no error";
        } catch (const jw::HostError& e) {
            const std::string m = e.what();
            // The message must name all four: the layout's form, the component, the property and
            // either the needed type or, for the Date case, the conversion error text.
            for (const std::string& named : {std::string("Form1: TForm1 of unit Unit1"),
                                             std::string("component ") + c.component, property, std::string(c.expected)})
                EXPECT_NE(m.find(named), std::string::npos) << named << " not in: " << m;
        }
        EXPECT_EQ(OpenDialogs(), 0);
    }
}

// Covers the classes of each widget family. OnCreate first reads the layout's values through
// script notes, then changes them, and the shown dialog is checked for the changed state.
TEST(ScriptForm, EveryWidgetClassWithItsProperties) {
    const char* layout = R"(object Form1: TForm1
  Caption = 'All'
  ClientHeight = 400
  ClientWidth = 500
  OnCreate = FormCreate
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 500
    Height = 41
    Align = alTop
    Caption = 'head'
    object Label1: TLabel
      Left = 4
      Top = 4
      Width = 60
      Height = 13
      Caption = '&Name'
      Font.Style = [fsBold]
      Font.Color = clRed
    end
    object Edit1: TcxTextEdit
      Left = 70
      Top = 4
      Width = 120
      Height = 21
      Properties.MaxLength = 5
      TabOrder = 1
      Text = 'abc'
    end
    object Edit2: TEdit
      Left = 200
      Top = 4
      Width = 120
      Height = 21
      TabOrder = 0
      Enabled = False
    end
  end
  object PageControl1: TPageControl
    Left = 0
    Top = 41
    Width = 500
    Height = 300
    ActivePage = TabSheet2
    Anchors = [akLeft, akTop, akRight, akBottom]
    object TabSheet1: TTabSheet
      Caption = 'One'
      object Memo1: TMemo
        Left = 0
        Top = 0
        Width = 200
        Height = 100
        Lines.Strings = (
          'line 1'
          'line 2')
      end
      object ComboBox1: TComboBox
        Left = 210
        Top = 0
        Width = 100
        Height = 21
        Style = csDropDownList
        Items.Strings = (
          'red'
          'green'
          'blue')
      end
      object ListBox1: TListBox
        Left = 210
        Top = 30
        Width = 100
        Height = 60
        Items.Strings = (
          'a'
          'b')
      end
    end
    object TabSheet2: TTabSheet
      Caption = #3626#3629#3591
      object GroupBox1: TGroupBox
        Left = 0
        Top = 0
        Width = 200
        Height = 100
        Caption = 'Group'
        object CheckBox1: TcxCheckBox
          Left = 8
          Top = 20
          Width = 100
          Height = 17
          Caption = 'Check'
          Checked = True
        end
        object RadioButton1: TRadioButton
          Left = 8
          Top = 40
          Width = 100
          Height = 17
          Caption = 'Radio'
        end
      end
      object RadioGroup1: TRadioGroup
        Left = 210
        Top = 0
        Width = 150
        Height = 100
        Caption = 'Pick'
        ItemIndex = 1
        Items.Strings = (
          'one'
          'two')
      end
      object DateTimePicker1: TcxDateEdit
        Left = 0
        Top = 110
        Width = 100
        Height = 21
      end
      object ProgressBar1: TProgressBar
        Left = 0
        Top = 140
        Width = 150
        Height = 16
        Max = 10
      end
      object Bevel1: TBevel
        Left = 0
        Top = 160
        Width = 150
        Height = 2
        Shape = bsTopLine
      end
      object Image1: TImage
        Left = 0
        Top = 170
        Width = 32
        Height = 32
      end
    end
  end
  object Button1: TBitBtn
    Left = 420
    Top = 360
    Width = 75
    Height = 25
    Anchors = [akRight, akBottom]
    Kind = bkOK
    TabOrder = 2
  end
  object Button2: TcxButton
    Left = 340
    Top = 360
    Width = 75
    Height = 25
    Caption = 'Cancel'
    Cancel = True
    ModalResult = 2
    TabOrder = 3
  end
  object Timer1: TTimer
    Enabled = False
    Interval = 50
  end
end
)";
    // The first note reads Items[2] zero-based (blue) and the ItemIndex given by the layout (1).
    // The assignments after the notes change what the checks after showing expect, for example a
    // third memo line and a third radio button.
    FormRun r(Unit(R"(procedure TForm1.FormCreate(Sender: TObject);
begin
  note(Edit1.Text + '/' + IntToStr(Memo1.Lines.Count) + '/' + ComboBox1.Items[2] + '/' + IntToStr(RadioGroup1.ItemIndex));
  note(BoolToStr(CheckBox1.Checked, True) + '/' + BoolToStr(Edit2.Enabled, True) + '/' + Caption + '/' + TabSheet2.Caption);
  Memo1.Lines.Add('line 3');
  ComboBox1.ItemIndex := 1;
  ListBox1.Items.Add('c');
  ListBox1.ItemIndex := 2;
  RadioGroup1.Items.Add('three');
  ProgressBar1.Position := 4;
  DateTimePicker1.Date := EncodeDate(2022, 3, 29);
  Label1.Font.Size := 12;
  Width := 600;
end;
)"));
    WhenShown([&](QDialog* d) {
        auto* label = Child<QLabel>(d, "Label1");
        // The '&' of '&Name' marks an accelerator and is not part of the shown text.
        EXPECT_EQ(label->text(), "Name");
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pointSize(), 12);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_EQ(Child<QLineEdit>(d, "Edit1")->maxLength(), 5);
        EXPECT_FALSE(Child<QLineEdit>(d, "Edit2")->isEnabled());
        EXPECT_EQ(Child<QPlainTextEdit>(d, "Memo1")->toPlainText(), "line 1\nline 2\nline 3");
        auto* combo = Child<QComboBox>(d, "ComboBox1");
        EXPECT_FALSE(combo->isEditable());
        // csDropDownList gives a non-editable combo. ItemIndex := 1 selects the second item,
        // green.
        EXPECT_EQ(combo->currentText(), "green");
        EXPECT_EQ(Child<QListWidget>(d, "ListBox1")->currentItem()->text(), "c");
        auto* tabs = Child<QTabWidget>(d, "PageControl1");
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("สอง"));
        auto* group = Child<QGroupBox>(d, "RadioGroup1");
        auto radios = group->findChildren<QRadioButton*>();
        ASSERT_EQ(radios.size(), 3);
        // ItemIndex = 1 from the layout still checks the second radio after OnCreate adds a third
        // item.
        EXPECT_TRUE(radios[1]->isChecked());
        EXPECT_EQ(Child<QProgressBar>(d, "ProgressBar1")->value(), 4);
        EXPECT_EQ(Child<jw::DateEdit>(d, "DateTimePicker1")->date(), QDate(2022, 3, 29));
        // Align and anchors follow the form's new width
        EXPECT_EQ(d->width(), 600 - 16);
        // Panel1 is alTop and PageControl1 is anchored on both sides, so both follow the form's
        // width rather than the layout's 500.
        EXPECT_EQ(Child<QWidget>(d, "Panel1")->width(), d->width());
        EXPECT_EQ(Child<QWidget>(d, "PageControl1")->width(), d->width());
        auto* ok = Child<QPushButton>(d, "Button1");
        EXPECT_EQ(ok->text(), "OK");
        // A right-anchored button keeps its distance to the right edge. If the dialog is 584 wide,
        // its x is 420 + 84 = 504.
        EXPECT_EQ(ok->x(), 420 + d->width() - 500);
        // Tab follows TabOrder
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d));
        ok->setFocus();
        // TabOrder 2 on Button1 and 3 on Button2, so Tab moves focus from one to the other
        // regardless of their order in the layout.
        QTest::keyClick(ok, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(d, "Button2"));
        // Button2 has Cancel = True and ModalResult = 2, so Escape ends the run with 2.
        QTest::keyClick(d, Qt::Key_Escape);  // the Cancel button
    });
    EXPECT_EQ(r.modal(layout), 2);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "abc/2/blue/1");
    // The second note shows the boolean properties as 'True'/'False' text, the form's Caption
    // 'All' and the tab caption decoded from its #-codes.
    EXPECT_EQ(r.log[1], "True/False/All/" + std::string("สอง"));
}

TEST(ScriptForm, ClosingAsksCloseQueryAndOnClose) {
    const char* layout = R"(object Form1: TForm1
  ClientHeight = 100
  ClientWidth = 200
  OnCreate = FormCreate
  OnCloseQuery = FormCloseQuery
  OnClose = FormClose
  object Label1: TLabel
    Caption = ''
  end
  object Edit1: TEdit
    Left = 8
    Top = 8
  end
  object Button1: TButton
    Left = 8
    Top = 40
    Caption = 'Save'
    ModalResult = 1
    OnClick = Button1Click
  end
end
)";
    // A click that sets ModalResult back to mrNone never reaches CloseQuery, which is why the log
    // begins at the second click. CloseQuery and OnClose each log the edit's text or the pending
    // ModalResult, so the expected log records the order of the calls.
    FormRun r(Unit(R"(procedure TForm1.FormCreate(Sender: TObject);
begin
end;

procedure TForm1.Button1Click(Sender: TObject);
begin
  // nothing typed: the form stays open
  if Edit1.Text = '' then ModalResult := mrNone;
end;

procedure TForm1.FormCloseQuery(Sender: TObject; var CanClose: Boolean);
begin
  note('query ' + Edit1.Text);
  CanClose := Edit1.Text <> 'keep';
end;

procedure TForm1.FormClose(Sender: TObject; var Action: TCloseAction);
begin
  note('close ' + IntToStr(ModalResult));
  if Edit1.Text = 'none' then Action := caNone;
end;
)"));
    WhenShown([&](QDialog* d) {
        auto* save = Child<QPushButton>(d, "Button1");
        auto* edit = Child<QLineEdit>(d, "Edit1");
        // The edit is empty, so Button1Click cancels the close: no query is logged.
        QTest::mouseClick(save, Qt::LeftButton);  // refused by the handler
        QApplication::processEvents();
        EXPECT_TRUE(d->isVisible());
        QTest::keyClicks(edit, "keep");
        // "query keep" is logged and CanClose is false, so the form stays open.
        QTest::mouseClick(save, Qt::LeftButton);  // CloseQuery says no
        QApplication::processEvents();
        EXPECT_TRUE(d->isVisible());
        edit->clear();
        QTest::keyClicks(edit, "none");
        // The title-bar close passes CloseQuery ("query none") and reaches OnClose with
        // ModalResult 2 ("close 2"). caNone then keeps the form open.
        d->close();  // OnClose says caNone
        QApplication::processEvents();
        EXPECT_TRUE(d->isVisible());
        edit->clear();
        QTest::keyClicks(edit, "done");
        // With "done", CloseQuery allows the close and OnClose logs ModalResult 1, which ends the
        // run with 1.
        QTest::mouseClick(save, Qt::LeftButton);
    });
    EXPECT_EQ(r.modal(layout), 1);
    EXPECT_EQ(r.log, (std::vector<std::string>{"query keep", "query none", "close 2", "query done", "close 1"}));
}

TEST(ScriptForm, EventsAssignedFromCodeKeysAndTimers) {
    const char* layout = R"(object Form1: TForm1
  ClientHeight = 100
  ClientWidth = 200
  KeyPreview = True
  OnCreate = FormCreate
  OnKeyDown = FormKeyDown
  object Label1: TLabel
    Caption = ''
  end
  object Edit1: TEdit
    Left = 8
    Top = 8
    OnKeyPress = Edit1KeyPress
    OnChange = Edit1Change
  end
  object Button1: TButton
    Left = 8
    Top = 40
    Caption = 'One'
  end
  object Button2: TButton
    Left = 100
    Top = 40
    Caption = 'Two'
  end
  object Timer1: TTimer
    Enabled = False
    Interval = 20
    OnTimer = Timer1Timer
  end
end
)";
    // FormCreate binds both buttons to one handler from code. The Text assignment shows that an
    // OnChange raise during code can be caught by the script itself. Clicking Button2 unbinds
    // Button1 and starts the timer, whose handler disables itself before ending the run with
    // mrYes.
    FormRun r(Unit(R"(procedure TForm1.FormCreate(Sender: TObject);
begin
  Button1.OnClick := ButtonClick;
  Button2.OnClick := Button1.OnClick;
  try
    Edit1.Text := 'boom';
  except
    on E: Exception do note('caught ' + E.Message);
  end;
end;

procedure TForm1.ButtonClick(Sender: TObject);
begin
  note('click ' + TButton(Sender).Caption);
  if Sender = Button2 then
  begin
    Button1.OnClick := nil;
    Timer1.Enabled := True;
  end;
end;

procedure TForm1.Edit1Change(Sender: TObject);
begin
  if Edit1.Text = 'boom' then raise Exception.Create('bad text');
end;

procedure TForm1.Edit1KeyPress(Sender: TObject; var Key: Char);
begin
  if Key = 'x' then Key := #0
  else Key := UpperCase(Key);
end;

procedure TForm1.FormKeyDown(Sender: TObject; var Key: Word; Shift: TShiftState);
begin
  if (Key = VK_F2) and (ssCtrl in Shift) then note('ctrl f2');
end;

procedure TForm1.Timer1Timer(Sender: TObject);
begin
  Timer1.Enabled := False;
  note('tick');
  ModalResult := mrYes;
end;
)"));
    WhenShown([&](QDialog* d) {
        auto* edit = Child<QLineEdit>(d, "Edit1");
        edit->clear();
        edit->setFocus();
        // Each key goes through Edit1KeyPress: 'x' becomes #0 and is dropped, and 'a' and 'b' are
        // upper-cased, leaving "AB". Each change also fires Edit1Change, which raises only for
        // 'boom'.
        QTest::keyClicks(edit, "axb");
        EXPECT_EQ(edit->text(), "AB");
        // KeyPreview = True lets the form's OnKeyDown see Ctrl+F2 although Edit1 has focus.
        QTest::keyClick(edit, Qt::Key_F2, Qt::ControlModifier);
        QTest::mouseClick(Child<QPushButton>(d, "Button1"), Qt::LeftButton);
        // This click logs "click Two", sets Button1.OnClick to nil and enables the 20 ms timer.
        QTest::mouseClick(Child<QPushButton>(d, "Button2"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(d, "Button1"), Qt::LeftButton);  // unbound now
    });
    // The third click on Button1 logged nothing, and the run ends only when the timer fires.
    EXPECT_EQ(r.modal(layout), 6);  // the timer's mrYes
    EXPECT_EQ(r.log, (std::vector<std::string>{"caught bad text", "ctrl f2", "click One", "click Two", "tick"}));
}

// Two string fields and two rows feed both grid classes through one TDataSource, whose DataSet is
// set by OnCreate from the fcds host value.
TEST(ScriptForm, DataGridShowsTheDatasetTheScriptGivesItsDataSource) {
    jw::Packet p;
    p.fields = {jw::FieldDef{"hn", "", "", jw::FieldType::String, 10}, jw::FieldDef{"name", "", "", jw::FieldType::String, 40}};
    p.rows = {{jw::Value("0001"), jw::Value("สมชาย")}, {jw::Value("0002"), jw::Value("Mali")}};
    const char* layout = R"(object Form1: TForm1
  ClientHeight = 200
  ClientWidth = 300
  OnCreate = FormCreate
  object Label1: TLabel
    Caption = ''
  end
  object DataSource1: TDataSource
  end
  object cxGrid1: TcxGrid
    Left = 0
    Top = 20
    Width = 300
    Height = 150
    object cxGrid1DBTableView1: TcxGridDBTableView
      DataController.DataSource = DataSource1
      OnDblClick = GridDblClick
      object cxGrid1DBTableView1Column1: TcxGridDBColumn
        Caption = 'HN'
        DataBinding.FieldName = 'hn'
      end
    end
    object cxGrid1Level1: TcxGridLevel
      GridView = cxGrid1DBTableView1
    end
  end
  object DBGrid1: TDBGrid
    Left = 0
    Top = 20
    Width = 300
    Height = 150
    DataSource = DataSource1
  end
end
)";
    FormRun r(Unit(R"(procedure TForm1.FormCreate(Sender: TObject);
begin
  DataSource1.DataSet := fcds;
end;

procedure TForm1.GridDblClick(Sender: TObject);
begin
  fcds.Next;
  ModalResult := mrOk;
end;
)"));
    // The rows are loaded before the run, so they are already in place when OnCreate assigns the
    // dataset and the grids fill.
    r.rows.SetData(p);
    WhenShown([&](QDialog* d) {
        auto* cx = Child<jw::DatasetGrid>(d, "cxGrid1");
        ASSERT_EQ(cx->recordCount(), 2);
        EXPECT_EQ(cx->model()->columnCount(), 1);
        // cxGrid1 shows only its single column, bound to field hn, so the second row's cell (1, 0)
        // is "0002".
        EXPECT_EQ(cx->cellText(1, 0), "0002");
        auto* db = Child<jw::DatasetGrid>(d, "DBGrid1");
        // The single column is the second field, "name", and the expected cell text is the first
        // row's value.
        EXPECT_EQ(db->model()->columnCount(), 2);  // no columns of its own: every field
        EXPECT_EQ(db->cellText(0, 1), QString::fromUtf8("สมชาย"));
        QTableView* view = cx->view();
        QRect cell = view->visualRect(view->model()->index(0, 0));
        // The click first puts the mouse and selection on row 0. The double click then runs
        // GridDblClick, which calls fcds.Next through DataSetObject::CallMethod and sets mrOk.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        // If the handler did not end the run, done(0) closes it so the test reports a failure
        // rather than blocking.
        if (d->isVisible()) {
            ADD_FAILURE() << "the double click did not close the form";
            d->done(0);
        }
    });
    EXPECT_EQ(r.modal(layout), 1);
    // One step past the first record, as moved by the script's Next call.
    EXPECT_EQ(r.rows.RecNo(), 2);
}
