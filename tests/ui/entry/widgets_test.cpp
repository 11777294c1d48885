// The building blocks of the windows (lookup combo, Null date editor, dataset grid, the handler
// guard), the debug text window and the shared form list, and the main window's layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugU.h"
#include "connection/ui/WaitStatusU.h"
#include "entry/start_u.h"
#include "platform/core/messages.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_registry.h"
#include "platform/ui/guard.h"
#include "platform/ui/status_bar.h"
#include "sandbox.h"

using namespace entrytest;

namespace {

// Two staff rows keyed by "code" with a "name" column; the lookup and grid tests each load it into
// their own dataset.
jw::Packet StaffPacket() {
    jw::Packet p;
    p.fields = {{"code", "doctor", "code", jw::FieldType::String, 7},
                {"name", "doctor", "name", jw::FieldType::String, 250}};
    p.rows = {{jw::Value("0101"), jw::Value("พยาบาลสมศรี ใจดี")},
              {jw::Value("0102"), jw::Value("พยาบาลวิไล รักษ์งาน")}};
    return p;
}

TEST(LookupCombo, HoldsTheKeyAndShowsTheListColumnEvenWhenTheListComesLater) {
    jw::ClientDataSet cds;
    jw::DataSource source(&cds);
    jw::LookupCombo combo;
    // The key comes from "code" and the shown text from "name".
    combo.setListSource(&source, "code", "name");
    int changes = 0;
    QObject::connect(&combo, &jw::LookupCombo::editValueChanged, [&] { ++changes; });

    combo.setEditValue(jw::Value("0102"));   // restored before the list is loaded: held, not given
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(combo.editValue().isNull());
    EXPECT_EQ(combo.heldKey().asText(), "0102");
    EXPECT_EQ(combo.displayText(), "");
    // Loading the list finds the held "0102" among the rows, so the key becomes the value, the
    // second row's name shows, and editValueChanged fires once.
    source.load(StaffPacket());
    EXPECT_EQ(combo.listCount(), 2);
    EXPECT_EQ(combo.editValue().asText(), "0102");
    EXPECT_EQ(combo.displayText().toStdString(), "พยาบาลวิไล รักษ์งาน");
    EXPECT_EQ(changes, 1);                    // the list brought the value

    combo.setEditValue(jw::Value("0102"));   // the same key again: no change
    EXPECT_EQ(changes, 1);
    // The change counts because "101" differs from the current "0102" as text.
    combo.setEditValue(jw::Value(101));       // keys compare by text, not kind
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(combo.displayText(), "");       // "101" is not "0101"
    // No row has the code "101", so nothing shows and the value reads as null.
    EXPECT_TRUE(combo.editValue().isNull());
    combo.setEditValue(jw::Value());
    EXPECT_TRUE(combo.editValue().isNull());

    // The user picks a row, or types its list text.
    emit combo.activated(0);
    EXPECT_EQ(combo.editValue().asText(), "0101");
    // A typed text that matches a row's name selects that row's key.
    combo.lineEdit()->setText(QString::fromUtf8("พยาบาลวิไล รักษ์งาน"));
    emit combo.lineEdit()->editingFinished();
    EXPECT_EQ(combo.editValue().asText(), "0102");
    // A text no row shows does not become the key of a combo whose key is another column.
    combo.lineEdit()->setText("somebody else");
    emit combo.lineEdit()->editingFinished();
    EXPECT_EQ(combo.editValue().asText(), "0102");
    // An empty text clears the value to null.
    combo.lineEdit()->clear();
    emit combo.lineEdit()->editingFinished();
    EXPECT_TRUE(combo.editValue().isNull());
}

// Here key and shown column are the same field, so a typed text needs no matching row to become
// the value.
TEST(LookupCombo, ATypedTextIsTheValueWhenTheKeyIsTheListColumn) {
    jw::ClientDataSet cds;
    jw::DataSource source(&cds);
    jw::Packet p;
    p.fields = {{"vaccine_serial_no", "vaccine_inventory_lot", "vaccine_serial_no", jw::FieldType::String, 100}};
    p.rows = {{jw::Value("SV-0001")}, {jw::Value("SV-0002")}};
    jw::LookupCombo serial;
    serial.setListSource(&source, "vaccine_serial_no", "vaccine_serial_no");
    source.load(p);
    serial.lineEdit()->setText("SV-9999");
    emit serial.lineEdit()->editingFinished();
    EXPECT_EQ(serial.editValue().asText(), "SV-9999");
    EXPECT_EQ(serial.displayText(), "SV-9999");
    // The list loaded again judges the typed value: not one of its rows, so not shown, but kept.
    source.load(p);
    EXPECT_EQ(serial.displayText(), "");
    EXPECT_TRUE(serial.editValue().isNull());
    EXPECT_EQ(serial.heldKey().asText(), "SV-9999");
    // Once a row carries the held "SV-9999", the next load shows it again.
    p.rows.push_back({jw::Value("SV-9999")});
    source.load(p);
    EXPECT_EQ(serial.displayText(), "SV-9999");
}

TEST(DateEdit, EmptyIsNull) {
    jw::DateEdit e;
    EXPECT_TRUE(e.isNull());
    EXPECT_TRUE(e.value().isNull());
    // A date and time is given; the editor keeps the day and drops 10:30.
    e.setValue(jw::Value(jw::EncodeDateTime(2021, 6, 29, 10, 30, 0, 0)));
    ASSERT_FALSE(e.isNull());
    EXPECT_EQ(e.value().asDateTime(), jw::EncodeDate(2021, 6, 29));   // the day only
    // Day and month have no leading zero.
    EXPECT_EQ(e.text(), "29/6/2021");
    e.selectAll();
    // Delete on the selected text empties the editor, and an empty editor reads as null.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&e, &del);
    EXPECT_TRUE(e.value().isNull());
    e.setValue(jw::Value(jw::EncodeDate(2021, 1, 2)));
    // An empty string also gives null rather than keeping 2 January.
    e.setValue(jw::Value(""));
    EXPECT_TRUE(e.value().isNull());
}

TEST(DatasetGrid, ColumnsRowNumbersAndTheCursorFollowingADoubleClick) {
    jw::ClientDataSet cds;
    jw::DataSource source(&cds);
    jw::DatasetGrid grid;
    // Column c1 names no field, so its cells come from the text function; c2 and c3 show "code"
    // and "name" with widths 75 and 143.
    grid.setColumns({{"c1", "No.", "", 35, false}, {"c2", "", "code", 75, true}, {"c3", "Name", "name", 143, true}});
    // The function gets the 0-based record, so record 0 shows "1" and record 1 shows "2".
    grid.setTextFunction([](int, int record) { return QString::number(record + 1); });
    grid.setDataSource(&source);
    EXPECT_EQ(grid.recordCount(), 0);
    source.load(StaffPacket());
    ASSERT_EQ(grid.recordCount(), 2);
    EXPECT_EQ(grid.cellText(0, 0), "1");
    EXPECT_EQ(grid.cellText(1, 0), "2");
    EXPECT_EQ(grid.cellText(1, 1), "0102");
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "code");   // no caption
    EXPECT_EQ(grid.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    EXPECT_EQ(grid.view()->columnWidth(2), 143);
    // Cells are read-only.
    EXPECT_FALSE(grid.model()->flags(grid.model()->index(0, 1)) & Qt::ItemIsEditable);
    int clicked = -1;
    // The handler reads the dataset inside the signal, so it proves the cursor moved before
    // cellDoubleClicked was emitted.
    QObject::connect(&grid, &jw::DatasetGrid::cellDoubleClicked, [&](int record, int) {
        clicked = record;
        EXPECT_EQ(cds.FieldByName("code").AsString(), "0102");   // the cursor is there already
    });
    emit grid.view()->doubleClicked(grid.model()->index(1, 2));
    EXPECT_EQ(clicked, 1);
    // RecNo counts from 1, so grid record 1 is RecNo 2.
    EXPECT_EQ(cds.RecNo(), 2);
}

TEST(Guard, AnEscapingErrorIsShownWithItsOwnTextAndGoesNoFurther) {
    jw::MessageCapture messages;
    EXPECT_FALSE(jw::RunGuarded([] { throw std::runtime_error("Table 'db.ovst' doesn't exist"); }));
    // A thrown value that is not a std::exception is shown as "Unknown error"; a run that throws
    // returns false.
    EXPECT_FALSE(jw::RunGuarded([] { throw 42; }));
    EXPECT_TRUE(jw::RunGuarded([] {}));
    // The run that does not throw returns true and adds no message, so there are two.
    ASSERT_EQ(messages.messages().size(), 2u);
    EXPECT_EQ(messages.messages()[0].text, "Table 'db.ovst' doesn't exist");
    EXPECT_EQ(messages.messages()[0].kind, jw::MsgKind::Error);
    EXPECT_EQ(messages.messages()[1].text, "Unknown error");
}

TEST(DebugText, OneWindowCollectsTheLinesAndComesBackAfterClosing) {
    ShowDebugText("first line");
    ShowDebugText("second line");
    // FindForm looks a form up by its class name in the shared form list.
    auto* form = qobject_cast<TDebugForm*>(static_cast<QWidget*>(FindForm("TDebugForm")));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "DebugForm");
    EXPECT_EQ(form->DebugMemo()->toPlainText(), "first line\nsecond line");
    form->close();   // hides it; the lines stay
    EXPECT_FALSE(form->isVisible());
    ShowDebugText("third line");
    // The same object comes back, and it is shown again with its lines kept.
    EXPECT_EQ(static_cast<QWidget*>(FindForm("TDebugForm")), form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->DebugMemo()->toPlainText(), "first line\nsecond line\nthird line");
    int debugForms = 0;
    for (QWidget* w : jw::FormList()) debugForms += w->inherits("TDebugForm");
    // Only one TDebugForm is in the form list after three calls.
    EXPECT_EQ(debugForms, 1);
}

