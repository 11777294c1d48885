#include "platform/ui/editors.h"

#include <QCalendarWidget>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QWheelEvent>

#include <limits>

#include "platform/core/format_settings.h"

namespace jw {
namespace {

bool sameKey(const Value& a, const Value& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return a.asText() == b.asText();
}

QString toQ(const Value& v) { return QString::fromStdString(v.asText()); }

// A wheel over an editor without the focus belongs to the window, not to the editor's value.
bool passUnfocusedWheel(QWidget* editor, QWheelEvent* e) {
    if (editor->hasFocus()) return false;
    e->ignore();
    return true;
}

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
    setFocusPolicy(Qt::StrongFocus);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Typing completes to the first listed text that begins with what was typed. Over a sorted
    // copy of the list a text typed in full is its own completion ("S-001" does not become a
    // "S-0012" listed before it); the list itself keeps the server's order.
    auto* sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(model());
    sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted->sort(0);
    auto* completion = new QCompleter(sorted, this);
    completion->setCaseSensitivity(Qt::CaseInsensitive);
    completion->setCompletionMode(QCompleter::InlineCompletion);
    completion->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    setCompleter(completion);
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

const Value& LookupCombo::editValue() const {
    static const Value none;
    return shown_ ? key_ : none;
}

bool LookupCombo::selfKeyed() const { return keyField_.compare(listField_, Qt::CaseInsensitive) == 0; }

int LookupCombo::rowOfKey(const Value& v) const {
    if (v.isNull()) return -1;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (sameKey(keys_[i], v)) return int(i);
    return -1;
}

void LookupCombo::reloadList() {
    const Value before = editValue();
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
    // What was typed against the previous list is judged by the new one.
    typed_ = false;
    shown_ = rowOfKey(key_) >= 0;
    showValue();
    updating_ = false;
    if (!sameKey(before, editValue())) emit editValueChanged();
}

void LookupCombo::holdKey(const Value& value, bool typed) {
    const Value before = editValue();
    key_ = value;
    const bool listed = rowOfKey(key_) >= 0;
    typed_ = typed && !listed && !key_.isNull();
    shown_ = listed || typed_;
    showValue();
    if (!sameKey(before, editValue())) emit editValueChanged();
}

void LookupCombo::showValue() {
    QSignalBlocker block(this);
    bool was = updating_;
    updating_ = true;
    int row = typed_ ? -1 : rowOfKey(key_);
    setCurrentIndex(row);
    if (row < 0) setEditText(typed_ ? toQ(key_) : QString());
    updating_ = was;
}

void LookupCombo::setEditValue(const Value& value) { holdKey(value, false); }

void LookupCombo::wheelEvent(QWheelEvent* e) {
    if (!passUnfocusedWheel(this, e)) QComboBox::wheelEvent(e);
}

void LookupCombo::commitTypedText() {
    if (updating_) return;
    QString text = currentText();
    const QString shownText = !shown_ ? QString() : typed_ ? toQ(key_) : itemText(rowOfKey(key_));
    if (text == shownText) return;   // nothing typed
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == text) {
            holdKey(keys_[size_t(i)], false);
            return;
        }
    }
    if (text.isEmpty()) {
        holdKey(Value(), false);
    } else if (selfKeyed()) {
        holdKey(Value(text.toStdString()), true);
    } else {
        showValue();   // a text no row shows: back to the value held
    }
}

// ---- DateEdit -----------------------------------------------------------------------------------

DateEdit::DateEdit(QWidget* parent) : QDateEdit(parent) {
    setFocusPolicy(Qt::StrongFocus);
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
    pendingMonth_ = 0;
    if (v.isNull() || (v.isText() && v.text().empty())) {
        clear();
        return;
    }
    DateTime dt = v.asDateTime();
    setDate(ToQDate(DateOf(dt)));
}

void DateEdit::clear() {
    pendingMonth_ = 0;
    setDate(minimumDate());
}

