// The components of script forms as scripts see them: properties and methods by name.
#include "platform/script/forms/components.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cmath>

#include "platform/core/strings.h"
#include "platform/script/internal.h"
#include "platform/script/method_value.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/datasource.h"
#include "platform/ui/editors.h"

namespace jw::scriptforms {

using V = ScriptValue;

namespace {

// Q converts with QString::fromStdString, which reads the bytes as UTF-8, and S converts back with
// toStdString, which writes UTF-8. Every string that crosses between the script and a widget goes
// through one of these two.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Is is the only name test used below for property, method and event names. Every match goes
// through SameText, so the spelling rules of that function decide which names count as equal.
bool Is(std::string_view a, const char* b) { return SameText(a, b); }

// Captions of labels show "&&" as "&" and drop a single "&" (the accelerator mark).
QString LabelText(const std::string& caption) {
    // Walks the caption one character at a time. A pair "&&" yields one "&" and skips the second
    // character; a lone "&" yields nothing. For example "A&&B&C" becomes "A&BC", and a trailing
    // lone "&" is simply dropped.
    QString in = Q(caption), out;
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            if (i + 1 < in.size() && in[i + 1] == '&') { out += '&'; ++i; }
            continue;
        }
        out += in[i];
    }
    return out;
}

// Delphi's TStrings.Text: every line followed by CR LF.
std::vector<std::string> SplitLines(const QString& text) {
    std::vector<std::string> lines;
    // Empty text gives an empty list, not one empty line.
    if (text.isEmpty()) return lines;
    QString t = text;
    // CR LF must be replaced before a lone CR. In the other order "\r\n" would become "\n\n" and
    // add an empty line.
    t.replace("\r\n", "\n").replace('\r', '\n');
    const QStringList parts = t.split('\n');
    for (int i = 0; i < parts.size(); ++i) {
        // Only a final empty part is skipped, so one trailing line break adds no line.
        // "a\r\nb\r\n" gives ["a","b"], while "a\n\nb" keeps its empty middle line as
        // ["a","","b"].
        if (i == parts.size() - 1 && parts[i].isEmpty()) break;
        lines.push_back(S(parts[i]));
    }
    return lines;
}

// Joins with a single "\n" and adds no trailing break. SplitLines followed by JoinLines therefore
// turns "a\r\nb\r\n" into "a\nb".
QString JoinLines(const std::vector<std::string>& lines) {
    QStringList l;
    for (auto& s : lines) l << Q(s);
    return l.join('\n');
}

std::set<int> SetOf(const V& v) {
    std::set<int> out;
    // Unassigned and Null both mean the empty set. Any other value goes through script::ToSet, and
    // each of the 256 possible ordinals whose bit is set becomes a member. Font Style and Anchors
    // read their members from the result.
    if (v.isUnassigned() || v.isNull()) return out;
    auto bits = script::ToSet(v);
    for (int i = 0; i < 256; ++i)
        if (bits.test(static_cast<std::size_t>(i))) out.insert(i);
    return out;
}

// Always throws. It is called wherever the runtime or the widget behind a component is gone, so
// script code gets EInvalidOperation instead of a null dereference.
[[noreturn]] void Closed(const std::string& name) { throw HostError("EInvalidOperation", "Component '" + name + "' no longer exists"); }

// Font of a component as a script object (Label1.Font.Color := clRed).
class FontObject : public HostObject {
public:
    // The owner pointer keeps the Component object alive for as long as the script holds the font.
    // The widget can still disappear, so each access checks it again. Font values are never
    // cached: every read comes from the widget's current QFont.
    explicit FontObject(std::shared_ptr<HostObject> owner) : owner_(std::move(owner)) {}
    std::string ClassName() const override { return "TFont"; }
    bool GetProperty(std::string_view name, V& out) override {
        // The owner is always the Component built with shared_from_this in get (Font), which makes
        // the static_cast's assumption hold.
        auto* c = static_cast<Component*>(owner_.get());
        QWidget* w = c->widget();
        if (!w) Closed(c->name);
        QFont f = w->font();
        if (Is(name, "Name")) out = V(S(f.family()));
        else if (Is(name, "Size")) out = V(f.pointSize() > 0 ? f.pointSize() : f.pixelSize() * 3 / 4);
        else if (Is(name, "Height")) out = V(f.pixelSize() > 0 ? -f.pixelSize() : -(f.pointSize() * 4 / 3));
        else if (Is(name, "Color")) out = V(c->fontColor < 0 ? 0 : c->fontColor);
        else if (Is(name, "Style")) {
            // Style comes back as an array of the ordinals 0 bold, 1 italic, 2 underline and 3
            // strike out. These are the same members that applyFont tests with SetOf, so a read
            // value can be written back unchanged.
            std::vector<V> s;
            if (f.bold()) s.emplace_back(0);
            if (f.italic()) s.emplace_back(1);
            if (f.underline()) s.emplace_back(2);
            if (f.strikeOut()) s.emplace_back(3);
            out = V::Array(std::move(s));
        } else return false;
        return true;
    }
    bool SetProperty(std::string_view name, const V& value) override {
        auto* c = static_cast<Component*>(owner_.get());
        if (!c->widget()) Closed(c->name);
        // Charset and Pitch are accepted, so scripts that set them do not fail, but applyFont
        // ignores both. Any other name returns false.
        if (!(Is(name, "Name") || Is(name, "Size") || Is(name, "Height") || Is(name, "Color") || Is(name, "Style") ||
              Is(name, "Charset") || Is(name, "Pitch")))
            return false;
        c->applyFont(name, value);
        return true;
    }

private:
    std::shared_ptr<HostObject> owner_;
};

// Picture of an image (Image1.Picture.LoadFromFile).
class PictureObject : public HostObject {
public:
    explicit PictureObject(std::shared_ptr<HostObject> owner) : owner_(std::move(owner)) {}
    std::string ClassName() const override { return "TPicture"; }
    bool CallMethod(std::string_view name, CallArgs& args, V& result) override {
        auto* c = static_cast<Component*>(owner_.get());
        // qobject_cast gives null both when the widget is gone and when it is not a QLabel. Both
        // cases are reported as a closed component.
        auto* l = qobject_cast<QLabel*>(c->widget());
        if (!l) Closed(c->name);
        if (Is(name, "LoadFromFile")) {
            args.require(1, "LoadFromFile");
            QPixmap p;
            // A file QPixmap cannot load raises EFOpenError with the path as the script passed it.
            // The label keeps its old picture.
            if (!p.load(Q(args[0].toStr()))) throw HostError("EFOpenError", "Cannot open file \"" + args[0].toStr() + "\"");
            l->setPixmap(p);
            return true;
        }
        // Only Assign(nil) is handled, and it clears the label. Assign with any other argument,
        // like any other method name, returns false.
        if (Is(name, "Assign") && args.size() == 1 && args[0].isObject() && !args[0].toObject()) {
            l->clear();
            return true;
        }
        (void)result;
        return false;
    }

private:
    std::shared_ptr<HostObject> owner_;
};

}  // namespace

// ---- strings bound to widgets ------------------------------------------------------------------

