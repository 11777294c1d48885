/*
 * Maps each "control.Property" entry to a control found by object name under the form, and moves
 * its value between that control and the INI key of the same name in the section. restore and save
 * each open the file afresh and test the same six control kinds in the same order; a kind matched
 * with another property name falls through to the next test.
 */
#include "platform/ui/form_storage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

#include "platform/core/format_settings.h"
#include "platform/core/ini.h"
#include "platform/core/strings.h"
#include "platform/ui/editors.h"

namespace jw {
namespace {

// The first entry of each list is the text save writes.
const char* const kTrueTexts[] = {"TRUE", "YES", "Y"};
const char* const kFalseTexts[] = {"FALSE", "NO", "N"};

}  // namespace

// Trims the text and compares it case-insensitively; on no match returns false and leaves out
// untouched, so " yes " gives true but "1" is rejected.
bool FormStorage::ParseBool(const std::string& text, bool& out) {
    std::string t = Trim(text);
    for (const char* s : kTrueTexts)
        if (SameText(t, s)) { out = true; return true; }
    for (const char* s : kFalseTexts)
        if (SameText(t, s)) { out = false; return true; }
    return false;
}

FormStorage::FormStorage(QWidget* form, std::string fileName, std::vector<std::string> properties, std::string section)
    : form_(form), fileName_(std::move(fileName)), properties_(std::move(properties)), section_(std::move(section)) {
    // With no section given, the form's object name is the section.
    if (section_.empty() && form_) section_ = form_->objectName().toStdString();
}

void FormStorage::restore() {
    IniFile ini(fileName_);
    for (const std::string& prop : properties_) {
        auto dot = prop.find('.');
        // Entries without a dot, or with no stored value, leave the control as it is.
        if (dot == std::string::npos || !ini.ValueExists(section_, prop)) continue;
        QWidget* w = form_->findChild<QWidget*>(QString::fromStdString(prop.substr(0, dot)));
        if (!w) continue;
        std::string what = prop.substr(dot + 1);
        std::string text = ini.ReadString(section_, prop, "");
        if (auto* c = qobject_cast<LookupCombo*>(w); c && SameText(what, "EditValue")) {
            // An empty stored key restores as Null.
            c->setEditValue(text.empty() ? Value() : Value(text));
        } else if (auto* s = qobject_cast<QSpinBox*>(w); s && SameText(what, "Value")) {
            std::int64_t v;
            if (TryStrToInt(text, v)) s->setValue(int(v));
        } else if (auto* t = qobject_cast<TimeEdit*>(w); t && SameText(what, "Time")) {
            DateTime dt;
            double f;
            // Tried first as a time text, then as a number taken as a DateTime fraction; text
            // readable neither way leaves the time unchanged.
            if (TryStrToTime(text, dt)) t->setTime(dt);
            else if (TryStrToFloat(text, f)) t->setTime(DateTime(f));
        } else if (auto* d = qobject_cast<DateEdit*>(w); d && SameText(what, "Date")) {
            DateTime dt;
            // Empty text, as save writes for a Null date, clears the editor; an unparseable text
            // leaves it.
            if (text.empty()) d->clear();
            else if (TryParseIsoDateTime(text, dt)) d->setDateTime(dt);
        } else if (auto* b = qobject_cast<QCheckBox*>(w); b && SameText(what, "Checked")) {
            bool v;
            if (ParseBool(text, v)) b->setChecked(v);
        } else if (auto* e = qobject_cast<QLineEdit*>(w); e && SameText(what, "Text")) {
            e->setText(QString::fromStdString(text));
        }
    }
}

void FormStorage::save() {
    IniFile ini(fileName_);
    for (const std::string& prop : properties_) {
        auto dot = prop.find('.');
        if (dot == std::string::npos) continue;
        QWidget* w = form_->findChild<QWidget*>(QString::fromStdString(prop.substr(0, dot)));
        if (!w) continue;
        std::string what = prop.substr(dot + 1);
        std::string text;
        if (auto* c = qobject_cast<LookupCombo*>(w); c && SameText(what, "EditValue")) {
            // The held key, shown or not, so a value whose list has not arrived yet survives a
            // save.
            text = c->heldKey().asText();
        } else if (auto* s = qobject_cast<QSpinBox*>(w); s && SameText(what, "Value")) {
            text = IntToStr(s->value());
        } else if (auto* t = qobject_cast<TimeEdit*>(w); t && SameText(what, "Time")) {
            text = FormatDateTime("hh:nn:ss", t->time());
        } else if (auto* d = qobject_cast<DateEdit*>(w); d && SameText(what, "Date")) {
            text = d->isNull() ? std::string() : ToIsoDate(d->value().asDateTime());
        } else if (auto* b = qobject_cast<QCheckBox*>(w); b && SameText(what, "Checked")) {
            text = b->isChecked() ? kTrueTexts[0] : kFalseTexts[0];
        } else if (auto* e = qobject_cast<QLineEdit*>(w); e && SameText(what, "Text")) {
            text = e->text().toStdString();
        } else {
            // Pairs of control and property not listed here write nothing.
            continue;
        }
        ini.WriteString(section_, prop, text);
    }
}

}  // namespace jw