TEST(ShowFormEx, ACaptionFindsOnlyAFormWithExactlyThatCaption) {
    while (QWidget* old = static_cast<QWidget*>(FindForm("TDebugForm"))) delete old;
    QWidget* a = static_cast<QWidget*>(ShowFormEx("TDebugForm", "Trace A", true));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->windowTitle(), "Trace A");
    // The same class and caption return the form that is already open.
    EXPECT_EQ(static_cast<QWidget*>(ShowFormEx("TDebugForm", "Trace A", true)), a);
    QWidget* b = static_cast<QWidget*>(ShowFormEx("TDebugForm", "trace a", true));   // case counts
    EXPECT_NE(b, a);
    EXPECT_EQ(b->windowTitle(), "trace a");
    EXPECT_EQ(static_cast<QWidget*>(ShowForm("TDebugForm", "")), a);               // any caption: the first
    // Showing a minimized form again through ShowFormEx brings it back from minimized.
    a->showMinimized();
    ShowFormEx("TDebugForm", "Trace A", true);
    EXPECT_FALSE(a->isMinimized());
    // An unknown class name throws std::runtime_error.
    EXPECT_THROW(ShowForm("TNoSuchForm", ""), std::runtime_error);
    delete a;
    delete b;
}

TEST(WaitWindow, AFramelessStayOnTopNotice) {
    TWaitStatusForm w;
    // Fixed size 197×77, no frame, kept above other windows.
    EXPECT_EQ(w.size(), QSize(197, 77));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowTitle(), "WaitStatusForm");
    auto* label = w.findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Loading....");
    EXPECT_TRUE(label->font().bold());
}

