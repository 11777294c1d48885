// "JabwellForm.ini": the five values of the main window kept between runs.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <fstream>
#include <sstream>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "entry/start_u.h"
#include "platform/core/datetime.h"
#include "platform/core/ini.h"
#include "platform/core/messages.h"
#include "platform/ui/editors.h"
#include "sandbox.h"

using namespace entrytest;

namespace {

class FormStorageTest : public testing::Test {
protected:
    void TearDown() override {
        ResetDSDM();
        ResetStartU();
    }
    // One run of the window: shown (which restores), then `work`, then closed (which saves).
    void runWindow(const std::function<void(Tstart_f&)>& work) {
        // The arguments are the program name and "1"; the Tstart_f lives only for this run, so
        // each run reads the storage file afresh.
        Tstart_f w(QStringList{"jabwell", "1"});
        w.show();
        // Lets the events queued by show() run for about 20 ms before `work` looks at the editors.
        Pump(20);
        work(w);
        // Closing the window is what writes the values back to the file; the assertion right after
        // the first run depends on this step.
        w.close();
        // Resets DSDM after each run as well as in TearDown, so the next run in the same test does
        // not meet the one this run set up.
        ResetDSDM();
    }
    Sandbox sandbox;
    jw::MessageCapture messages;   // the chain's connection message of these runs without a server
};

TEST_F(FormStorageTest, FiveValuesRoundTripBetweenRuns) {
    // The file name follows XDG_CONFIG_HOME, which the sandbox points at root/config, giving
    // root/config/jabwell/JabwellForm.ini.
    EXPECT_EQ(Tstart_f::FormStorageFileName(), sandbox.formStorageFile().string());
    runWindow([](Tstart_f& w) {
        // The layout's values on a first run.
        EXPECT_TRUE(w.doctor_lookup->editValue().isNull());
        EXPECT_EQ(w.vaccine_plan_no->value(), 1);
        EXPECT_EQ(w.next_time->QTimeEdit::time(), QTime(7, 0));
        EXPECT_EQ(w.next_time_end->QTimeEdit::time(), QTime(9, 0));
        EXPECT_FALSE(w.print_form_appointment->isChecked());
        w.doctor_lookup->setEditValue(jw::Value("0102"));
        w.vaccine_plan_no->setValue(3);
        w.next_time->setTime(jw::EncodeTime(8, 30, 0, 0));
        w.next_time_end->setTime(jw::EncodeTime(10, 15, 0, 0));
        w.print_form_appointment->setChecked(true);
    });
    ASSERT_TRUE(fs::exists(sandbox.formStorageFile()));
    jw::IniFile ini(sandbox.formStorageFile().string());
    // Keys are "<editor>.<property>" under the section "start_f"; the default "?" shows a missing
    // key apart from an empty value.
    EXPECT_EQ(ini.ReadString("start_f", "doctor_lookup.EditValue", "?"), "0102");
    EXPECT_EQ(ini.ReadString("start_f", "vaccine_plan_no.Value", "?"), "3");
    // A checked box is written as "TRUE".
    EXPECT_EQ(ini.ReadString("start_f", "print_form_appointment.Checked", "?"), "TRUE");

    runWindow([](Tstart_f& w) {
        // No server here, so no staff list: the key is held for the list to come.
        EXPECT_EQ(w.doctor_lookup->heldKey().asText(), "0102");
        EXPECT_EQ(w.vaccine_plan_no->value(), 3);
        EXPECT_EQ(w.next_time->QTimeEdit::time(), QTime(8, 30));
        EXPECT_EQ(w.next_time_end->QTimeEdit::time(), QTime(10, 15));
        EXPECT_TRUE(w.print_form_appointment->isChecked());
        // A null value is saved too, so the third run finds no held key at all.
        w.doctor_lookup->setEditValue(jw::Value());
        w.print_form_appointment->setChecked(false);
    });
    jw::IniFile again(sandbox.formStorageFile().string());
    EXPECT_EQ(again.ReadString("start_f", "print_form_appointment.Checked", "?"), "FALSE");
    runWindow([](Tstart_f& w) {
        EXPECT_TRUE(w.doctor_lookup->heldKey().isNull());
        EXPECT_FALSE(w.print_form_appointment->isChecked());
        // The plan number, untouched in the second run, was saved again as 3.
        EXPECT_EQ(w.vaccine_plan_no->value(), 3);
    });
}

TEST_F(FormStorageTest, BooleanTextsAndUnreadableValues) {
    struct Case { const char* text; bool readable; bool value; } cases[] = {
        {"TRUE", true, true}, {"yes", true, true}, {"Y", true, true}, {" y ", true, true},
        {"false", true, false}, {"NO", true, false}, {"n", true, false},
        {"1", false, false}, {"", false, false}, {"maybe", false, false},
    };
    for (const Case& c : cases) {
        // v starts as the opposite of the expected value, so a readable text that leaves v unset
        // fails the check.
        bool v = !c.value;
        // Per these cases, ParseBool accepts true/yes/y and false/no/n whatever their case and
        // with spaces around them; it refuses "1", "" and any other word.
        EXPECT_EQ(jw::FormStorage::ParseBool(c.text, v), c.readable) << c.text;
        if (c.readable) {
            // v is checked only for readable texts; the unreadable ones are judged by the return
            // value alone.
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // One readable boolean, two unreadable values and a staff key, written by hand before the
    // window first runs.
    sandbox.write(sandbox.formStorageFile(),
                  "[start_f]\nprint_form_appointment.Checked=yes\nvaccine_plan_no.Value=two\n"
                  "next_time.Time=not a time\ndoctor_lookup.EditValue=0101\n");
    runWindow([](Tstart_f& w) {
        EXPECT_TRUE(w.print_form_appointment->isChecked());
        EXPECT_EQ(w.vaccine_plan_no->value(), 1);                 // unreadable: the layout's value
        // An unreadable time also leaves the layout's 07:00.
        EXPECT_EQ(w.next_time->QTimeEdit::time(), QTime(7, 0));
        // There is no server and so no staff list, so "0101" is only held.
        EXPECT_EQ(w.doctor_lookup->heldKey().asText(), "0101");
    });
}

}  // namespace