WidgetStrings::WidgetStrings() {
    // Any change to the list pushes all lines to the widget through the push callback. The
    // pushing_ flag stops a second push, and stops sync from pulling, while that push is running.
    // The flag is reset before rethrowing so a failed push does not block later pushes.
    SetOnChange([this] {
        if (push && !pushing_) {
            pushing_ = true;
            try {
                push(lines());
            } catch (...) {
                pushing_ = false;
                throw;
            }
            pushing_ = false;
        }
    });
}
void WidgetStrings::sync() {
    // Replaces the list with the widget's current content, so script reads see what the user
    // typed. This is skipped during a push so the lines being pushed are not overwritten halfway.
    if (pull && !pushing_) lines() = pull();
}
// Every accessor syncs first. Without this, an edit such as Lines.Add after the user typed would
// be applied to a stale copy and then pushed back over the user's text.
bool WidgetStrings::GetProperty(std::string_view n, V& o) { sync(); return StringList::GetProperty(n, o); }
bool WidgetStrings::SetProperty(std::string_view n, const V& v) { sync(); return StringList::SetProperty(n, v); }
bool WidgetStrings::CallMethod(std::string_view n, CallArgs& a, V& r) { sync(); return StringList::CallMethod(n, a, r); }
bool WidgetStrings::GetIndexed(std::string_view n, const std::vector<V>& i, V& o) { sync(); return StringList::GetIndexed(n, i, o); }
bool WidgetStrings::SetIndexed(std::string_view n, const std::vector<V>& i, const V& v) { sync(); return StringList::SetIndexed(n, i, v); }

// ---- the host object -----------------------------------------------------------------------------

bool Component::InheritsFrom(std::string_view c) const {
    // Every component answers true for its own cls and for the three base names. A Button with cls
    // "TButton" answers true for "TWinControl" and false for "TForm". Timers and data sources
    // answer false for any control class.
    if (SameText(c, cls) || SameText(c, "TObject") || SameText(c, "TComponent") || SameText(c, "TPersistent")) return true;
    if (kind == Kind::Form) return SameText(c, "TForm") || SameText(c, "TCustomForm") || SameText(c, "TControl") || SameText(c, "TWinControl");
    if (kind == Kind::Timer || kind == Kind::DataSource) return false;
    return SameText(c, "TControl") || SameText(c, "TWinControl");
}

namespace {
// Every host operation runs here: a handler that a property change ran (OnChange of Text :=)
// gives its error to the script that changed the property.
template <class F>
bool HostCall(FormRuntime* rt, const std::string& name, F f) {
    // hostDepth counts nested host calls. An error a handler stored in nestedError is rethrown
    // only when the outermost call returns, so it reaches the script statement that started the
    // chain. std::exchange clears it first, so it is raised once.
    if (!rt || rt->dead) Closed(name);
    ++rt->hostDepth;
    bool r;
    try {
        r = f();
    } catch (...) {
        // The depth is restored before the exception leaves, so a failing call does not leave the
        // count above zero. If it did, later stored errors would never be raised.
        --rt->hostDepth;
        throw;
    }
    --rt->hostDepth;
    if (rt->nestedError && rt->hostDepth == 0) std::rethrow_exception(std::exchange(rt->nestedError, nullptr));
    return r;
}
}  // namespace

// Reads do not go through HostCall. They only check rt, and they neither count depth nor raise a
// stored error.
bool Component::GetProperty(std::string_view n, V& out) {
    if (!rt) Closed(name);
    if (kind == Kind::Form) {
        // On a form, a component name is looked up before the form's own properties. A component
        // whose name equals a property name hides that property for reads through the form.
        if (Component* c = rt->find(n)) {
            out = c->value();
            return true;
        }
    }
    return get(n, out);
}

bool Component::SetProperty(std::string_view n, const V& v) {
    return HostCall(rt, name, [&] { return set(n, v); });
}

bool Component::CallMethod(std::string_view n, CallArgs& args, V& result) {
    return HostCall(rt, name, [&] { return call(n, args, result); });
}

bool Component::GetIndexed(std::string_view n, const std::vector<V>& idx, V& out) {
    if (!rt) Closed(name);
    if (idx.size() != 1) return false;
    // Selected[i] reads one item's selection state. An index with no item raises EListError with
    // the index, for example -1 or Count.
    if (kind == Kind::ListBox && Is(n, "Selected")) {
        auto* l = qobject_cast<QListWidget*>(w.data());
        if (!l) Closed(name);
        auto* item = l->item(int(idx[0].toInt()));
        if (!item) throw HostError("EListError", "List index out of bounds (" + std::to_string(idx[0].toInt()) + ")");
        out = V(item->isSelected());
        return true;
    }
    if (kind == Kind::PageControl && Is(n, "Pages")) {
        auto* t = qobject_cast<QTabWidget*>(w.data());
        if (!t) Closed(name);
        QWidget* page = t->widget(int(idx[0].toInt()));
        // Finds the component whose widget is the page at index i. An invalid index gives a null
        // page, and the page test keeps it from matching a component whose widget is gone, so that
        // case ends in the EListError below.
        for (auto& c : rt->comps)
            if (c->w == page && page) { out = c->value(); return true; }
        throw HostError("EListError", "List index out of bounds (" + std::to_string(idx[0].toInt()) + ")");
    }
    // Controls[] and Components[] index the same kids list. Both are bounds-checked against its
    // size before the cast to size_t.
    if (Is(n, "Controls") || Is(n, "Components")) {
        std::int64_t i = idx[0].toInt();
        const auto& list = kids;
        if (i < 0 || i >= static_cast<std::int64_t>(list.size()))
            throw HostError("EListError", "List index out of bounds (" + std::to_string(i) + ")");
        out = list[static_cast<std::size_t>(i)]->value();
        return true;
    }
    return false;
}

bool Component::SetIndexed(std::string_view n, const std::vector<V>& idx, const V& v) {
    return HostCall(rt, name, [&] {
        // A write goes through HostCall, unlike the indexed read, so an error raised by a handler
        // the selection change runs is reported to this write. A missing widget and a bad index
        // give the same EListError.
        if (kind == Kind::ListBox && Is(n, "Selected") && idx.size() == 1) {
            auto* l = qobject_cast<QListWidget*>(w.data());
            auto* item = l ? l->item(int(idx[0].toInt())) : nullptr;
            if (!item) throw HostError("EListError", "List index out of bounds (" + std::to_string(idx[0].toInt()) + ")");
            item->setSelected(v.toBool());
            return true;
        }
        return false;
    });
}

// Reads the current font, changes one aspect and sets the whole font back. Color is the exception:
// it goes into the palette and returns before setFont.
void Component::applyFont(std::string_view prop, const V& v) {
    QWidget* wd = w.data();
    if (!wd) return;
    QFont f = wd->font();
    if (Is(prop, "Name")) f.setFamily(Q(v.toStr()));
    else if (Is(prop, "Size")) { if (v.toInt() > 0) f.setPointSize(int(v.toInt())); }
    else if (Is(prop, "Height")) {
        std::int64_t h = v.toInt();
        // A negative Height is a pixel size, so -13 gives 13 px. A positive one is scaled by 4/5,
        // so 20 gives 16 px. A value whose scaled result is 0 keeps its own value, so 1 stays 1
        // px. Zero changes nothing.
        if (h < 0) f.setPixelSize(int(-h));
        else if (h > 0) f.setPixelSize(int(h * 4 / 5 > 0 ? h * 4 / 5 : h));
    } else if (Is(prop, "Style")) {
        std::set<int> s = SetOf(v);
        f.setBold(s.count(0));
        f.setItalic(s.count(1));
        f.setUnderline(s.count(2));
        f.setStrikeOut(s.count(3));
    } else if (Is(prop, "Color")) {
        // fontColor is stored even when ColorOf gives an invalid colour. Font.Color then reads
        // back what the script wrote, while the palette stays as it was.
        fontColor = int(v.toInt());
        QColor c = ColorOf(v.toInt(), wd);
        if (c.isValid()) {
            QPalette p = wd->palette();
            // Three text roles are set because labels, text editors and buttons draw their text
            // from different palette roles.
            p.setColor(QPalette::WindowText, c);
            p.setColor(QPalette::Text, c);
            p.setColor(QPalette::ButtonText, c);
            wd->setPalette(p);
        }
        return;
    } else {
        return;  // Charset, Pitch: nothing to do here
    }
    wd->setFont(f);
}