void DateEdit::keyPressEvent(QKeyEvent* e) {
    const bool wasAdvanced = advanced_;
    advanced_ = false;
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && lineEdit() &&
        (lineEdit()->selectedText() == lineEdit()->text() || isNull())) {
        clear();
        e->accept();
        return;
    }
    const QString text = e->text();
    const bool digit = text.size() == 1 && text[0].isDigit() &&
                       !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    // The editor would take the "/" as "go to the next part" and skip the part just reached.
    if (wasAdvanced && text == "/") {
        e->accept();
        return;
    }
    if (digit) {
        beginTypedDay();
        if (currentSectionIndex() == 1) pendingMonth_ = 0;   // the month is being typed
    } else if (text != "/") {
        putBackMonth();
    }
    const int section = currentSectionIndex();
    const bool wasNull = isNull();
    QDateEdit::keyPressEvent(e);
    advanced_ = digit && currentSectionIndex() > section;
    if (wasNull) showTodayInCalendar();   // the keys that open the calendar
}

// A day is checked against the month shown while it is typed, so "31" could not be typed over a
// date of February. A date typed afresh (into an empty editor, over the whole text or over the
// day) starts at the day with the editor standing in January; the month shown before (today's,
// when it was empty) comes back unless a month is typed.
void DateEdit::beginTypedDay() {
    if (!lineEdit()) return;
    const bool wasNull = isNull();
    const QString selected = lineEdit()->selectedText();
    const bool whole = !selected.isEmpty() && selected == lineEdit()->text();
    const bool day = currentSectionIndex() == 0 && selected == sectionText(QDateTimeEdit::DaySection);
    if (!wasNull && !whole && !day) return;
    const QDate shown = wasNull ? QDate::currentDate() : date();
    if (wasNull || shown.daysInMonth() < 31) {
        pendingMonth_ = shown.month();
        setDate(QDate(shown.year(), 1, wasNull ? 1 : shown.day()));
    }
    setCurrentSectionIndex(0);
    setSelectedSection(QDateTimeEdit::DaySection);
}

void DateEdit::putBackMonth() {
    if (pendingMonth_ == 0 || isNull()) {
        pendingMonth_ = 0;
        return;
    }
    const QDate d = date();
    const QDate first(d.year(), pendingMonth_, 1);
    pendingMonth_ = 0;
    setDate(QDate(d.year(), first.month(), qMin(d.day(), first.daysInMonth())));
}

void DateEdit::focusOutEvent(QFocusEvent* e) {
    QDateEdit::focusOutEvent(e);
    putBackMonth();
}

void DateEdit::mousePressEvent(QMouseEvent* e) {
    putBackMonth();   // a click ends the typing; a day then picked in the calendar stays as picked
    const bool wasNull = isNull();
    QDateEdit::mousePressEvent(e);
    if (wasNull) showTodayInCalendar();
}

void DateEdit::wheelEvent(QWheelEvent* e) {
    if (!passUnfocusedWheel(this, e)) QDateEdit::wheelEvent(e);
}

void DateEdit::focusInEvent(QFocusEvent* e) {
    advanced_ = false;
    pendingMonth_ = 0;
    QDateEdit::focusInEvent(e);
}

void DateEdit::stepBy(int steps) {
    // From the empty state a step lands on today, not next to the Null marker's year 100.
    if (isNull()) {
        startFromToday();
        return;
    }
    putBackMonth();
    QDateEdit::stepBy(steps);
}

QAbstractSpinBox::StepEnabled DateEdit::stepEnabled() const {
    if (isNull()) return StepUpEnabled | StepDownEnabled;
    return QDateEdit::stepEnabled();
}

void DateEdit::startFromToday() { setDate(QDate::currentDate()); }

void DateEdit::showTodayInCalendar() {
    QCalendarWidget* c = calendarWidget();
    if (!c || !c->isVisible()) return;
    const QDate today = QDate::currentDate();
    c->setCurrentPage(today.year(), today.month());
}

// ---- TimeEdit, SpinEdit -------------------------------------------------------------------------

TimeEdit::TimeEdit(QWidget* parent) : QTimeEdit(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setDisplayFormat("HH:mm");
    // Narrow editors: the text keeps the room; arrow keys and the wheel still step.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

DateTime TimeEdit::time() const { return FromQTime(QTimeEdit::time()); }

void TimeEdit::wheelEvent(QWheelEvent* e) {
    if (!passUnfocusedWheel(this, e)) QTimeEdit::wheelEvent(e);
}

void TimeEdit::setTime(DateTime t) { QTimeEdit::setTime(ToQTime(TimeOf(t))); }

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

void SpinEdit::wheelEvent(QWheelEvent* e) {
    if (!passUnfocusedWheel(this, e)) QSpinBox::wheelEvent(e);
}

}  // namespace jw