TEST(MainWindow, LayoutAsDesigned) {
    // The window is built under the sandbox's folders and environment, which the destructor
    // restores.
    Sandbox sandbox;
    Tstart_f w(QStringList{"jabwell"});
    EXPECT_EQ(w.objectName(), "start_f");
    EXPECT_EQ(w.windowTitle(), "start_f");   // replaced when shown
    EXPECT_EQ(w.size(), QSize(922, 652));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.cxGroupBox1->title().toStdString(), "การให้ Vaccine");
    EXPECT_EQ(w.cxGroupBox1->maximumHeight(), 199);
    EXPECT_EQ(w.cxPageControl1->tabText(0).toStdString(), "ประวัติการฉีดวัคซีน Covid-19");
    EXPECT_EQ(w.cxButton1->text().toStdString(), "บันทึก + ลงนัดตามแผน");
    EXPECT_EQ(w.cxButton3->text().toStdString(), "ปิด [Esc]");
    EXPECT_EQ(w.print_form_appointment->text().toStdString(), "พิมพ์ใบนัดหลังบันทึก");
    EXPECT_TRUE(w.ovst_vaccine_screen_check->isChecked());
    EXPECT_TRUE(w.cxButton16->isHidden());
    EXPECT_TRUE(w.cxMemo1->isHidden());
    EXPECT_EQ(w.treatment_plan_type_name->text(), "....");
    EXPECT_EQ(w.treatment_day_number_txt->text(), "...");
    EXPECT_TRUE(w.expire_date->value().isNull());
    EXPECT_TRUE(w.nextdate_new_txt->value().isNull());

    // Positions are relative to cxGroupBox1; a width of -1 means the width is not checked.
    struct Place { const char* name; int x, y, width; } places[] = {
        {"doctor_lookup", 92, 23, 300}, {"vaccine_plan_no", 467, 23, 65}, {"vaccine_lookup", 92, 53, 300},
        {"lot_no", 92, 83, 109}, {"expire_date", 271, 83, 121}, {"clinic_select", 467, 80, 238},
        {"nextdate_new_txt", 772, 80, 121}, {"serial_no", 92, 113, 300}, {"next_time", 772, 112, 54},
        {"next_time_end", 839, 112, 54}, {"vaccine_inventory_label_x", 92, 143, 300},
        {"ovst_vaccine_screen_check", 457, 143, -1}, {"cxButton1", 711, 139, 182},
    };
    for (const Place& p : places) {
        auto* c = w.cxGroupBox1->findChild<QWidget*>(p.name);
        ASSERT_NE(c, nullptr) << p.name;
        EXPECT_EQ(c->pos(), QPoint(p.x, p.y)) << p.name;
        if (p.width > 0) {
            EXPECT_EQ(c->width(), p.width) << p.name;
        }
    }

    // Eight panels: four labels, each followed by an empty panel for its value.
    const char* panels[] = {"Host/DB", "", "User :", "", "ComputerName :", "", "HN :", ""};
    const int widths[] = {70, 120, 40, 100, 100, 150, 40, 150};
    ASSERT_EQ(w.StatusBar1->panelCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w.StatusBar1->panelText(i), panels[i]) << i;
        EXPECT_EQ(w.StatusBar1->panel(i)->width(), widths[i]) << i;
    }
    // The nine column captions of the history grid, in order.
    const char* captions[] = {"ลำดับ", "HN", "ชื่อ-สกุล", "ชื่อวัคซีน", "vaccine_lot_no", "เข็มที่", "เจ้าหน้าที่",
                              "serial_no", "วันที่ฉีด"};
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(w.cxGrid1->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
                  captions[c]);
    // Constructing the window starts none of the three timers; the intervals are in milliseconds.
    EXPECT_FALSE(w.recheck->isActive());
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.Timer_start->isActive());
    EXPECT_EQ(w.recheck->interval(), 300);
    EXPECT_EQ(w.Timer1->interval(), 100);
    EXPECT_EQ(w.Timer_start->interval(), 100);
    // This test has no fixture TearDown, so it resets DSDM itself.
    ResetDSDM();
}

}  // namespace