// which selects 0 Left, 1 Top, 2 Width, 3 Height, 4 ClientWidth and 5 ClientHeight, and 4 and 5
// only act on forms. For a form, Width := 400 gives an inner width of 384 and Height := 300 gives
// 261, and both never go below 0. get adds the same 16 and 39 back, so the values read back
// unchanged.
void Component::setGeometryFromScript(int which, int v) {
    QWidget* wd = w.data();
    if (!wd) Closed(name);
    if (kind == Kind::Form) {
        QRect g = wd->geometry();
        switch (which) {
        case 0: wd->move(v, wd->y()); break;
        case 1: wd->move(wd->x(), v); break;
        case 2: wd->resize(std::max(0, v - 16), g.height()); break;  // Width counts the frame
        case 3: wd->resize(g.width(), std::max(0, v - 39)); break;
        case 4: wd->resize(v, g.height()); break;
        case 5: wd->resize(g.width(), v); break;
        }
        return;
    }
    // For a control only the single edge or size changes. design and parentDesign are updated so
    // they match the place the script set and the parent's size at that moment.
    QRect g = wd->geometry();
    switch (which) {
    case 0: g.moveLeft(v); break;
    case 1: g.moveTop(v); break;
    case 2: g.setWidth(v); break;
    case 3: g.setHeight(v); break;
    }
    wd->setGeometry(g);
    design = g;
    if (wd->parentWidget()) parentDesign = wd->parentWidget()->size();
}

