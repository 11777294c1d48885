#pragma once
// Editors of the program's windows: a lookup combo that holds a key and shows a list column, a
// date editor whose empty state is Null, a time editor and a spin editor; a delegate for the
// columns of a list that take no typing.
//
// Each of them takes the mouse wheel only while it has the keyboard focus: a wheel turned while
// the pointer merely rests on an editor goes on to the window and changes no value.
#include <QComboBox>
#include <QDateEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/value.h"
#include "platform/ui/datasource.h"

namespace jw {

// A combo over a data source: its edit value is the key field's value of the chosen row, its text
// the list column of that row. The key is kept while no row of the list holds it, but it is then
// neither shown nor given: editValue() is Null and the text empty, so a lot of another vaccine
// cannot pass for a chosen one. It shows again when a later load of the list holds it (a value
// restored before its list arrives shows once the list arrives). Text typed in selects the row
// whose list column equals it; when the key is the list column itself the typed text is the value,
// shown and given until the list is loaded again.
class LookupCombo : public QComboBox {
    Q_OBJECT
public:
    explicit LookupCombo(QWidget* parent = nullptr);

    void setListSource(DataSource* source, const QString& keyField, const QString& listField);
    DataSource* listSource() const { return source_; }
    const QString& keyField() const { return keyField_; }
    const QString& listField() const { return listField_; }

    // The key while it is shown (in the list, or typed against it); Null otherwise.
    const Value& editValue() const;
    // The key held, shown or not (what the form storage keeps between runs).
    const Value& heldKey() const { return key_; }
    // Holds the key; emits editValueChanged when editValue() changes.
    void setEditValue(const Value& value);
    // The text the editor shows.
    QString displayText() const;
    // Rows in the list (for tests and callers that inspect the list).
    int listCount() const { return int(keys_.size()); }
    QString listText(int row) const;

signals:
    // editValue() changed: by the user, by code, or because the list was loaded again.
    void editValueChanged();

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    void reloadList();
    void holdKey(const Value& value, bool typed);
    void showValue();
    void commitTypedText();
    int rowOfKey(const Value& v) const;
    bool selfKeyed() const;

    QPointer<DataSource> source_;
    QString keyField_, listField_;
    std::vector<Value> keys_;
    Value key_;
    bool typed_ = false;   // key_ was typed in and is not a row of the list
    bool shown_ = false;   // key_ is a row of the list, or typed
    bool updating_ = false;
};

// A date editor whose empty state is Null (Delete or Backspace on a fully selected text empties it).
// Stepping or opening the calendar on an empty editor starts from today. A date is typed as it is
// shown, "29/3/2022", into an empty editor or over the date it holds: any day can be typed before
// its month, and a "/" typed right after a part that filled up by itself (29, 3) ends that part
// instead of skipping the next one.
class DateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit DateEdit(QWidget* parent = nullptr);

    bool isNull() const;
    // Null or a DateTime (midnight of the day).
    Value value() const;
    void setValue(const Value& v);       // Null, a DateTime or a date text; other kinds raise
    void setDateTime(DateTime dt) { setValue(Value(dt)); }
    void clear() override;

signals:
    void valueChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;

private:
    void startFromToday();
    void showTodayInCalendar();
    void beginTypedDay();
    void putBackMonth();
    bool advanced_ = false;   // the last key filled a part and moved on to the next one
    int pendingMonth_ = 0;    // the month to show again when no month is typed (0: none)
};

// Hours and minutes; the value is the time of day as a DateTime fraction.
class TimeEdit : public QTimeEdit {
    Q_OBJECT
public:
    explicit TimeEdit(QWidget* parent = nullptr);
    DateTime time() const;
    void setTime(DateTime t);
    using QTimeEdit::setTime;

protected:
    void wheelEvent(QWheelEvent* e) override;
};

// A whole-number spin editor without practical limits.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* e) override;
};

// Between the platform's DateTime and Qt's date and time.
QDate ToQDate(DateTime dt);
// Set on the columns of an editable list that only show: they open no editor.
class ReadOnlyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }
};

QTime ToQTime(DateTime dt);
DateTime FromQDate(const QDate& d);
DateTime FromQTime(const QTime& t);

}  // namespace jw
