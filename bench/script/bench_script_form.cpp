// A script form from its layout to shown: the layout read, the unit loaded, thirty components
// built, OnCreate run and the form shown (target: under 100 ms). Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>

#include <string>

#include "platform/dfm/dfm.h"
#include "platform/script/forms/script_form.h"
#include "platform/script/interpreter.h"

namespace {

// Ten rows of label, edit and a third control: 30 components on a form, with a page control's
// worth of the usual classes.
std::string Layout() {
    // The layout is DFM text with CRLF line ends. Its OnCreate names FormCreate, the method the
    // unit defines, so Create has a handler to run.
    std::string s =
        "object Form1: TForm1\r\n  Caption = #3610#3633#3609#3607#3638#3585\r\n  ClientHeight = 480\r\n"
        "  ClientWidth = 640\r\n  Font.Name = 'Tahoma'\r\n  Font.Height = -13\r\n  Position = poScreenCenter\r\n"
        "  OnCreate = FormCreate\r\n";
    // Row i takes third[i], so each of the ten classes appears once, as Other1 to Other10.
    const char* third[] = {"TComboBox", "TCheckBox", "TcxDateEdit", "TButton", "TMemo",
                           "TListBox", "TcxTextEdit", "TRadioButton", "TProgressBar", "TcxButton"};
    for (int i = 0; i < 10; ++i) {
        // Rows sit 40 pixels apart from Top 8: row 1 at 8, row 10 at 8 + 9 * 40 = 368.
        std::string n = std::to_string(i + 1), top = std::to_string(8 + i * 40);
        s += "  object Label" + n + ": TLabel\r\n    Left = 8\r\n    Top = " + top +
             "\r\n    Width = 120\r\n    Height = 16\r\n    Caption = #3594#3639#3656#3629 + '" + n + "'\r\n  end\r\n";
        // Edits take the even tab orders and the third controls the odd ones (row 3: 4 and 5).
        // Labels get none.
        s += "  object Edit" + n + ": TEdit\r\n    Left = 140\r\n    Top = " + top +
             "\r\n    Width = 200\r\n    Height = 24\r\n    TabOrder = " + std::to_string(i * 2) + "\r\n  end\r\n";
        s += "  object Other" + n + ": " + third[i] + "\r\n    Left = 360\r\n    Top = " + top +
             "\r\n    Width = 200\r\n    Height = 24\r\n    TabOrder = " + std::to_string(i * 2 + 1) + "\r\n  end\r\n";
    }
    return s + "end\r\n";
}

// FormCreate finds Edit1 to Edit10 by name, so these names must match the EditN objects of the
// layout.
const char* kUnit =
    "unit Bench;\r\ninterface\r\nuses Forms, StdCtrls;\r\ntype\r\n  TForm1 = class(TForm)\r\n  end;\r\n"
    "var Form1: TForm1;\r\nimplementation\r\n\r\nprocedure TForm1.FormCreate(Sender: TObject);\r\n"
    "var i: Integer;\r\nbegin\r\n  for i := 1 to 10 do\r\n    TEdit(FindComponent('Edit' + IntToStr(i))).Text := report_value(i);\r\n"
    "  Label1.Caption := 'HN ' + report_value(1);\r\nend;\r\n\r\nend.\r\n";

void BM_ScriptFormFromLayoutToShown(benchmark::State& state) {
    const std::string layout = Layout();
    for (auto _ : state) {
        // Interpreter, unit and form are all built inside the loop, so each iteration times a full
        // fresh run.
        jw::Interpreter in;
        // Only report_value is answered; any other name returns false. For example,
        // report_value(3) gives "value 3".
        in.SetGetValue([](std::string_view name, jw::CallArgs& args, jw::ScriptValue& result) {
            if (name != "report_value") return false;
            result = jw::ScriptValue("value " + args[0].asText());
            return true;
        });
        // The constants are registered before the unit is loaded and before the layout is read.
        jw::scriptforms::RegisterFormConstants(in);
        in.Load(kUnit, "Bench");
        jw::scriptforms::ScriptForm form(in, jw::dfm::ReadStream(layout));
        form.Create();
        form.Show();
        // Pending events run inside the timed iteration, so the show is counted before visibility
        // is read.
        QApplication::processEvents();
        benchmark::DoNotOptimize(form.dialog()->isVisible());
    }
}
BENCHMARK(BM_ScriptFormFromLayoutToShown)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen is set only when QT_QPA_PLATFORM is empty, so a platform the caller chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