// The lookup order is common names, then events, then the non-visual kinds, then properties of
// every widget, then properties of one kind. A name found early is never reached by a later
// branch.
bool Component::get(std::string_view n, V& out) {
    if (Is(n, "Name")) { out = V(name); return true; }
    if (Is(n, "Tag")) { out = V(tag); return true; }
    if (Is(n, "Owner")) { out = rt->form().value(); return true; }
    if (Is(n, "Parent")) { out = parent ? parent->value() : V::Nil(); return true; }
    // A name of the form "On…" returns the assigned handler as a method value bound to the form's
    // self value. A known event with no handler reads as nil, and an unknown On-name falls through
    // to the other lookups.
    if (n.size() > 2 && SameText(n.substr(0, 2), "On")) {
        if (auto it = events.find(LowerCase(n)); it != events.end()) {
            out = V(std::shared_ptr<HostObject>(std::make_shared<ScriptMethodValue>(it->second, rt->selfValue())));
            return true;
        }
        if (KnownEvent(LowerCase(n))) {
            out = V::Nil();
            return true;
        }
    }
    // non-visual components
    if (kind == Kind::Timer) {
        auto* t = qobject_cast<QTimer*>(obj.data());
        if (!t) Closed(name);
        // Enabled is true while the timer runs and also when the jwEnabled flag is set. The flag
        // keeps the script's choice while set holds the timer stopped because the runtime failed,
        // is finishing or is loading.
        if (Is(n, "Enabled")) out = V(t->isActive() || t->property("jwEnabled").toBool());
        else if (Is(n, "Interval")) out = V(t->interval());
        else if (Is(n, "OnTimer")) out = V::Nil();
        else return false;
        return true;
    }
    if (kind == Kind::DataSource) {
        // Returns the script value stored by set, not the data set pointer. It reads as nil when
        // DataSet was never set or was cleared.
        if (Is(n, "DataSet")) out = dataSetValue.isUnassigned() ? V::Nil() : dataSetValue;
        else if (Is(n, "Enabled")) out = V(true);
        else return false;
        return true;
    }
    QWidget* wd = w.data();
    if (!wd) Closed(name);
    if (kind == Kind::Form) {
        if (Is(n, "Caption")) { out = V(S(wd->windowTitle())); return true; }
        if (Is(n, "ModalResult")) { out = V(rt->modalResult); return true; }
        if (Is(n, "Left")) { out = V(wd->x()); return true; }
        if (Is(n, "Top")) { out = V(wd->y()); return true; }
        // Width and Height add the same 16 and 39 that setGeometryFromScript subtracts. The client
        // sizes are the dialog's own size.
        if (Is(n, "Width")) { out = V(wd->width() + 16); return true; }
        if (Is(n, "Height")) { out = V(wd->height() + 39); return true; }
        if (Is(n, "ClientWidth")) { out = V(wd->width()); return true; }
        if (Is(n, "ClientHeight")) { out = V(wd->height()); return true; }
        if (Is(n, "KeyPreview")) { out = V(rt->keyPreview); return true; }
        if (Is(n, "ActiveControl")) {
            // The focused widget is mapped back to its component. No mapping, or the form itself,
            // gives nil.
            Component* c = rt->ofWidget(QApplication::focusWidget());
            out = c && c != this ? c->value() : V::Nil();
            return true;
        }
        // A form counts all entries of rt->comps but one, while other components count only their
        // own kids.
        if (Is(n, "ComponentCount") || Is(n, "ControlCount")) { out = V(static_cast<std::int64_t>(rt->comps.size() - 1)); return true; }
        if (Is(n, "Visible")) { out = V(wd->isVisible()); return true; }
    }
    if (Is(n, "Left")) { out = V(wd->x()); return true; }
    if (Is(n, "Top")) { out = V(wd->y()); return true; }
    if (Is(n, "Width")) { out = V(wd->width()); return true; }
    if (Is(n, "Height")) { out = V(wd->height()); return true; }
    if (Is(n, "ClientWidth")) { out = V(wd->contentsRect().width()); return true; }
    if (Is(n, "ClientHeight")) { out = V(wd->contentsRect().height()); return true; }
    // For a control this is its own shown flag, which stays true while its parent or the form is
    // not on screen. Forms use isVisible instead.
    if (Is(n, "Visible")) { out = V(!wd->isHidden()); return true; }
    // WA_ForceDisabled is set only by the widget's own setEnabled(false). A control inside a
    // disabled panel therefore still reads Enabled true, unlike CanFocus, which uses isEnabled.
    if (Is(n, "Enabled")) { out = V(!wd->testAttribute(Qt::WA_ForceDisabled)); return true; }
    if (Is(n, "Hint")) { out = V(S(wd->toolTip())); return true; }
    if (Is(n, "Focused")) { out = V(wd->hasFocus()); return true; }
    if (Is(n, "CanFocus")) { out = V(wd->isEnabled() && wd->isVisible() && wd->focusPolicy() != Qt::NoFocus); return true; }
    if (Is(n, "Font")) { out = V(std::shared_ptr<HostObject>(std::make_shared<FontObject>(shared_from_this()))); return true; }
    // An unset colour (negative) reads as one fixed value. Any colour the script set reads back as
    // it was written.
    if (Is(n, "Color")) { out = V(color < 0 ? std::int64_t(-16777201) : std::int64_t(color)); return true; }
    if (Is(n, "Align")) { out = V(align); return true; }
    if (Is(n, "TabOrder")) { out = V(tabOrder); return true; }
    if (Is(n, "ControlCount") || Is(n, "ComponentCount")) { out = V(static_cast<std::int64_t>(kids.size())); return true; }

    switch (kind) {
    case Kind::Label:
        // This reads the text after LabelText processed it, so a caption set as "&Name" reads back
        // as "Name".
        if (Is(n, "Caption") || Is(n, "Text")) { out = V(S(static_cast<QLabel*>(wd)->text())); return true; }
        break;
    case Kind::Button:
        if (Is(n, "Caption")) { out = V(S(static_cast<QAbstractButton*>(wd)->text())); return true; }
        if (Is(n, "ModalResult")) { out = V(modalResult); return true; }
        if (Is(n, "Default")) { out = V(isDefault); return true; }
        if (Is(n, "Cancel")) { out = V(isCancel); return true; }
        if (Is(n, "Down")) { out = V(static_cast<QAbstractButton*>(wd)->isChecked()); return true; }
        break;
    case Kind::CheckBox:
    case Kind::RadioButton:
        if (Is(n, "Caption")) { out = V(S(static_cast<QAbstractButton*>(wd)->text())); return true; }
        if (Is(n, "Checked")) { out = V(static_cast<QAbstractButton*>(wd)->isChecked()); return true; }
        if (Is(n, "State") && kind == Kind::CheckBox) {
            auto st = static_cast<QCheckBox*>(wd)->checkState();
            // Checked reads 1, PartiallyChecked 2 and Unchecked 0. This is the inverse of the
            // mapping in set.
            out = V(st == Qt::Checked ? 1 : st == Qt::PartiallyChecked ? 2 : 0);
            return true;
        }
        break;
    case Kind::GroupBox:
    case Kind::RadioGroup:
        if (Is(n, "Caption")) { out = V(S(static_cast<QGroupBox*>(wd)->title())); return true; }
        if (kind == Kind::RadioGroup) {
            if (Is(n, "Items")) { out = V(std::shared_ptr<HostObject>(strings)); return true; }
            // The checked button's id is the item index, the same id that set (ItemIndex) looks up
            // with button(i). No group, or no button checked, gives -1.
            if (Is(n, "ItemIndex")) { out = V(radios ? radios->checkedId() : -1); return true; }
            if (Is(n, "Columns")) { out = V(columns); return true; }
        }
        break;
    case Kind::Panel:
    case Kind::TabSheet:
        if (Is(n, "Caption")) {
            if (kind == Kind::TabSheet) {
                auto* tabs = parent ? qobject_cast<QTabWidget*>(parent->widget()) : nullptr;
                // A sheet's caption is the tab text of its parent tab widget. The result is empty
                // when the parent is not a tab widget.
                out = V(tabs ? S(tabs->tabText(tabs->indexOf(wd))) : std::string());
            } else {
                // A panel's caption lives in the dynamic property jwCaption, which set (Caption)
                // writes.
                out = V(S(wd->property("jwCaption").toString()));
            }
            return true;
        }
        if (kind == Kind::TabSheet) {
            auto* tabs = parent ? qobject_cast<QTabWidget*>(parent->widget()) : nullptr;
            if (Is(n, "TabVisible")) { out = V(tabs && tabs->isTabVisible(tabs->indexOf(wd))); return true; }
            if (Is(n, "PageIndex") || Is(n, "TabIndex")) { out = V(tabs ? tabs->indexOf(wd) : -1); return true; }
        }
        break;
    case Kind::PageControl: {
        auto* t = static_cast<QTabWidget*>(wd);
        if (Is(n, "ActivePageIndex") || Is(n, "TabIndex")) { out = V(t->currentIndex()); return true; }
        if (Is(n, "PageCount")) { out = V(t->count()); return true; }
        if (Is(n, "ActivePage")) {
            out = V::Nil();
            // Nil when no page is current or no component owns the current page.
            for (auto& c : rt->comps)
                if (c->w && c->w == t->currentWidget()) out = c->value();
            return true;
        }
        break;
    }
    case Kind::Edit:
        if (Is(n, "Text")) { out = V(S(static_cast<QLineEdit*>(wd)->text())); return true; }
        if (Is(n, "ReadOnly")) { out = V(static_cast<QLineEdit*>(wd)->isReadOnly()); return true; }
        if (Is(n, "MaxLength")) { out = V(static_cast<QLineEdit*>(wd)->maxLength()); return true; }
        if (Is(n, "SelText")) { out = V(S(static_cast<QLineEdit*>(wd)->selectedText())); return true; }
        if (Is(n, "Value") || Is(n, "EditValue")) {
            QString t = static_cast<QLineEdit*>(wd)->text().trimmed();
            bool ok = false;
            double d = t.toDouble(&ok);
            out = t.isEmpty() ? V::Null() : ok ? V(d) : V(S(t));
            return true;
        }
        break;
    case Kind::Spin:
        if (Is(n, "Value") || Is(n, "EditValue")) { out = V(static_cast<QSpinBox*>(wd)->value()); return true; }
        if (Is(n, "Text")) { out = V(S(static_cast<QSpinBox*>(wd)->text())); return true; }
        if (Is(n, "MinValue")) { out = V(static_cast<QSpinBox*>(wd)->minimum()); return true; }
        if (Is(n, "MaxValue")) { out = V(static_cast<QSpinBox*>(wd)->maximum()); return true; }
        break;
    case Kind::Memo:
        if (Is(n, "Lines")) { out = V(std::shared_ptr<HostObject>(strings)); return true; }
        if (Is(n, "Text")) {
            // Text is built from the string list, not the widget, so sync first picks up what the
            // user typed.
            strings->sync();
            out = V(strings->Text());
            return true;
        }
        if (Is(n, "ReadOnly")) { out = V(static_cast<QPlainTextEdit*>(wd)->isReadOnly()); return true; }
        break;
    case Kind::ComboBox: {
        auto* c = static_cast<QComboBox*>(wd);
        if (Is(n, "Items")) { out = V(std::shared_ptr<HostObject>(strings)); return true; }
        if (Is(n, "ItemIndex")) { out = V(c->currentIndex()); return true; }
        if (Is(n, "Text") || Is(n, "EditValue")) { out = V(S(c->currentText())); return true; }
        // Always false. The drop-down state is not read from the widget.
        if (Is(n, "DroppedDown")) { out = V(false); return true; }
        break;
    }
    case Kind::ListBox: {
        auto* l = static_cast<QListWidget*>(wd);
        if (Is(n, "Items")) { out = V(std::shared_ptr<HostObject>(strings)); return true; }
        if (Is(n, "ItemIndex")) { out = V(l->currentRow()); return true; }
        if (Is(n, "Count")) { out = V(l->count()); return true; }
        if (Is(n, "SelCount")) { out = V(static_cast<std::int64_t>(l->selectedItems().size())); return true; }
        if (Is(n, "MultiSelect")) { out = V(l->selectionMode() == QAbstractItemView::ExtendedSelection); return true; }
        break;
    }
    case Kind::DatePicker: {
        auto* d = static_cast<DateEdit*>(wd);
        if (Is(n, "Date") || Is(n, "DateTime") || Is(n, "EditValue")) {
            Value v = d->value();
            // An empty picker gives Null. Otherwise the value's day number is returned as a
            // DateTime.
            out = v.isNull() ? V::Null() : V(DateTime{v.asDateTime().value});
            return true;
        }
        if (Is(n, "Text")) { out = V(S(d->isNull() ? QString() : d->text())); return true; }
        break;
    }
    case Kind::TimePicker: {
        auto* t = static_cast<TimeEdit*>(wd);
        // The time picker answers all four names with the same time value, Date included.
        if (Is(n, "Time") || Is(n, "DateTime") || Is(n, "Date") || Is(n, "EditValue")) { out = V(t->time()); return true; }
        if (Is(n, "Text")) { out = V(S(t->text())); return true; }
        break;
    }
    case Kind::ProgressBar: {
        auto* p = static_cast<QProgressBar*>(wd);
        if (Is(n, "Position")) { out = V(p->value()); return true; }
        if (Is(n, "Min")) { out = V(p->minimum()); return true; }
        if (Is(n, "Max")) { out = V(p->maximum()); return true; }
        break;
    }
    case Kind::Image:
        // A new picture object is built on each read. It keeps the component alive and checks the
        // widget on every call.
        if (Is(n, "Picture")) { out = V(std::shared_ptr<HostObject>(std::make_shared<PictureObject>(shared_from_this()))); return true; }
        break;
    case Kind::Grid:
        if (Is(n, "DataSource")) { out = dataSource ? dataSource->value() : V::Nil(); return true; }
        break;
    default: break;
    }
    return false;
}

