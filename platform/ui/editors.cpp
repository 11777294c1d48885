#include "platform/ui/editors.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <limits>

#include "platform/core/format_settings.h"

namespace jw {
namespace {

bool sameKey(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return a.asText() == b.asText();
}

QString toQ(const Value& v) { return QString::fromStdString(v.asText()); }

}  // namespace

QDate ToQDate(DateTime dt) {
    DateParts p = DecodeDate(dt);
    return QDate(p.year, p.month, p.day);
}

QTime ToQTime(DateTime dt) {
    TimeParts t = DecodeTime(dt);
    return QTime(t.hour, t.minute, t.second, t.msec);
}

DateTime FromQDate(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

DateTime FromQTime(const QTime& t) { return EncodeTime(t.hour(), t.minute(), t.second(), t.msec()); }

// ---- LookupCombo --------------------------------------------------------------------------------

LookupCombo::LookupCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::activated, this, [this](int row) {
        if (!updating_ && row >= 0 && row < int(keys_.size())) setEditValue(keys_[size_t(row)]);
    });
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { commitTypedText(); });
}

void LookupCombo::setListSource(DataSource* source, const QString& keyField, const QString& listField) {
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    keyField_ = keyField;
    listField_ = listField;
    if (source_) connect(source_, &DataSource::dataChanged, this, [this] { reloadList(); });
    reloadList();
}

QString LookupCombo::listText(int row) const { return itemText(row); }

QString LookupCombo::displayText() const { return currentText(); }

int LookupCombo::rowOfKey(const Value& v) const {
    if (v.isNull()) return -1;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (sameKey(keys_[i], v)) return int(i);
    return -1;
}

void LookupCombo::reloadList() {
    updating_ = true;
    {
        QSignalBlocker block(this);
        clear();
        keys_.clear();
        ClientDataSet* ds = source_ ? source_->dataSet() : nullptr;
        if (ds && ds->Active()) {
            int ki = ds->FieldIndex(keyField_.toStdString());
            int li = ds->FieldIndex(listField_.toStdString());
            if (ki >= 0 && li >= 0) {
                for (const Row& r : VisibleRows(*ds)) {
                    addItem(toQ(r[size_t(li)]));
                    keys_.push_back(r[size_t(ki)]);
                }
            }
        }
    }
    showValue();
    updating_ = false;
}

void LookupCombo::showValue() {
    QSignalBlocker block(this);
    bool was = updating_;
    updating_ = true;
    int row = rowOfKey(editValue_);
    setCurrentIndex(row);
    if (row < 0) {
        // A typed value of a combo whose key is its list column stays visible.
        bool selfKeyed = keyField_.compare(listField_, Qt::CaseInsensitive) == 0;
        setEditText(selfKeyed && !editValue_.isNull() ? toQ(editValue_) : QString());
    }
    updating_ = was;
}

void LookupCombo::setEditValue(const Value& value) {
    bool changed = !sameKey(value, editValue_);
    editValue_ = value;
    showValue();
    if (changed) emit editValueChanged();
}

void LookupCombo::commitTypedText() {
    if (updating_) return;
    QString text = currentText();
    int row = rowOfKey(editValue_);
    if (row >= 0 && itemText(row) == text) return;   // nothing typed
    if (row < 0 && text == (editValue_.isNull() ? QString() : toQ(editValue_))) return;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == text) {
            setEditValue(keys_[size_t(i)]);
            return;
        }
    }
    if (text.isEmpty()) {
        setEditValue(Value());
    } else if (keyField_.compare(listField_, Qt::CaseInsensitive) == 0) {
        setEditValue(Value(text.toStdString()));
    } else {
        showValue();   // a text no row shows: back to the value held
    }
}

// ---- DateEdit -----------------------------------------------------------------------------------

DateEdit::DateEdit(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setDisplayFormat("d/M/yyyy");
    setMinimumDate(QDate(100, 1, 1));   // the Null state
    setSpecialValueText(" ");
    setDate(minimumDate());
    connect(this, &QDateEdit::dateChanged, this, [this] { emit valueChanged(); });
}

bool DateEdit::isNull() const { return date() == minimumDate(); }

Value DateEdit::value() const {
    if (isNull()) return Value();
    return Value(FromQDate(date()));
}

void DateEdit::setValue(const Value& v) {
    if (v.isNull() || (v.isText() && v.text().empty())) {
        clear();
        return;
    }
    DateTime dt = v.asDateTime();
    setDate(ToQDate(DateOf(dt)));
}

void DateEdit::clear() { setDate(minimumDate()); }

void DateEdit::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && lineEdit() &&
        (lineEdit()->selectedText() == lineEdit()->text() || isNull())) {
        clear();
        e->accept();
        return;
    }
    QDateEdit::keyPressEvent(e);
}

// ---- TimeEdit, SpinEdit -------------------------------------------------------------------------

TimeEdit::TimeEdit(QWidget* parent) : QTimeEdit(parent) {
    setDisplayFormat("HH:mm");
    // Narrow editors: the text keeps the room; arrow keys and the wheel still step.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

DateTime TimeEdit::time() const { return FromQTime(QTimeEdit::time()); }

void TimeEdit::setTime(DateTime t) { QTimeEdit::setTime(ToQTime(TimeOf(t))); }

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

}  // namespace jw