bool Component::set(std::string_view n, const V& v) {
    // toInt is stored as it is, with no range check.
    if (Is(n, "Tag")) { tag = v.toInt(); return true; }
    if (Is(n, "Name")) throw HostError("EComponentError", "A component's name cannot change");
    if (n.size() > 2 && SameText(n.substr(0, 2), "On")) {
        std::string ev = LowerCase(n);
        if (!KnownEvent(ev)) return false;
        // Assigning nil removes the handler. A method value binds the event by its qualifiedName.
        // Any other value raises EInvalidCast, and an unknown event name returns false like any
        // unhandled property.
        if (v.isObject() && !v.toObject()) {
            events.erase(ev);
            return true;
        }
        auto m = v.isObject() ? std::dynamic_pointer_cast<ScriptMethodValue>(v.toObject()) : nullptr;
        if (!m) throw HostError("EInvalidCast", "Incompatible types: an event needs a method of the form");
        events[ev] = m->qualifiedName;
        return true;
    }
    if (kind == Kind::Timer) {
        auto* t = qobject_cast<QTimer*>(obj.data());
        if (!t) Closed(name);
        if (Is(n, "Enabled")) {
            // jwEnabled records what the script asked for. The timer only starts when the runtime
            // has not failed and is not finishing; otherwise it stops, but the flag still makes
            // Enabled read true.
            t->setProperty("jwEnabled", v.toBool());
            if (v.toBool() && !rt->failed && !rt->finishing) t->start();
            else t->stop();
        } else if (Is(n, "Interval")) {
            t->setInterval(int(v.toInt()));
            // QTimer::start restarts the countdown with the new interval. While the form is
            // loading the timer is not started, so Interval values that arrive during load do not
            // run timers early.
            if (t->property("jwEnabled").toBool() && !rt->loading && !rt->failed) t->start();
        } else return false;
        return true;
    }
    if (kind == Kind::DataSource) {
        auto* ds = qobject_cast<jw::DataSource*>(obj.data());
        if (!ds) Closed(name);
        if (Is(n, "DataSet")) {
            ClientDataSet* cds = nullptr;
            // Null, Unassigned and a nil object all count as nil. Any other value must map to a
            // client data set through env.dataSetOf; without that hook, every non-nil value raises
            // EInvalidCast.
            bool nil = v.isNull() || v.isUnassigned() || (v.isObject() && !v.toObject());
            if (!nil) {
                cds = rt->env.dataSetOf ? rt->env.dataSetOf(v) : nullptr;
                if (!cds) throw HostError("EInvalidCast", "The data set of " + name + " must be a client dataset");
            }
            // The value stored on clear is unassigned, which get reports as nil. notifyChanged
            // runs only after the new set is in place.
            dataSetValue = nil ? V() : v;
            ds->setDataSet(cds);
            ds->notifyChanged();
            return true;
        }
        // Enabled and AutoEdit are accepted and ignored.
        if (Is(n, "Enabled") || Is(n, "AutoEdit")) return true;
        return false;
    }
    QWidget* wd = w.data();
    if (!wd) Closed(name);
    if (Is(n, "Left")) { setGeometryFromScript(0, int(v.toInt())); return true; }
    if (Is(n, "Top")) { setGeometryFromScript(1, int(v.toInt())); return true; }
    if (Is(n, "Width")) { setGeometryFromScript(2, int(v.toInt())); return true; }
    if (Is(n, "Height")) { setGeometryFromScript(3, int(v.toInt())); return true; }
    // ClientWidth on a form skips the frame adjustment (case 4). On other controls it is plain
    // Width (case 2), and ClientHeight works the same way.
    if (Is(n, "ClientWidth")) { setGeometryFromScript(kind == Kind::Form ? 4 : 2, int(v.toInt())); return true; }
    if (Is(n, "ClientHeight")) { setGeometryFromScript(kind == Kind::Form ? 5 : 3, int(v.toInt())); return true; }
    if (Is(n, "Enabled")) { wd->setEnabled(v.toBool()); return true; }
    if (Is(n, "Hint")) { wd->setToolTip(Q(v.toStr())); return true; }
    // These names are accepted with no effect, so scripts that set them do not fail.
    if (Is(n, "ShowHint") || Is(n, "ParentFont") || Is(n, "ParentColor") || Is(n, "Cursor") || Is(n, "Transparent") ||
        Is(n, "AutoSize") || Is(n, "ParentShowHint") || Is(n, "Ctl3D") || Is(n, "ParentCtl3D"))
        return true;
    if (Is(n, "TabStop")) {
        // Only widgets that take focus switch between StrongFocus and ClickFocus. A NoFocus widget
        // such as a label never becomes focusable through TabStop.
        if (wd->focusPolicy() != Qt::NoFocus) wd->setFocusPolicy(v.toBool() ? Qt::StrongFocus : Qt::ClickFocus);
        return true;
    }
    if (Is(n, "TabOrder")) { tabOrder = int(v.toInt()); return true; }
    if (Is(n, "Align")) {
        align = int(v.toInt());
        // The value is stored and a LayoutRequest is posted to the parent, so the layout is redone
        // from the event loop after this statement returns, not in the middle of it.
        if (parent && parent->widget()) QApplication::postEvent(parent->widget(), new QEvent(QEvent::LayoutRequest));
        return true;
    }
    if (Is(n, "Anchors")) {
        std::set<int> s = SetOf(v);
        // Members 0 to 3 become the bits 1, 2, 4 and 8, so [0,3] gives 9. Members above 3 are
        // ignored.
        anchors = (s.count(0) ? 1 : 0) | (s.count(1) ? 2 : 0) | (s.count(2) ? 4 : 0) | (s.count(3) ? 8 : 0);
        return true;
    }
    // The value is stored even when ColorOf gives an invalid colour, and in that case the palette
    // stays unchanged. Text editors and lists take Base, other widgets take Window, and buttons
    // also take Button. autoFillBackground makes widgets that do not paint their own background
    // show the colour.
    if (Is(n, "Color")) {
        color = int(v.toInt());
        QColor c = ColorOf(v.toInt(), wd);
        if (c.isValid()) {
            QPalette p = wd->palette();
            p.setColor(kind == Kind::Edit || kind == Kind::Memo || kind == Kind::ListBox || kind == Kind::ComboBox
                           ? QPalette::Base : QPalette::Window, c);
            if (kind == Kind::Button) p.setColor(QPalette::Button, c);
            wd->setPalette(p);
            wd->setAutoFillBackground(true);
        }
        return true;
    }
    if (kind == Kind::Form) {
        // The form's widget is taken as a QDialog. Caption becomes the window title.
        auto* dlg = static_cast<QDialog*>(wd);
        if (Is(n, "Caption")) { dlg->setWindowTitle(Q(v.toStr())); return true; }
        if (Is(n, "ModalResult")) { rt->modalResult = int(v.toInt()); return true; }
        if (Is(n, "KeyPreview")) { rt->keyPreview = v.toBool(); return true; }
        if (Is(n, "Visible")) return true;
        if (Is(n, "BorderStyle")) {
            std::int64_t bs = v.toInt();
            // A value of 0 sets the frameless flag. jwFixed is true for 1, 3 or 4 and false for
            // any other value.
            if (bs == 0) dlg->setWindowFlag(Qt::FramelessWindowHint, true);
            dlg->setProperty("jwFixed", bs == 1 || bs == 3 || bs == 4);
            return true;
        }
        if (Is(n, "Position")) { dlg->setProperty("jwPosition", int(v.toInt())); return true; }
        if (Is(n, "WindowState")) { dlg->setProperty("jwWindowState", int(v.toInt())); return true; }
        if (Is(n, "ActiveControl")) {
            // Focuses the given component's widget. Nil or a non-component is accepted and does
            // nothing.
            auto c = v.isObject() ? std::dynamic_pointer_cast<Component>(v.toObject()) : nullptr;
            if (c && c->widget()) c->widget()->setFocus();
            return true;
        }
        if (Is(n, "BorderIcons") || Is(n, "FormStyle") || Is(n, "Scaled") || Is(n, "PixelsPerInch") || Is(n, "TextHeight") ||
            Is(n, "OldCreateOrder") || Is(n, "AutoScroll"))
            return true;
        return false;
    }
    if (Is(n, "Visible")) { wd->setVisible(v.toBool()); return true; }

    switch (kind) {
    case Kind::Label:
        // Goes through LabelText, so "&&Save" shows as "&Save".
        if (Is(n, "Caption") || Is(n, "Text")) { static_cast<QLabel*>(wd)->setText(LabelText(v.toStr())); return true; }
        if (Is(n, "WordWrap")) { static_cast<QLabel*>(wd)->setWordWrap(v.toBool()); return true; }
        if (Is(n, "Alignment")) {
            std::int64_t a = v.toInt();
            auto* l = static_cast<QLabel*>(wd);
            // Only the horizontal bits are replaced and the vertical ones kept: 1 gives right, 2
            // centre, and anything else left. Layout below does the reverse for the vertical bits.
            l->setAlignment((l->alignment() & Qt::AlignVertical_Mask) |
                            (a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft));
            return true;
        }
        if (Is(n, "Layout")) {
            std::int64_t a = v.toInt();
            auto* l = static_cast<QLabel*>(wd);
            l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) |
                            (a == 1 ? Qt::AlignVCenter : a == 2 ? Qt::AlignBottom : Qt::AlignTop));
            return true;
        }
        if (Is(n, "FocusControl")) return true;
        break;
    case Kind::Button: {
        auto* b = static_cast<QPushButton*>(wd);
        if (Is(n, "Caption")) { b->setText(Q(v.toStr())); return true; }
        if (Is(n, "ModalResult")) { modalResult = int(v.toInt()); return true; }
        if (Is(n, "Default")) { isDefault = v.toBool(); b->setDefault(isDefault); return true; }
        if (Is(n, "Cancel")) { isCancel = v.toBool(); return true; }
        if (Is(n, "Down")) { b->setCheckable(true); b->setChecked(v.toBool()); return true; }
        if (Is(n, "Kind")) {
            // bkOK .. bkAll give their caption and modal result when the layout has none
            static const struct { const char* caption; int mr; } kinds[] = {
                {"", 0}, {"OK", 1}, {"Cancel", 2}, {"&Help", 0}, {"&Yes", 6}, {"&No", 7},
                {"&Close", 0}, {"Abort", 3}, {"&Retry", 4}, {"&Ignore", 5}, {"&All", 8}};
            std::int64_t k = v.toInt();
            // Kind 1 to 10 picks an entry of the table; other values are accepted and change
            // nothing. The caption is used only when the button has none, and the modal result
            // only when it is 0. For example, Kind 5 on an empty button with ModalResult 0 gives
            // "&No" and 7.
            if (k > 0 && k < 11) {
                if (b->text().isEmpty()) b->setText(kinds[k].caption);
                if (!modalResult) modalResult = kinds[k].mr;
                if (k == 1) { isDefault = true; b->setDefault(true); }
                if (k == 2) isCancel = true;
            }
            return true;
        }
        if (Is(n, "Flat") || Is(n, "Glyph") || Is(n, "NumGlyphs") || Is(n, "GroupIndex") || Is(n, "LookAndFeel") ||
            Is(n, "OptionsImage") || Is(n, "Layout") || Is(n, "Spacing") || Is(n, "WordWrap"))
            return true;
        break;
    }
    case Kind::CheckBox:
    case Kind::RadioButton: {
        auto* b = static_cast<QAbstractButton*>(wd);
        if (Is(n, "Caption")) { b->setText(Q(v.toStr())); return true; }
        if (Is(n, "Checked")) { b->setChecked(v.toBool()); return true; }
        if (Is(n, "State") && kind == Kind::CheckBox) {
            std::int64_t s = v.toInt();
            auto* c = static_cast<QCheckBox*>(wd);
            // State 2 makes the box tristate before it is set partially checked. The values 1 and
            // 2 map as in get; anything else unchecks.
            if (s == 2) c->setTristate(true);
            c->setCheckState(s == 1 ? Qt::Checked : s == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
            return true;
        }
        if (Is(n, "AllowGrayed")) { if (kind == Kind::CheckBox) static_cast<QCheckBox*>(wd)->setTristate(v.toBool()); return true; }
        if (Is(n, "Alignment") || Is(n, "WordWrap")) return true;
        break;
    }
    case Kind::GroupBox:
    case Kind::RadioGroup:
        if (Is(n, "Caption")) { static_cast<QGroupBox*>(wd)->setTitle(Q(v.toStr())); return true; }
        if (kind == Kind::RadioGroup) {
            if (Is(n, "ItemIndex")) {
                std::int64_t i = v.toInt();
                // A negative index unchecks the current button. An exclusive group will not let
                // its checked button go unchecked, so exclusivity is turned off around the change.
                // An index with no button raises EListError.
                if (i < 0) {
                    if (QAbstractButton* b = radios->checkedButton()) {
                        radios->setExclusive(false);
                        b->setChecked(false);
                        radios->setExclusive(true);
                    }
                } else if (QAbstractButton* b = radios->button(int(i))) {
                    b->setChecked(true);
                } else {
                    throw HostError("EListError", "List index out of bounds (" + std::to_string(i) + ")");
                }
                return true;
            }
            if (Is(n, "Columns")) {
                // Columns is at least 1. The current lines are sent again through the push
                // callback, the same path a change of Items takes, so the buttons are built again
                // for the new count.
                columns = std::max(1, int(v.toInt()));
                strings->push(strings->lines());
                return true;
            }
        }
        if (Is(n, "PanelStyle") || Is(n, "Alignment")) return true;
        break;
    case Kind::Panel:
        if (Is(n, "Caption")) {
            wd->setProperty("jwCaption", Q(v.toStr()));
            wd->update();
            return true;
        }
        if (Is(n, "BevelOuter") || Is(n, "BevelInner") || Is(n, "BorderStyle") || Is(n, "BevelWidth") ||
            Is(n, "Alignment") || Is(n, "BorderWidth"))
            return true;
        break;
    case Kind::Bevel:
        if (Is(n, "Shape") || Is(n, "Style")) return true;
        break;
    case Kind::TabSheet: {
        auto* tabs = parent ? qobject_cast<QTabWidget*>(parent->widget()) : nullptr;
        // Caption and TabVisible act on the parent's tab, and are silently ignored when the parent
        // is not a tab widget.
        if (Is(n, "Caption")) { if (tabs) tabs->setTabText(tabs->indexOf(wd), Q(v.toStr())); return true; }
        if (Is(n, "TabVisible")) { if (tabs) tabs->setTabVisible(tabs->indexOf(wd), v.toBool()); return true; }
        if (Is(n, "ImageIndex") || Is(n, "PageIndex")) return true;
        break;
    }
    case Kind::PageControl: {
        auto* t = static_cast<QTabWidget*>(wd);
        if (Is(n, "ActivePageIndex") || Is(n, "TabIndex")) {
            std::int64_t i = v.toInt();
            // -1 is allowed and selects no page. Any other index must be below count, so with 3
            // pages the value 3 raises.
            if (i < -1 || i >= t->count()) throw HostError("EListError", "List index out of bounds (" + std::to_string(i) + ")");
            t->setCurrentIndex(int(i));
            return true;
        }
        if (Is(n, "ActivePage")) {
            auto c = v.isObject() ? std::dynamic_pointer_cast<Component>(v.toObject()) : nullptr;
            // The page must be a widget of this tab control. Nil, a non-component or a page of
            // another control raises EInvalidOperation.
            if (c && c->widget() && t->indexOf(c->widget()) >= 0) t->setCurrentWidget(c->widget());
            else throw HostError("EInvalidOperation", "The page is not a page of " + name);
            return true;
        }
        if (Is(n, "TabPosition") || Is(n, "Style") || Is(n, "MultiLine") || Is(n, "HotTrack")) return true;
        break;
    }
    case Kind::Edit: {
        auto* e = static_cast<QLineEdit*>(wd);
        if (Is(n, "Text") || Is(n, "Value") || Is(n, "EditValue")) { e->setText(Q(v.asText())); return true; }
        if (Is(n, "ReadOnly")) { e->setReadOnly(v.toBool()); return true; }
        // Zero or negative gives 32767, the usual maximum of QLineEdit.
        if (Is(n, "MaxLength")) { e->setMaxLength(v.toInt() > 0 ? int(v.toInt()) : 32767); return true; }
        if (Is(n, "PasswordChar") || Is(n, "EchoMode")) {
            std::string c = v.isString() ? v.toStr() : std::string();
            // A non-string, an empty string or a single NUL character means normal echo. Any other
            // character switches to Password mode, which uses the style's own echo character, not
            // the given one.
            e->setEchoMode(c.empty() || c == std::string(1, '\0') ? QLineEdit::Normal : QLineEdit::Password);
            return true;
        }
        if (Is(n, "Alignment")) {
            std::int64_t a = v.toInt();
            e->setAlignment(a == 1 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
            return true;
        }
        // A BorderStyle of 0 removes the frame; any other value keeps it.
        if (Is(n, "BorderStyle")) { e->setFrame(v.toInt() != 0); return true; }
        if (Is(n, "CharCase") || Is(n, "EditMask") || Is(n, "AutoSelect")) return true;
        break;
    }
    case Kind::Spin: {
        auto* s = static_cast<QSpinBox*>(wd);
        // Text is also set through toInt. QSpinBox clamps the value to its range.
        if (Is(n, "Value") || Is(n, "EditValue") || Is(n, "Text")) { s->setValue(int(v.toInt())); return true; }
        if (Is(n, "MinValue")) { s->setMinimum(int(v.toInt())); return true; }
        // A MaxValue of 0 is ignored and the maximum stays as it was.
        if (Is(n, "MaxValue")) { if (v.toInt() != 0) s->setMaximum(int(v.toInt())); return true; }
        if (Is(n, "Increment")) { s->setSingleStep(int(v.toInt())); return true; }
        if (Is(n, "ReadOnly")) { s->setReadOnly(v.toBool()); return true; }
        break;
    }
    case Kind::Memo: {
        auto* m = static_cast<QPlainTextEdit*>(wd);
        // Line breaks are normalised, so "a\r\nb\r\n" is stored as "a\nb".
        if (Is(n, "Text")) { m->setPlainText(JoinLines(SplitLines(Q(v.asText())))); return true; }
        if (Is(n, "ReadOnly")) { m->setReadOnly(v.toBool()); return true; }
        if (Is(n, "WordWrap")) { m->setLineWrapMode(v.toBool() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap); return true; }
        if (Is(n, "ScrollBars") || Is(n, "MaxLength") || Is(n, "Alignment") || Is(n, "WantReturns") || Is(n, "WantTabs")) return true;
        break;
    }
    case Kind::ComboBox: {
        auto* c = static_cast<QComboBox*>(wd);
        if (Is(n, "ItemIndex")) {
            std::int64_t i = v.toInt();
            // -1 clears the selection. Any index outside -1 to count-1 raises EListError.
            if (i < -1 || i >= c->count()) throw HostError("EListError", "List index out of bounds (" + std::to_string(i) + ")");
            c->setCurrentIndex(int(i));
            return true;
        }
        if (Is(n, "Text") || Is(n, "EditValue")) {
            QString t = Q(v.asText());
            int i = c->findText(t);
            // An editable box shows the text and also selects a matching item. A fixed box only
            // selects the match, and findText's -1 clears the selection when nothing matches.
            if (c->isEditable()) c->setEditText(t);
            else c->setCurrentIndex(i);
            if (c->isEditable() && i >= 0) c->setCurrentIndex(i);
            return true;
        }
        if (Is(n, "Style")) {
            std::int64_t s = v.toInt();  // csDropDown 0, csSimple 1, csDropDownList 2
            c->setEditable(s != 2);
            return true;
        }
        if (Is(n, "DropDownListStyle")) {  // lsEditFixedList 0, lsEditList 1, lsFixedList 2
            // Only the value 2 makes the box fixed; any other value makes it editable.
            c->setEditable(v.toInt() != 2);
            return true;
        }
        if (Is(n, "Sorted") || Is(n, "DropDownCount") || Is(n, "CharCase") || Is(n, "MaxLength") || Is(n, "ItemHeight")) return true;
        break;
    }
    case Kind::ListBox: {
        auto* l = static_cast<QListWidget*>(wd);
        if (Is(n, "ItemIndex")) {
            std::int64_t i = v.toInt();
            if (i < -1 || i >= l->count()) throw HostError("EListError", "List index out of bounds (" + std::to_string(i) + ")");
            // Same range rule as the combo box: -1 to Count-1.
            l->setCurrentRow(int(i));
            return true;
        }
        if (Is(n, "MultiSelect")) {
            l->setSelectionMode(v.toBool() ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
            return true;
        }
        if (Is(n, "Sorted") || Is(n, "ItemHeight") || Is(n, "ExtendedSelect")) return true;
        break;
    }
    case Kind::DatePicker: {
        auto* d = static_cast<DateEdit*>(wd);
        if (Is(n, "Date") || Is(n, "DateTime") || Is(n, "EditValue") || Is(n, "Text")) {
            // Null, Unassigned or an empty string clears the picker. Any other string is handed to
            // Value.
            if (v.isNull() || v.isUnassigned() || (v.isString() && v.toStr().empty())) d->setValue(Value());
            else if (v.isString()) d->setValue(Value(v.toStr()));
            else {
                // The picker holds whole days of years 1..9999; anything else is the platform's
                // conversion error, never a cast of a number no integer holds.
                const DateTime day{std::trunc(v.toDate().value)};
                // A number is cut to its whole day, so 45000.75 becomes 45000. It is then checked
                // by DecodeValidDate, and a ConvertError comes back to the script as EConvertError
                // with the same message.
                try {
                    DecodeValidDate(day);
                } catch (const ConvertError& e) {
                    throw HostError("EConvertError", e.what());
                }
                d->setValue(Value(day));
            }
            return true;
        }
        if (Is(n, "Time") || Is(n, "Kind") || Is(n, "DateFormat") || Is(n, "ShowCheckbox") || Is(n, "Checked")) return true;
        break;
    }
    case Kind::TimePicker: {
        auto* t = static_cast<TimeEdit*>(wd);
        // All four names set the time through toDate.
        if (Is(n, "Time") || Is(n, "DateTime") || Is(n, "EditValue") || Is(n, "Date")) { t->setTime(v.toDate()); return true; }
        if (Is(n, "Kind")) return true;
        break;
    }
    case Kind::ProgressBar: {
        auto* p = static_cast<QProgressBar*>(wd);
        // Position is clamped to the range: with Min 0 and Max 100, 150 gives 100.
        if (Is(n, "Position")) { p->setValue(std::clamp(int(v.toInt()), p->minimum(), p->maximum())); return true; }
        if (Is(n, "Min")) { p->setMinimum(int(v.toInt())); return true; }
        if (Is(n, "Max")) { p->setMaximum(int(v.toInt())); return true; }
        // Step is only stored in jwStep, where StepIt reads it.
        if (Is(n, "Step")) { p->setProperty("jwStep", int(v.toInt())); return true; }
        if (Is(n, "Smooth") || Is(n, "Orientation")) return true;
        break;
    }
    case Kind::Image:
        if (Is(n, "Stretch")) { static_cast<QLabel*>(wd)->setScaledContents(v.toBool()); return true; }
        // Center on means centred; off means top-left.
        if (Is(n, "Center")) { static_cast<QLabel*>(wd)->setAlignment(v.toBool() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop); return true; }
        if (Is(n, "Proportional") || Is(n, "Transparent")) return true;
        break;
    case Kind::Grid:
        if (Is(n, "DataSource")) {
            // Nil clears the link. Any other value must be a component of kind DataSource, and a
            // non-object raises EInvalidCast. The grid is given that component's DataSource
            // object.
            auto c = v.isObject() ? std::dynamic_pointer_cast<Component>(v.toObject()) : nullptr;
            if (v.isObject() && !v.toObject()) c = nullptr;
            else if (!c || c->kind != Kind::DataSource) throw HostError("EInvalidCast", "The data source of " + name + " must be a TDataSource");
            dataSource = c.get();
            static_cast<DatasetGrid*>(wd)->setDataSource(c ? qobject_cast<jw::DataSource*>(c->obj.data()) : nullptr);
            return true;
        }
        if (Is(n, "ReadOnly") || Is(n, "Options")) return true;
        break;
    default: break;
    }
    return false;
}

bool Component::call(std::string_view n, CallArgs& args, V& result) {
    (void)result;
    // Timers and data sources have no methods here.
    if (kind == Kind::Timer || kind == Kind::DataSource) return false;
    QWidget* wd = w.data();
    if (!wd) Closed(name);
    if (Is(n, "SetFocus")) {
        // Raises only while the dialog is shown and the widget is not visible. Before the dialog
        // appears, SetFocus is passed on without a check.
        if (!wd->isVisible() && rt->dialog && rt->dialog->isVisible())
            throw HostError("EInvalidOperation", "Cannot focus a disabled or invisible window");
        wd->setFocus();
        return true;
    }
    if (Is(n, "Show")) {
        // Show on a form is not handled here and returns false. Hide on a form is accepted and
        // does nothing.
        if (kind == Kind::Form) return false;
        wd->show();
        return true;
    }
    if (Is(n, "Hide")) { if (kind != Kind::Form) wd->hide(); return true; }
    if (Is(n, "Refresh") || Is(n, "Repaint") || Is(n, "Update") || Is(n, "Invalidate")) { wd->update(); return true; }
    if (Is(n, "BringToFront")) { wd->raise(); return true; }
    if (Is(n, "SendToBack")) { wd->lower(); return true; }
    if (Is(n, "SetBounds")) {
        args.require(4, "SetBounds");
        // The four values are applied in the order Left, Top, Width, Height. On a form, Width and
        // Height include the frame as for the properties.
        setGeometryFromScript(0, int(args[0].toInt()));
        setGeometryFromScript(1, int(args[1].toInt()));
        setGeometryFromScript(2, int(args[2].toInt()));
        setGeometryFromScript(3, int(args[3].toInt()));
        return true;
    }
    if (Is(n, "FindComponent") && kind == Kind::Form) {
        args.require(1, "FindComponent");
        Component* c = rt->find(args[0].toStr());
        // Nil when no component has that name.
        result = c ? c->value() : V::Nil();
        return true;
    }
    if (kind == Kind::Form) {
        if (Is(n, "Close")) {
            // Outside any event (fireDepth 0) afterEvent runs at once. Inside an event only the
            // result is set.
            rt->modalResult = 2;  // mrCancel, as a modal form closes
            if (rt->fireDepth == 0) rt->afterEvent();
            return true;
        }
        // Release only sets the modal result.
        if (Is(n, "Release")) { rt->modalResult = 2; return true; }
        return false;
    }
    switch (kind) {
    case Kind::Button:
        // QAbstractButton::click emits the same signals as a user click and toggles check boxes
        // and radio buttons.
        if (Is(n, "Click")) { static_cast<QAbstractButton*>(wd)->click(); return true; }
        break;
    case Kind::CheckBox:
    case Kind::RadioButton:
        if (Is(n, "Click")) { static_cast<QAbstractButton*>(wd)->click(); return true; }
        break;
    case Kind::Edit:
        if (Is(n, "Clear")) { static_cast<QLineEdit*>(wd)->clear(); return true; }
        if (Is(n, "SelectAll")) { static_cast<QLineEdit*>(wd)->selectAll(); return true; }
        break;
    case Kind::Memo:
        if (Is(n, "Clear")) { static_cast<QPlainTextEdit*>(wd)->clear(); return true; }
        if (Is(n, "SelectAll")) { static_cast<QPlainTextEdit*>(wd)->selectAll(); return true; }
        break;
    case Kind::ComboBox:
        // Clear goes through the string list, so the list and the widget are emptied by the same
        // push.
        if (Is(n, "Clear")) { strings->Clear(); return true; }
        break;
    case Kind::ListBox:
        if (Is(n, "Clear")) { strings->Clear(); return true; }
        if (Is(n, "ClearSelection")) { static_cast<QListWidget*>(wd)->clearSelection(); return true; }
        break;
    case Kind::DatePicker:
        if (Is(n, "Clear")) { static_cast<DateEdit*>(wd)->setValue(Value()); return true; }
        break;
    case Kind::ProgressBar: {
        auto* p = static_cast<QProgressBar*>(wd);
        if (Is(n, "StepIt")) {
            // The default step is 10 when Step was never set. Past the maximum it wraps: with
            // value 95, step 10, Min 0 and Max 100, next is 105, so the bar shows 0 + 5 = 5.
            int step = p->property("jwStep").isValid() ? p->property("jwStep").toInt() : 10;
            int next = p->value() + step;
            p->setValue(next > p->maximum() ? p->minimum() + (next - p->maximum()) : next);
            return true;
        }
        if (Is(n, "StepBy")) {
            args.require(1, "StepBy");
            // StepBy clamps to the range instead of wrapping.
            p->setValue(std::clamp(p->value() + int(args[0].toInt()), p->minimum(), p->maximum()));
            return true;
        }
        break;
    }
    default: break;
    }
    return false;
}

// ---- colours and keys ------------------------------------------------------------------------------

QColor ColorOf(std::int64_t c, QWidget* w) {
    // The value is taken as 32 bits, and the two special values give an invalid QColor, which
    // callers skip. A high byte of 0xFF or 0x80 picks a palette colour by the low byte. Any other
    // value is read low byte red, then green, then blue, so 0x00336699 gives red 0x99, green 0x66
    // and blue 0x33.
    std::uint32_t u = static_cast<std::uint32_t>(c);
    if (u == 0x1FFFFFFF || u == 0x20000000) return {};  // clNone, clDefault
    if ((u & 0xFF000000u) == 0xFF000000u || (u & 0xFF000000u) == 0x80000000u) {
        // The widget's own palette is used when there is one; otherwise the application palette.
        QPalette p = w ? w->palette() : QApplication::palette();
        switch (u & 0xFF) {
        case 5: return p.color(QPalette::Base);                  // clWindow
        case 8: case 7: case 18: return p.color(QPalette::Text); // clWindowText, clMenuText, clBtnText
        case 13: return p.color(QPalette::Highlight);
        case 14: return p.color(QPalette::HighlightedText);
        case 15: case 4: return p.color(QPalette::Button);       // clBtnFace, clMenu
        case 16: return p.color(QPalette::Mid);
        case 17: return p.color(QPalette::PlaceholderText);      // clGrayText
        case 20: return p.color(QPalette::Light);
        case 23: return p.color(QPalette::ToolTipText);
        case 24: return p.color(QPalette::ToolTipBase);          // clInfoBk
        // Low bytes not listed above give the Window colour.
        default: return p.color(QPalette::Window);
        }
    }
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

int VirtualKeyOf(int k) {
    // Qt's codes for A–Z and 0–9 equal their ASCII codes, so they pass through unchanged.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
    // Function keys count up from 112: F1 gives 112 and F12 gives 123.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    // Keys not listed map to 0.
    default: return 0;
    }
}

}  // namespace jw::scriptforms
