// Building a script form from its layout, its events and its modal run.
#include "platform/script/forms/script_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <unordered_map>

#include "platform/core/strings.h"
#include "platform/script/internal.h"
#include "platform/script/forms/components.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/datasource.h"
#include "platform/ui/editors.h"
#include "platform/ui/placement.h"

namespace jw::scriptforms {

using V = ScriptValue;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct ClassInfo {
    const char* name;
    Kind kind;
};
// The layout classes a form may contain, matched by KindOf without regard to case. Several names
// share one kind, so TEdit, TMaskEdit and TcxCalcEdit all become a Kind::Edit with a line edit. A
// class missing here makes the layout fail to load.
const ClassInfo kClasses[] = {
    {"TPanel", Kind::Panel}, {"TcxPanel", Kind::Panel}, {"TGroupBox", Kind::GroupBox}, {"TcxGroupBox", Kind::GroupBox},
    {"TBevel", Kind::Bevel}, {"TPageControl", Kind::PageControl}, {"TcxPageControl", Kind::PageControl},
    {"TTabSheet", Kind::TabSheet}, {"TcxTabSheet", Kind::TabSheet}, {"TLabel", Kind::Label}, {"TcxLabel", Kind::Label},
    {"TStaticText", Kind::Label}, {"TEdit", Kind::Edit}, {"TcxTextEdit", Kind::Edit}, {"TMaskEdit", Kind::Edit},
    {"TcxMaskEdit", Kind::Edit}, {"TcxCurrencyEdit", Kind::Edit}, {"TcxCalcEdit", Kind::Edit},
    {"TSpinEdit", Kind::Spin}, {"TcxSpinEdit", Kind::Spin}, {"TMemo", Kind::Memo}, {"TcxMemo", Kind::Memo},
    {"TRichEdit", Kind::Memo}, {"TComboBox", Kind::ComboBox}, {"TcxComboBox", Kind::ComboBox},
    {"TListBox", Kind::ListBox}, {"TcxListBox", Kind::ListBox}, {"TCheckBox", Kind::CheckBox},
    {"TcxCheckBox", Kind::CheckBox}, {"TRadioButton", Kind::RadioButton}, {"TcxRadioButton", Kind::RadioButton},
    {"TRadioGroup", Kind::RadioGroup}, {"TcxRadioGroup", Kind::RadioGroup}, {"TDateTimePicker", Kind::DatePicker},
    {"TcxDateEdit", Kind::DatePicker}, {"TcxTimeEdit", Kind::TimePicker}, {"TButton", Kind::Button},
    {"TBitBtn", Kind::Button}, {"TSpeedButton", Kind::Button}, {"TcxButton", Kind::Button},
    {"TProgressBar", Kind::ProgressBar}, {"TcxProgressBar", Kind::ProgressBar}, {"TTimer", Kind::Timer},
    {"TImage", Kind::Image}, {"TcxImage", Kind::Image}, {"TDataSource", Kind::DataSource}, {"TDBGrid", Kind::Grid},
    {"TcxGrid", Kind::Grid},
};

// ---- constants ------------------------------------------------------------------------------------

const std::unordered_map<std::string, std::int64_t>& Constants() {
    // The table is built once, on the first call, as a function-local static, and kept on the heap
    // for the rest of the run so the returned reference stays valid.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string, std::int64_t>;
        // Keys are stored lower-cased because IdentValue lower-cases what it looks up; a later add
        // of the same name replaces the earlier value.
        auto add = [&](const char* n, std::int64_t v) { (*m)[LowerCase(n)] = v; };
        const char* ca[] = {"caNone", "caHide", "caFree", "caMinimize"};
        // Each enumeration gets the ordinals of its members in order, so caNone is 0 and caFree is
        // 2, the values closeModal compares an OnClose Action against.
        for (int i = 0; i < 4; ++i) add(ca[i], i);
        const char* al[] = {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"};
        for (int i = 0; i < 7; ++i) add(al[i], i);
        const char* ak[] = {"akLeft", "akTop", "akRight", "akBottom"};
        // These are ordinals (akLeft 0 … akBottom 3), as set elements appear in the layout; the
        // Component::anchors field keeps a bit mask instead, with akLeft 1, akTop 2, akRight 4 and
        // akBottom 8.
        for (int i = 0; i < 4; ++i) add(ak[i], i);
        const char* ss[] = {"ssShift", "ssAlt", "ssCtrl", "ssLeft", "ssRight", "ssMiddle", "ssDouble"};
        // The ordinals match ShiftSet, which puts 0, 1 and 2 in a key event's Shift set for Shift,
        // Alt and Ctrl.
        for (int i = 0; i < 7; ++i) add(ss[i], i);
        const char* fs[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
        for (int i = 0; i < 4; ++i) add(fs[i], i);
        const char* ta[] = {"taLeftJustify", "taRightJustify", "taCenter"};
        for (int i = 0; i < 3; ++i) add(ta[i], i);
        const char* tl[] = {"tlTop", "tlCenter", "tlBottom"};
        for (int i = 0; i < 3; ++i) add(tl[i], i);
        const char* cb[] = {"cbUnchecked", "cbChecked", "cbGrayed"};
        for (int i = 0; i < 3; ++i) add(cb[i], i);
        const char* bs[] = {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"};
        for (int i = 0; i < 6; ++i) add(bs[i], i);
        const char* po[] = {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                            "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"};
        for (int i = 0; i < 8; ++i) add(po[i], i);
        const char* ws[] = {"wsNormal", "wsMinimized", "wsMaximized"};
        for (int i = 0; i < 3; ++i) add(ws[i], i);
        const char* cs[] = {"csDropDown", "csSimple", "csDropDownList", "csOwnerDrawFixed", "csOwnerDrawVariable"};
        for (int i = 0; i < 5; ++i) add(cs[i], i);
        const char* ls[] = {"lsEditFixedList", "lsEditList", "lsFixedList"};
        for (int i = 0; i < 3; ++i) add(ls[i], i);
        const char* bk[] = {"bkCustom", "bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo", "bkClose", "bkAbort",
                            "bkRetry", "bkIgnore", "bkAll"};
        for (int i = 0; i < 11; ++i) add(bk[i], i);
        add("dtkDate", 0);
        add("dtkTime", 1);
        add("crDefault", 0);
        add("crHourGlass", -11);
        add("crArrow", -2);
        add("crHandPoint", -21);
        // Colours are $00BBGGRR values: clRed 0xFF has red in its lowest byte, and clBlue 0xFF0000
        // has its value in the third byte.
        const struct { const char* n; std::int64_t v; } colors[] = {
            {"clBlack", 0}, {"clMaroon", 0x80}, {"clGreen", 0x8000}, {"clOlive", 0x8080}, {"clNavy", 0x800000},
            {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080}, {"clSilver", 0xC0C0C0},
            {"clRed", 0xFF}, {"clLime", 0xFF00}, {"clYellow", 0xFFFF}, {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF},
            {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
            {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0}, {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000}};
        for (auto& c : colors) add(c.n, c.v);
        const char* sys[] = {"clScrollBar", "clBackground", "clActiveCaption", "clInactiveCaption", "clMenu",
                             "clWindow", "clWindowFrame", "clMenuText", "clWindowText", "clCaptionText",
                             "clActiveBorder", "clInactiveBorder", "clAppWorkSpace", "clHighlight",
                             "clHighlightText", "clBtnFace", "clBtnShadow", "clGrayText", "clBtnText",
                             "clInactiveCaptionText", "clBtnHighlight", "cl3DDkShadow", "cl3DLight", "clInfoText",
                             "clInfoBk"};
        // A system colour is its index in this list with 0xFF000000 set, narrowed to 32 bits so it
        // is stored as a negative number. clScrollBar becomes 0xFF000000, that is -16777216, and
        // clBtnFace, index 15, becomes 0xFF00000F.
        for (int i = 0; i < 25; ++i) add(sys[i], static_cast<std::int32_t>(0xFF000000u | unsigned(i)));
        const struct { const char* n; std::int64_t v; } keys[] = {
            {"VK_BACK", 8}, {"VK_TAB", 9}, {"VK_RETURN", 13}, {"VK_SHIFT", 16}, {"VK_CONTROL", 17}, {"VK_MENU", 18},
            {"VK_PAUSE", 19}, {"VK_CAPITAL", 20}, {"VK_ESCAPE", 27}, {"VK_SPACE", 32}, {"VK_PRIOR", 33}, {"VK_NEXT", 34},
            {"VK_END", 35}, {"VK_HOME", 36}, {"VK_LEFT", 37}, {"VK_UP", 38}, {"VK_RIGHT", 39}, {"VK_DOWN", 40},
            {"VK_INSERT", 45}, {"VK_DELETE", 46}};
        for (auto& k : keys) add(k.n, k.v);
        // VK_F1 to VK_F12 become 112 to 123, that is 111 plus the key's number.
        for (int i = 1; i <= 12; ++i) add(("VK_F" + std::to_string(i)).c_str(), 111 + i);
        return m;
    }();
    return *map;
}

}  // namespace

// Looks an identifier up without regard to case; known tells whether it was found, and an unknown
// name yields 0. For example "alClient" gives 5 from the table, "mrOk" gives the runtime's integer
// constant, and "Button1" gives known false.
std::int64_t IdentValue(std::string_view ident, bool& known) {
    auto& m = Constants();
    std::string lname = LowerCase(ident);
    auto it = m.find(lname);
    known = it != m.end();
    if (known) return it->second;
    // the modal results (ModalResult = mrOk) come from the runtime's own table; its other
    // constants are no layout values
    V rtl;
    // rfind at position 0 only tests for the "mr" prefix; such a name must also be an Integer
    // constant of the runtime, and anything else stays unknown.
    known = lname.rfind("mr", 0) == 0 && script::FindRtlConstant(lname, rtl) && rtl.type() == ScriptType::Integer;
    return known ? rtl.intValue() : 0;
}

// Makes every table constant a script global under its lower-cased key. It then adds the type
// names that event handlers declare for their parameters, and registers each layout class for
// typecasts only.
void RegisterFormConstants(Interpreter& in) {
    for (auto& [name, value] : Constants())
        in.SetGlobal(name, V(value));
    // the enumerations and sets of event parameters
    for (const char* t : {"TCloseAction", "TModalResult", "TColor", "TAlign", "TCheckBoxState", "TBorderStyle",
                          "TFormBorderStyle", "TPosition", "TAlignment", "TWindowState", "TMouseButton", "TCursor"})
        in.RegisterTypeAlias(t, "Integer");
    // Sets travel as arrays of ordinals (ShiftSet and the Set case of ValueOf), so their types
    // alias Variant rather than Integer.
    for (const char* t : {"TShiftState", "TAnchors", "TFontStyles"}) in.RegisterTypeAlias(t, "Variant");
    // component classes for typecasts (TButton(Sender)); components come from the layout only
    for (auto& c : kClasses) {
        std::string name = c.name;
        // The factory captures its own copy of the class name and always throws. So
        // TButton(Sender) resolves, while creating a TButton from a script fails with
        // EInvalidOperation.
        in.RegisterClass(name, [name](CallArgs&) -> std::shared_ptr<HostObject> {
            throw HostError("EInvalidOperation", "A " + name + " cannot be created by a script; put it on the form layout");
        });
    }
}

// ---- widgets ---------------------------------------------------------------------------------------

class FormDialog : public QDialog {
public:
    // The dialog keeps a raw pointer to its runtime. The runtime deletes the dialog in its
    // destructor after marking itself dead, which each handler here checks.
    FormDialog(FormRuntime* rt, QWidget* parent) : QDialog(parent), rt_(rt) {}
    FormRuntime* rt_;

protected:
    // A close from the window system is refused while the form is live and handed to userClose, so
    // OnCloseQuery and OnClose decide. Once the runtime is finishing, failed or dead, the close is
    // accepted as it is.
    void closeEvent(QCloseEvent* e) override {
        if (rt_ && !rt_->dead && !rt_->finishing && !rt_->failed) {
            e->ignore();
            rt_->userClose();
            return;
        }
        e->accept();
    }
    // QDialog calls reject for the Escape key. This override never closes the dialog itself: it
    // lets escape click an enabled, visible Cancel button, and does nothing when there is none.
    void reject() override {
        if (rt_ && !rt_->dead) rt_->escape();
    }
    // Runs OnShow and then OnActivate each time the dialog is shown, after Qt's own handling; fire
    // skips both while the runtime is loading, finishing or failed.
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        if (!rt_ || rt_->dead) return;
        rt_->fire(rt_->form(), "onshow");
        rt_->fire(rt_->form(), "onactivate");
    }
};

// A panel shows its caption in the middle.
class PanelWidget : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The frame is painted first, so the caption kept in the jwCaption property is drawn over it,
    // centred in the contents area; an empty caption draws nothing.
    void paintEvent(QPaintEvent* e) override {
        QFrame::paintEvent(e);
        QString caption = property("jwCaption").toString();
        if (caption.isEmpty()) return;
        QPainter p(this);
        p.drawText(contentsRect(), Qt::AlignCenter, caption);
    }
};

// Key, focus and resize events of the form's widgets.
class EventFilter : public QObject {
public:
    // One filter serves every widget of a form; FormRuntime::filter owns it, and make installs it
    // on each component's widget as it is created.
    explicit EventFilter(FormRuntime* rt) : rt_(rt) {}
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool key(Component& c, QKeyEvent* e, bool down);
    FormRuntime* rt_;
    // Set while a rewritten key press is re-sent, so eventFilter lets that event through to the
    // widget untouched.
    bool replaying_ = false;
    // The last key event handled, with its type and receiver, compared only by address. This keeps
    // a key that bubbles from a child widget up to an ancestor component from running the events a
    // second time.
    const QKeyEvent* lastKey_ = nullptr;
    QPointer<QWidget> lastReceiver_;
    QEvent::Type lastType_ = QEvent::None;
};

namespace {

// Builds the Shift set of a key event as ordinals in the order Shift, Alt, Ctrl; Ctrl+Shift gives
// [0, 2] and no modifier gives an empty array.
V ShiftSet(Qt::KeyboardModifiers m) {
    std::vector<V> s;
    if (m & Qt::ShiftModifier) s.emplace_back(0);
    if (m & Qt::AltModifier) s.emplace_back(1);
    if (m & Qt::ControlModifier) s.emplace_back(2);
    return V::Array(std::move(s));
}

// Places the children of `c` that are aligned or anchored to its right or bottom edge.
void Realign(Component& c) {
    QWidget* box = c.widget();
    // A component without a widget, such as a timer or a data source, has no children to place.
    if (!box) return;
    QRect r = box->contentsRect();
    // A group box's children start below its title, one font line down from the top of the whole
    // box.
    if (auto* g = qobject_cast<QGroupBox*>(box)) {
        r = g->rect();
        r.setTop(r.top() + g->fontMetrics().height());
    }
    // Aligned children take strips off the free rectangle r in the fixed order alTop (1), alBottom
    // (2), alLeft (3), alRight (4), each in layout order. Left and right children therefore only
    // get the height that top and bottom ones leave. In a 300×200 box, a top child 30 high, a
    // bottom one 20 high and a left one 50 wide are placed at y 0, at y 180 and at (0, 30, 50,
    // 150), and r ends as (50, 30, 250, 150).
    for (int pass = 1; pass <= 5; ++pass) {
        for (Component* k : c.kids) {
            QWidget* w = k->widget();
            if (!w || k->kind == Kind::TabSheet) continue;
            if (pass < 5 && k->align == pass) {
                // A hidden aligned child takes no space and is not moved.
                if (w->isHidden()) continue;
                QRect g = k->design;
                switch (pass) {
                case 1: w->setGeometry(r.left(), r.top(), r.width(), g.height()); r.setTop(r.top() + g.height()); break;
                case 2: w->setGeometry(r.left(), r.bottom() + 1 - g.height(), r.width(), g.height()); r.setBottom(r.bottom() - g.height()); break;
                case 3: w->setGeometry(r.left(), r.top(), g.width(), r.height()); r.setLeft(r.left() + g.width()); break;
                case 4: w->setGeometry(r.right() + 1 - g.width(), r.top(), g.width(), r.height()); r.setRight(r.right() - g.width()); break;
                }
            }
        }
    }
    for (Component* k : c.kids) {
        QWidget* w = k->widget();
        if (!w || k->kind == Kind::TabSheet) continue;
        // An alClient child fills whatever the aligned siblings left.
        if (k->align == 5) {
            w->setGeometry(r);
            continue;
        }
        // Only unaligned children whose anchors differ from the default akLeft+akTop (3) are
        // moved, and only once the layout has recorded their parent's size in parentDesign.
        if (k->align != 0 || k->anchors == 3 || k->parentDesign.isEmpty()) continue;
        // Offsets are measured against the parent's size when the child was last placed, and
        // applied to design, which stays unchanged, so repeated resizes do not add up. If the
        // parent grows 100 wider, an akRight child moves 100 to the right, an akLeft+akRight child
        // widens by 100, and a child with neither moves by 50.
        int dx = box->width() - k->parentDesign.width(), dy = box->height() - k->parentDesign.height();
        QRect g = k->design;
        bool l = k->anchors & 1, t = k->anchors & 2, rr = k->anchors & 4, b = k->anchors & 8;
        // Width and height are kept at 0 or more when the parent shrinks below its design size.
        if (l && rr) g.setWidth(std::max(0, g.width() + dx));
        else if (rr) g.moveLeft(g.left() + dx);
        else if (!l) g.moveLeft(g.left() + dx / 2);
        if (t && b) g.setHeight(std::max(0, g.height() + dy));
        else if (b) g.moveTop(g.top() + dy);
        else if (!t) g.moveTop(g.top() + dy / 2);
        w->setGeometry(g);
    }
}

}  // namespace

// Runs the key events of one widget's component. With KeyPreview the form's handlers run before
// the component's; otherwise only the component's run. Returning true eats the event, so the
// widget never sees it.
bool EventFilter::key(Component& c, QKeyEvent* e, bool down) {
    Component& form = rt_->form();
    std::vector<Component*> targets;
    if (rt_->keyPreview && &c != &form) targets.push_back(&form);
    targets.push_back(&c);
    // Handlers get the Qt key as a virtual-key code, for example VK_RETURN 13, and may change it
    // through their var parameter.
    int vk = VirtualKeyOf(e->key());
    for (Component* t : targets) {
        std::vector<V> a{t->value(), V(vk), ShiftSet(e->modifiers())};
        if (rt_->fire(*t, down ? "onkeydown" : "onkeyup", a)) {
            // The Key a handler leaves is what the next target sees, and 0 swallows the key, as
            // with Key := 0 in OnKeyDown. Any other value leaves the event the widget receives as
            // it was.
            vk = int(a[1].toInt());
            if (vk == 0) return true;
        }
    }
    // OnKeyPress follows key presses only, not releases.
    if (!down) return false;
    QString text = e->text();
    // Keys without text, such as arrows, and control characters other than Enter, Escape and
    // Backspace run no OnKeyPress.
    if (text.isEmpty() || (text.size() == 1 && text[0].unicode() < 32 && text[0] != '\r' && text[0] != '\x1b' && text[0] != '\b'))
        return false;
    std::string key = text.toStdString();
    bool any = false;
    for (Component* t : targets) {
        std::vector<V> a{t->value(), V(key)};
        if (rt_->fire(*t, "onkeypress", a)) {
            any = true;
            // The handler's Key is read back as text; an empty string or #0 discards the key
            // press.
            key = a[1].asText();
            if (key.empty() || key == std::string(1, '\0')) return true;
        }
    }
    // When a handler changed the character, for example from 'a' to 'A', the original event is
    // eaten. A new key press carrying only the new text is sent straight to the widget, with
    // replaying_ set so this filter passes it on.
    if (any && key != text.toStdString()) {
        QKeyEvent replaced(QEvent::KeyPress, 0, e->modifiers(), Q(key));
        replaying_ = true;
        QApplication::sendEvent(c.widget(), &replaced);
        replaying_ = false;
        return true;
    }
    return false;
}

bool EventFilter::eventFilter(QObject* o, QEvent* e) {
    // Nothing runs while the layout is loading or after the runtime has died, and the event always
    // goes on to the widget.
    if (rt_->dead || rt_->loading) return false;
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (replaying_) return false;
        Component* c = rt_->ofWidget(o);
        if (!c) return false;
        // a key the widget left goes on to its parents: its events ran once already
        auto* k = static_cast<QKeyEvent*>(e);
        auto* ow = qobject_cast<QWidget*>(o);
        QWidget* focus = QApplication::focusWidget();
        // A key that reaches a component's widget while focus is on a widget inside it has bubbled
        // up from there, so it is not handled again here.
        if (ow && focus && focus != ow && ow->isAncestorOf(focus)) return false;
        // The same event object arriving again at an ancestor of the widget that last handled it
        // is the same key bubbling up, so it is passed over.
        if (ow && k == lastKey_ && k->type() == lastType_ && lastReceiver_ && lastReceiver_ != ow &&
            ow->isAncestorOf(lastReceiver_))
            return false;
        lastKey_ = k;
        lastType_ = k->type();
        lastReceiver_ = ow;
        return key(*c, static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        auto r = static_cast<QFocusEvent*>(e)->reason();
        // Focus moves caused by popups or by switching windows do not count as OnEnter or OnExit.
        // The event is never eaten, so the widget still changes focus.
        if (r == Qt::PopupFocusReason || r == Qt::ActiveWindowFocusReason) return false;
        if (Component* c = rt_->ofWidget(o)) rt_->fire(*c, e->type() == QEvent::FocusIn ? "onenter" : "onexit");
        return false;
    }
    case QEvent::Resize:
    case QEvent::LayoutRequest: {
        // Both a resize and a layout request re-place the component's aligned and anchored
        // children, but only a resize of the form itself runs OnResize.
        if (Component* c = rt_->ofWidget(o)) {
            Realign(*c);
            if (c->kind == Kind::Form && e->type() == QEvent::Resize) rt_->fire(*c, "onresize");
        }
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        Component* c = rt_->ofWidget(o);
        // A double click often lands on an inner viewport, which is not a component's widget, so
        // its parent is tried once.
        if (!c) c = rt_->ofWidget(o->parent());  // a grid's viewport, a list's viewport
        if (c) rt_->fire(*c, "ondblclick");
        return false;
    }
    default: return false;
    }
}

// ---- the runtime ------------------------------------------------------------------------------------

FormRuntime::~FormRuntime() {
    // dead is set first, so the event filter and fire ignore everything that happens while the
    // widgets are torn down.
    dead = true;
    stopTimers();
    // Scripts share components through value(), so components can outlive the runtime. Their back
    // pointer is cleared so they no longer refer to it.
    for (auto& c : comps) c->rt = nullptr;
    // The dialog is parent to every widget, and to the timers and data sources made with it. The
    // filter member is destroyed only after this body runs, so it still exists while the widgets
    // die.
    delete dialog.data();
}

// Nil until the form component exists as comps[0].
V FormRuntime::selfValue() { return comps.empty() ? V::Nil() : comps[0]->value(); }

Component* FormRuntime::find(std::string_view name) {
    // byName keys are lower-case, so lookups ignore case; a cx grid view's name also maps to its
    // grid.
    auto it = byName.find(LowerCase(name));
    return it == byName.end() ? nullptr : it->second;
}

// A linear search over the components' main widgets only; inner widgets such as viewports or a
// combo box's line edit are not found.
Component* FormRuntime::ofWidget(QObject* o) {
    if (!o) return nullptr;
    for (auto& c : comps)
        if (c->w && c->w.data() == o) return c.get();
    return nullptr;
}

bool FormRuntime::fire(Component& c, const std::string& event) {
    // Events without parameters of their own get only Sender.
    std::vector<V> a{c.value()};
    return fire(c, event, a);
}

// Runs the bound handler with args passed by reference, so var parameters such as Key or CanClose
// come back changed. It returns false when events are off or no handler is bound, and true
// whenever a handler was bound, even if it failed.
bool FormRuntime::fire(Component& c, const std::string& event, std::vector<V>& args) {
    if (loading || dead || failed || finishing) return false;
    auto it = c.events.find(event);
    if (it == c.events.end()) return false;
    // The handler's name is copied, so the call does not depend on the map entry while the handler
    // runs.
    const std::string handler = it->second;
    // A hostDepth above zero means this event was raised by a script's own action, such as an
    // assignment that changed a widget. top marks an event that came straight from the event loop.
    const bool fromHost = hostDepth > 0;
    const bool top = fireDepth == 0 && !fromHost && direct == 0;
    const int savedHost = hostDepth;
    // Resetting hostDepth makes host calls inside this handler count as the handler's own rather
    // than its caller's; it is restored on every way out.
    hostDepth = 0;  // host calls of this handler are its own
    ++fireDepth;
    try {
        in.CallMethodByRef(handler, selfValue(), args);
    } catch (...) {
        --fireDepth;
        hostDepth = savedHost;
        // For Create and Destroy (direct), an error of the outermost handler goes straight to the
        // caller.
        if (direct > 0 && fireDepth == 0 && !fromHost) throw;
        if (fromHost) {
            // Only the first error of a handler raised by a script's assignment is kept, for that
            // script to rethrow. An error of a handler run from the event loop fails the form
            // instead.
            if (!nestedError) nestedError = std::current_exception();
        } else {
            fail(std::current_exception());
        }
        return true;
    }
    --fireDepth;
    hostDepth = savedHost;
    // Only the outermost event-loop event refreshes data and may close the form, so a nested event
    // cannot close it halfway through its caller.
    if (top) afterEvent();
    return true;
}

void FormRuntime::afterEvent() {
    refreshData();
    // When a handler set ModalResult, for example to mrOk, the visible form closes once the event
    // is over, going through OnCloseQuery and OnClose.
    if (!failed && !finishing && modalResult != 0 && dialog && dialog->isVisible()) closeModal();
}

void FormRuntime::refreshData() {
    // Each data source is told its data changed, so grids and other views pick up what a handler
    // did to the dataset.
    for (auto& c : comps)
        if (c->kind == Kind::DataSource)
            if (auto* ds = qobject_cast<jw::DataSource*>(c->obj.data())) ds->notifyChanged();
}

void FormRuntime::stopTimers() {
    for (auto& c : comps)
        if (c->kind == Kind::Timer)
            if (auto* t = qobject_cast<QTimer*>(c->obj.data())) t->stop();
}

void FormRuntime::fail(std::exception_ptr e) {
    // Only the first error is kept; the form then stops its timers and ends with result 0.
    if (!pendingError) pendingError = e;
    failed = true;
    stopTimers();
    finish(0);
}

// Ends the modal loop (or hides the form) once the event that asked for it is over.
void FormRuntime::finish(int result) {
    // finishing turns every further event off at once, even though the dialog closes later.
    finishing = true;
    stopTimers();
    QPointer<QDialog> d = dialog;
    // The close is queued with zero delay, so it happens after the current event returns. The
    // dialog is the context object and d is checked, so nothing runs if the dialog was deleted.
    // done ends exec with result, though ShowModal returns modalResult instead.
    QTimer::singleShot(0, d, [d, result, this] {
        if (!d) return;
        if (modal) d->done(result);
        else d->hide();
    });
}

void FormRuntime::closeModal() {
    // closing guards against re-entry from handlers that run during OnCloseQuery or OnClose.
    if (closing || finishing || failed) return;
    closing = true;
    // OnCloseQuery gets CanClose = True. A handler that sets it to False cancels the close and
    // clears ModalResult, so the form stays open.
    std::vector<V> q{selfValue(), V(true)};
    fire(form(), "onclosequery", q);
    if (failed) { closing = false; return; }
    if (!q[1].toBool()) {
        modalResult = 0;
        closing = false;
        return;
    }
    // OnClose gets Action = caHide (1). caNone (0) keeps the form open with ModalResult cleared,
    // and any other action, caFree included, closes it.
    std::vector<V> a{selfValue(), V(1)};  // caHide
    fire(form(), "onclose", a);
    closing = false;
    if (failed) return;
    if (a[1].toInt() == 0) {  // caNone
        modalResult = 0;
        return;
    }
    finish(modalResult);
}

void FormRuntime::userClose() {
    // The window's close button counts as Cancel and then takes the same path as a ModalResult set
    // by a script.
    modalResult = 2;  // mrCancel
    closeModal();
}

void FormRuntime::escape() {
    // The first Cancel button in layout order that is enabled and visible is clicked. This sets
    // its ModalResult and runs its OnClick just as a mouse click would.
    for (auto& c : comps)
        if (c->kind == Kind::Button && c->isCancel && c->w && c->w->isEnabled() && c->w->isVisible()) {
            static_cast<QAbstractButton*>(c->w.data())->click();
            return;
        }
}

// ---- building -------------------------------------------------------------------------------------------

namespace {

// Case-insensitive scan of kClasses; on false, kind is left unset.
bool KindOf(std::string_view cls, Kind& kind) {
    for (auto& c : kClasses)
        if (SameText(cls, c.name)) {
            kind = c.kind;
            return true;
        }
    return false;
}

}  // namespace

// The events scripts bind, by their lower-case names.
bool KnownEvent(const std::string& ev) {
    // An event named in the layout but missing from this list makes the layout fail to load in
    // bindEvent.
    static const char* known[] = {"onclick", "ondblclick", "onchange", "onenter", "onexit", "onkeydown", "onkeypress",
                                  "onkeyup", "onselect", "ontimer", "oncreate", "onshow", "onclose", "onclosequery",
                                  "ondestroy", "onactivate", "onresize"};
    for (auto* k : known)
        if (ev == k) return true;
    return false;
}

namespace {

// cx editors keep their settings under Properties. and their looks under Style.
std::string PlainName(const std::string& name) {
    // Each prefix is stripped at most once, in this order, and only when something follows it:
    // "Properties.Items" becomes "Items" and "Style.Color" becomes "Color".
    std::string n = name;
    for (const char* prefix : {"Properties.", "Style."})
        if (n.size() > std::strlen(prefix) && SameText(std::string_view(n).substr(0, std::strlen(prefix)), prefix))
            n = n.substr(std::strlen(prefix));
    // The cx editors' change events are bound as OnChange, so "Properties.OnEditValueChanged" runs
    // as onchange.
    if (SameText(n, "OnEditValueChanged") || SameText(n, "OnPropertiesChange")) n = "OnChange";
    return n;
}

V ValueOf(const dfm::Value& v) {
    switch (v.kind) {
    case dfm::ValueKind::Int: return V(v.intValue);
    case dfm::ValueKind::Real:
    case dfm::ValueKind::Single:
    case dfm::ValueKind::Date: return V(v.realValue);
    case dfm::ValueKind::Currency: return V(v.toDouble());
    case dfm::ValueKind::String: return V(v.text);
    case dfm::ValueKind::Bool: return V(v.boolValue);
    case dfm::ValueKind::Nil: return V::Nil();
    case dfm::ValueKind::Ident: {
        bool known = false;
        std::int64_t n = IdentValue(v.text, known);
        return known ? V(n) : V(v.text);
    }
    // A set keeps the ordinals of the members it knows and drops the rest, so [akLeft, akRight]
    // gives [0, 2].
    case dfm::ValueKind::Set: {
        std::vector<V> items;
        for (auto& e : v.set) {
            bool known = false;
            std::int64_t n = IdentValue(e, known);
            if (known) items.emplace_back(n);
        }
        return V::Array(std::move(items));
    }
    // Any other value kind gives a default value, which apply then skips.
    default: return V();
    }
}

// Picture.Data: the graphic's class name (a short string), then its bytes; bitmaps and JPEGs
// carry their length first.
QPixmap PictureOf(const std::string& data) {
    // An empty or too-short string gives a null pixmap; the first byte is the length of the class
    // name that comes before the image bytes.
    QPixmap p;
    if (data.empty()) return p;
    std::size_t n = static_cast<unsigned char>(data[0]);
    if (1 + n > data.size()) return p;
    std::string rest = data.substr(1 + n);
    // The bytes are first read as they stand. If that fails, four bytes are skipped as the length
    // prefix and the rest is read again; if that fails too, the pixmap stays null.
    if (p.loadFromData(reinterpret_cast<const uchar*>(rest.data()), int(rest.size()))) return p;
    if (rest.size() > 4) p.loadFromData(reinterpret_cast<const uchar*>(rest.data() + 4), int(rest.size() - 4));
    return p;
}

// Declared ahead because make needs it before its definition below.
void BindStrings(Component& c);

// A property that names another component (ActivePage, DataSource, ActiveControl). It is kept
// until every component exists, since the target may come later in the layout.
struct Deferred {
    Component* c;
    std::string prop;
    std::string target;
};

// Builds a runtime's components from the layout tree. buildForm is the entry point, make recurses
// through the children and apply sets properties. The deferred references, the tab order and the
// event signals follow, in that order.
class Builder {
public:
    Builder(FormRuntime& rt) : rt_(rt) {}
    void buildForm(const dfm::Object& root);

private:
    Component* make(const dfm::Object& o, Component* parent);
    void apply(Component& c, const dfm::Object& o);
    void bindEvent(Component& c, const std::string& event, const dfm::Value& v);
    void gridColumns(Component& c, const dfm::Object& o);
    void tabChain();
    // "Form layout x, component y (TClass), property z: " for errors of a layout's value.
    std::string where(const Component& c, const std::string& property) const;

    FormRuntime& rt_;
    std::string layout_;
    std::vector<Deferred> deferred_;
};

// Creates one component and its widget under parent, applies its properties and then builds its
// children, so a parent is sized before its children record its size.
Component* Builder::make(const dfm::Object& o, Component* parent) {
    Kind kind;
    if (!KindOf(o.className, kind))
        throw LayoutError("Class " + o.className + " not found (component " + o.name + " of the form layout)");
    auto comp = std::make_shared<Component>(&rt_, o.name, o.className, kind);
    Component* c = comp.get();
    // comps takes the component before anything can throw, so a failed load still frees it along
    // with the runtime.
    rt_.comps.push_back(comp);
    if (!o.name.empty()) {
        // Names must be unique without regard to case; unnamed components stay out of byName.
        if (rt_.byName.count(LowerCase(o.name))) throw LayoutError("A component named " + o.name + " already exists");
        rt_.byName[LowerCase(o.name)] = c;
    }
    c->parent = parent;
    parent->kids.push_back(c);
    QWidget* pw = parent->widget();
    if (parent->kind == Kind::PageControl && kind != Kind::TabSheet)
        throw LayoutError("Only tab sheets can be placed on " + parent->name + " (" + o.name + ")");
    // Only timers and data sources, which have no widget, may sit on a parent that has none.
    if (!pw && kind != Kind::Timer && kind != Kind::DataSource)
        throw LayoutError(o.name + " (" + o.className + ") cannot be placed on " + parent->name);
    switch (kind) {
    case Kind::Panel: {
        auto* f = new PanelWidget(pw);
        f->setFrameStyle(QFrame::Panel | QFrame::Raised);
        c->w = f;
        break;
    }
    case Kind::GroupBox: c->w = new QGroupBox(pw); break;
    case Kind::Bevel: {
        auto* f = new QFrame(pw);
        f->setFrameStyle(QFrame::Box | QFrame::Sunken);
        if (auto* s = o.value("Shape")) {
            std::string sh = s->text;
            if (SameText(sh, "bsTopLine") || SameText(sh, "bsBottomLine")) f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
            else if (SameText(sh, "bsLeftLine") || SameText(sh, "bsRightLine")) f->setFrameStyle(QFrame::VLine | QFrame::Sunken);
            else if (SameText(sh, "bsSpacer")) f->setFrameStyle(QFrame::NoFrame);
        }
        // A bevel is drawn only; mouse events pass through it to what lies beneath.
        f->setAttribute(Qt::WA_TransparentForMouseEvents);
        c->w = f;
        break;
    }
    case Kind::PageControl: c->w = new QTabWidget(pw); break;
    case Kind::TabSheet: {
        auto* tabs = qobject_cast<QTabWidget*>(pw);
        if (!tabs) throw LayoutError("The tab sheet " + o.name + " must be placed on a page control");
        // The page gets no parent here; addTab makes the tab widget its parent. Its tab text
        // starts as the component's name.
        auto* page = new QWidget;
        tabs->addTab(page, Q(o.name));
        c->w = page;
        break;
    }
    case Kind::Label: {
        auto* l = new QLabel(pw);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        c->w = l;
        break;
    }
    case Kind::Edit: c->w = new QLineEdit(pw); break;
    case Kind::Spin: c->w = new SpinEdit(pw); break;
    case Kind::Memo: c->w = new QPlainTextEdit(pw); break;
    case Kind::ComboBox: {
        auto* cb = new QComboBox(pw);
        cb->setEditable(true);
        c->w = cb;
        break;
    }
    case Kind::ListBox: c->w = new QListWidget(pw); break;
    case Kind::CheckBox: c->w = new QCheckBox(pw); break;
    case Kind::RadioButton: {
        auto* r = new QRadioButton(pw);
        // Plain radio buttons exclude each other among the buttons that share their parent widget.
        r->setAutoExclusive(true);
        c->w = r;
        break;
    }
    case Kind::RadioGroup: {
        auto* g = new QGroupBox(pw);
        // The group box owns the button group. The buttons themselves are made later from the
        // Items strings, by the push that BindStrings sets up.
        c->radios = new QButtonGroup(g);
        c->w = g;
        break;
    }
    case Kind::DatePicker: {
        auto* d = new DateEdit(pw);
        // TDateTimePicker starts at the current time; the other date editors start unset.
        if (SameText(o.className, "TDateTimePicker")) d->setValue(Value(jw::Now()));
        c->w = d;
        break;
    }
    case Kind::TimePicker: c->w = new TimeEdit(pw); break;
    case Kind::Button: {
        auto* b = new QPushButton(pw);
        // With autoDefault off, focusing a button does not make it the one that Enter presses.
        b->setAutoDefault(false);
        if (SameText(o.className, "TSpeedButton")) b->setFocusPolicy(Qt::NoFocus);
        c->w = b;
        break;
    }
    case Kind::ProgressBar: {
        auto* p = new QProgressBar(pw);
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        c->w = p;
        break;
    }
    case Kind::Timer: {
        // A timer belongs to the dialog and starts with a 1000 ms interval. jwEnabled stands for
        // Enabled, and the timer starts only once ScriptForm's constructor has loaded the whole
        // layout.
        auto* t = new QTimer(rt_.dialog.data());
        t->setInterval(1000);
        t->setProperty("jwEnabled", true);
        c->obj = t;
        break;
    }
    case Kind::Image: {
        auto* l = new QLabel(pw);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        c->w = l;
        break;
    }
    // The data source belongs to the dialog and starts with no dataset.
    case Kind::DataSource: c->obj = new jw::DataSource(nullptr, rt_.dialog.data()); break;
    case Kind::Grid: {
        auto* g = new DatasetGrid(pw);
        g->setFooterVisible(false);
        c->w = g;
        break;
    }
    case Kind::Form: break;
    }
    // Strings are bound before the properties are applied, so Items and Lines from the layout can
    // be pushed into the widget.
    BindStrings(*c);
    if (c->w) {
        c->w->setObjectName(Q(o.name));
        c->w->installEventFilter(rt_.filter.get());
    }
    apply(*c, o);
    if (kind == Kind::Grid) {
        // A grid's children are views, levels and columns, which gridColumns reads; they never
        // become components.
        gridColumns(*c, o);
    } else {
        for (auto& child : o.children) make(child, c);
    }
    return c;
}

// Error text prefix, for example "Form layout …, component Edit1 (TEdit), property Text: ".
std::string Builder::where(const Component& c, const std::string& property) const {
    return "Form layout " + layout_ + ", component " + c.name + " (" + c.cls + "), property " + property + ": ";
}

// Binds one event of the layout to a method of the form class. A nil value leaves the event
// unbound, but an unsupported event name fails the load even then.
void Builder::bindEvent(Component& c, const std::string& event, const dfm::Value& v) {
    std::string ev = LowerCase(event);
    if (!KnownEvent(ev)) throw LayoutError("The event " + event + " of " + c.name + " (" + c.cls + ") is not supported");
    if (v.kind == dfm::ValueKind::Nil) return;
    std::string method = v.text;
    // Only the part after the last dot is kept and then qualified with the form's class. With form
    // class TForm1, "Button1Click" and "TForm1.Button1Click" both give "TForm1.Button1Click",
    // which must be declared.
    if (auto dot = method.rfind('.'); dot != std::string::npos) method = method.substr(dot + 1);
    std::string qualified = rt_.formClass + "." + method;
    if (!rt_.in.HasRoutine(qualified))
        throw LayoutError("The method " + method + " of " + c.name + "." + event + " is not declared by " + rt_.formClass);
    c.events[ev] = qualified;
}

// Applies one component's layout properties in layout order, with a few exceptions. Position and
// size are gathered and applied last, ItemIndex comes after all the others, and buildForm sets
// component references later still.
void Builder::apply(Component& c, const dfm::Object& o) {
    int left = 0, top = 0, width = -1, height = -1;
    bool hasClientW = false, hasClientH = false;
    const dfm::Value* itemIndex = nullptr;
    for (const dfm::Property& p : o.props) {
        std::string name = PlainName(p.name);
        const dfm::Value& v = p.value;
        try {
            // A name that starts with "On" followed by an upper-case letter is an event; PlainName
            // has already reduced "Properties.OnChange" to this form.
            if (name.size() > 2 && SameText(std::string_view(name).substr(0, 2), "On") && std::isupper(static_cast<unsigned char>(name[2]))) {
                bindEvent(c, name, v);
                continue;
            }
            if (SameText(name, "Left")) { left = int(ValueOf(v).toInt()); continue; }
            if (SameText(name, "Top")) { top = int(ValueOf(v).toInt()); continue; }
            // A form's Width and Height are its outer size, reduced by 16 and 39 to give the
            // client size, so Width 400 gives 384. Once ClientWidth or ClientHeight has been seen,
            // a later Width or Height is ignored for the form.
            if (SameText(name, "Width") && !(c.kind == Kind::Form && hasClientW)) { width = int(ValueOf(v).toInt()) - (c.kind == Kind::Form ? 16 : 0); continue; }
            if (SameText(name, "Height") && !(c.kind == Kind::Form && hasClientH)) { height = int(ValueOf(v).toInt()) - (c.kind == Kind::Form ? 39 : 0); continue; }
            if (SameText(name, "ClientWidth")) { width = int(ValueOf(v).toInt()); hasClientW = true; continue; }
            if (SameText(name, "ClientHeight")) { height = int(ValueOf(v).toInt()); hasClientH = true; continue; }
            if (name.size() > 5 && SameText(std::string_view(name).substr(0, 5), "Font.")) {
                c.applyFont(name.substr(5), ValueOf(v));
                continue;
            }
            // The layout's string list replaces the bound list and is pushed into the widget; a
            // component without bound strings ignores it.
            if (SameText(name, "Items.Strings") || SameText(name, "Lines.Strings") || SameText(name, "Items")) {
                if (v.kind != dfm::ValueKind::String && v.kind != dfm::ValueKind::List && v.kind != dfm::ValueKind::Collection)
                    throw HostError("EReadError", "Could not convert a value of the layout into type (TStrings)");
                if (c.strings) {
                    c.strings->lines() = v.toStrings();
                    c.strings->push(c.strings->lines());
                }
                continue;
            }
            if (SameText(name, "Picture.Data")) {
                // Only label widgets, which images use, show a picture; other widgets ignore it.
                if (auto* l = qobject_cast<QLabel*>(c.widget())) l->setPixmap(PictureOf(v.text));
                continue;
            }
            if (v.kind == dfm::ValueKind::Ident && (SameText(name, "ActivePage") || SameText(name, "DataSource") ||
                                                    SameText(name, "DataController.DataSource") || SameText(name, "ActiveControl"))) {
                // A cx grid's DataController.DataSource is stored as DataSource, the name that set
                // uses for grids.
                deferred_.push_back({&c, SameText(name, "DataController.DataSource") ? std::string("DataSource") : name, v.text});
                continue;
            }
            if (SameText(name, "Name")) continue;
            // Kept aside because a layout may write ItemIndex before Items; setting it last makes
            // the index point into the final list.
            if (SameText(name, "ItemIndex")) {  // after the items, wherever the layout writes it
                itemIndex = &v;
                continue;
            }
            V sv = ValueOf(v);
            if (sv.isUnassigned()) continue;
            if (c.kind == Kind::Timer && SameText(name, "Enabled")) {
                // A timer's Enabled only marks it to start after loading, so no timer ticks while
                // the form is being built.
                c.obj->setProperty("jwEnabled", sv.toBool());
                continue;
            }
            // designer-only and unknown properties do nothing
            c.set(name, sv);
        } catch (const HostError& e) {
            // A HostError is thrown again with its class kept and the layout, component and
            // property put before its message.
            throw HostError(e.className(), where(c, p.name) + e.what());
        }
    }
    if (itemIndex) {
        try {
            c.set("ItemIndex", ValueOf(*itemIndex));
        } catch (const HostError& e) {
            throw HostError(e.className(), where(c, "ItemIndex") + e.what());
        }
    }
    if (QWidget* w = c.widget()) {
        if (c.kind == Kind::Form) {
            // The form is resized only when both sizes are known. Its position is kept in jwLeft
            // and jwTop, which Place uses for poDesigned.
            if (width >= 0 && height >= 0) w->resize(width, height);
            w->move(left, top);
            w->setProperty("jwLeft", left);
            w->setProperty("jwTop", top);
        } else if (c.kind != Kind::TabSheet) {
            // A missing width or height is taken from the widget's size hint; tab sheets are sized
            // by their tab widget and are skipped.
            QSize hint = w->sizeHint();
            QRect g(left, top, width >= 0 ? width : hint.width(), height >= 0 ? height : hint.height());
            w->setGeometry(g);
            // Realign measures alignment and anchors from design and parentDesign. The parent was
            // sized by its own apply before this child was made.
            c.design = g;
            if (c.parent && c.parent->widget()) {
                QWidget* pw = c.parent->widget();
                c.parentDesign = pw->size();
            }
        }
    }
}

// Collects a grid's columns from a Columns collection or from cx table views. Invisible columns
// are left out, and a width of 0, or no width, becomes 64.
void Builder::gridColumns(Component& c, const dfm::Object& o) {
    std::vector<GridColumn> cols;
    auto addColumn = [&](const std::string& field, const std::string& caption, std::int64_t width, bool visible) {
        if (!visible) return;
        GridColumn g;
        g.name = Q(field);
        g.field = Q(field);
        g.caption = Q(caption);
        g.width = width > 0 ? int(width) : 64;
        cols.push_back(std::move(g));
    };
    if (auto* columns = o.value("Columns"); columns && columns->kind == dfm::ValueKind::Collection) {
        for (auto& item : columns->items) {
            const dfm::Value* f = item.value("FieldName");
            const dfm::Value* t = item.value("Title.Caption");
            const dfm::Value* w = item.value("Width");
            const dfm::Value* vis = item.value("Visible");
            addColumn(f ? f->text : "", t ? t->text : "", w ? w->toInt() : 0, !vis || vis->boolValue);
        }
    }
    // cxGrid: its table view names the data source; the view's columns name the fields
    for (auto& child : o.children) {
        // Levels carry nothing used here; any child class other than a level or a table view fails
        // the load.
        if (SameText(child.className, "TcxGridLevel")) continue;
        if (!SameText(child.className, "TcxGridDBTableView") && !SameText(child.className, "TcxGridTableView"))
            throw LayoutError("Class " + child.className + " not found (component " + child.name + " of the form layout)");
        if (const dfm::Value* ds = child.value("DataController.DataSource"); ds && ds->kind == dfm::ValueKind::Ident)
            deferred_.push_back({&c, "DataSource", ds->text});
        for (auto& col : child.children) {
            if (!SameText(col.className, "TcxGridDBColumn") && !SameText(col.className, "TcxGridColumn"))
                throw LayoutError("Class " + col.className + " not found (component " + col.name + " of the form layout)");
            const dfm::Value* f = col.value("DataBinding.FieldName");
            const dfm::Value* cap = col.value("Caption");
            const dfm::Value* w = col.value("Width");
            const dfm::Value* vis = col.value("Visible");
            addColumn(f ? f->text : "", cap ? cap->text : "", w ? w->toInt() : 0, !vis || vis->boolValue);
        }
        // the view answers to its own name as the grid does (its events, its data source)
        if (!child.name.empty() && !rt_.byName.count(LowerCase(child.name))) rt_.byName[LowerCase(child.name)] = &c;
        // Only a view's OnDblClick is read, and it is bound to the grid; the view's other events
        // are not.
        for (auto& p : child.props) {
            std::string name = PlainName(p.name);
            if (SameText(name, "OnDblClick")) bindEvent(c, name, p.value);
        }
    }
    auto* grid = static_cast<DatasetGrid*>(c.widget());
    // A grid with no columns in the layout takes its columns from its dataset's fields later,
    // through the fill set up in buildForm.
    c.autoColumns = cols.empty();
    if (!cols.empty()) grid->setColumns(std::move(cols));
}

void Builder::tabChain() {
    std::vector<QWidget*> chain;
    // Walks the component tree depth first, appending each focusable widget before its own
    // children, so a group's controls follow the group.
    std::function<void(Component&)> walk = [&](Component& c) {
        std::vector<Component*> kids = c.kids;
        std::stable_sort(kids.begin(), kids.end(), [](Component* a, Component* b) {
            // Components without a TabOrder (-1) sort after all ordered siblings and keep their
            // layout order, since the sort is stable. Tab orders 2, -1, 0 therefore give the order
            // 0, 2, -1.
            int x = a->tabOrder < 0 ? 1 << 20 : a->tabOrder, y = b->tabOrder < 0 ? 1 << 20 : b->tabOrder;
            return x < y;
        });
        for (Component* k : kids) {
            QWidget* w = k->widget();
            if (!w) continue;
            if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
            // A radio group's own buttons join the chain right after the group box.
            if (k->kind == Kind::RadioGroup && k->radios)
                for (auto* b : k->radios->buttons()) chain.push_back(b);
            walk(*k);
        }
    };
    walk(rt_.form());
    // Links each widget to the next one; with one widget or none, the default order stays.
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Builds the whole form in order. It checks the form class, makes the dialog and the form
// component as comps[0], and makes the child components. It then resolves deferred references,
// sets the tab order and finally connects the signals that run events.
void Builder::buildForm(const dfm::Object& root) {
    rt_.formClass = root.className;
    // The layout's name for error messages; without env.layoutName it is made from the root's
    // name, class and unit, for example "Form1: TForm1 of unit …".
    layout_ = rt_.env.layoutName.empty() ? root.name + ": " + root.className + " of unit " + rt_.in.UnitName()
                                         : rt_.env.layoutName + " (" + root.name + ": " + root.className + ")";
    if (!rt_.in.HasClass(root.className))
        throw LayoutError("The form class " + root.className + " of the layout is not declared in unit " + rt_.in.UnitName());
    // The filter must exist before any widget, since make installs it on each one.
    rt_.filter = std::make_unique<EventFilter>(&rt_);
    auto* dlg = new FormDialog(&rt_, rt_.env.parent);
    dlg->setObjectName(Q(root.name));
    dlg->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    rt_.dialog = dlg;
    auto form = std::make_shared<Component>(&rt_, root.name, root.className, Kind::Form);
    form->w = dlg;
    rt_.comps.push_back(form);
    dlg->installEventFilter(rt_.filter.get());
    apply(*form, root);
    for (auto& child : root.children) make(child, form.get());
    for (auto& d : deferred_) {
        Component* t = rt_.find(d.target);
        // A reference to a name that no component has fails the load, for example ActivePage =
        // TabSheet9 when there is no such sheet.
        if (!t) throw LayoutError("The component " + d.target + " named by " + d.c->name + "." + d.prop + " does not exist");
        if (SameText(d.prop, "ActiveControl")) {
            // ActiveControl is only stored by name; Place gives that control focus when the form
            // is shown.
            rt_.dialog->setProperty("jwActiveControl", Q(t->name));
            continue;
        }
        // Other references are set as properties, with the target component as the value, once
        // every component exists.
        d.c->set(d.prop, t->value());
    }
    tabChain();
    // signals that run events
    for (auto& sp : rt_.comps) {
        Component* c = sp.get();
        FormRuntime* rt = &rt_;
        switch (c->kind) {
        case Kind::Button:
            QObject::connect(static_cast<QAbstractButton*>(c->widget()), &QAbstractButton::clicked, c->widget(), [rt, c] {
                // A button's ModalResult is copied to the form only in a modal run.
                if (c->modalResult != 0 && rt->modal) rt->modalResult = c->modalResult;
                // When no OnClick is bound, afterEvent still runs for a top-level click, so a
                // button with a ModalResult closes the form on its own.
                if (!rt->fire(*c, "onclick") && rt->fireDepth == 0 && rt->hostDepth == 0) rt->afterEvent();
            });
            break;
        case Kind::CheckBox:
        case Kind::RadioButton:
            // The initial check state is recorded before any toggle, so checkedState starts true
            // for boxes that the layout checked.
            c->checkedState = static_cast<QAbstractButton*>(c->widget())->isChecked();
            QObject::connect(static_cast<QAbstractButton*>(c->widget()), &QAbstractButton::toggled, c->widget(), [rt, c](bool on) {
                c->checkedState = on;
                // Unchecking a radio button runs nothing, so switching between two buttons runs
                // the events only of the one turned on.
                if (c->kind == Kind::RadioButton && !on) return;
                rt->fire(*c, "onclick");
                rt->fire(*c, "onchange");
            });
            break;
        case Kind::RadioGroup:
            // The group's toggled signal also fires for the button turned off; only the one turned
            // on runs OnClick and OnChange.
            QObject::connect(c->radios, &QButtonGroup::idToggled, c->widget(), [rt, c](int, bool on) {
                if (!on) return;
                rt->fire(*c, "onclick");
                rt->fire(*c, "onchange");
            });
            break;
        case Kind::Edit:
            QObject::connect(static_cast<QLineEdit*>(c->widget()), &QLineEdit::textChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::Spin:
            QObject::connect(static_cast<QSpinBox*>(c->widget()), &QSpinBox::valueChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::Memo:
            QObject::connect(static_cast<QPlainTextEdit*>(c->widget()), &QPlainTextEdit::textChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::ComboBox: {
            auto* cb = static_cast<QComboBox*>(c->widget());
            // A choice from the list runs OnSelect and then OnClick; any change of the text, typed
            // or chosen, runs OnChange.
            QObject::connect(cb, &QComboBox::activated, cb, [rt, c] {
                rt->fire(*c, "onselect");
                rt->fire(*c, "onclick");
            });
            QObject::connect(cb, &QComboBox::currentTextChanged, cb, [rt, c] { rt->fire(*c, "onchange"); });
            break;
        }
        case Kind::ListBox:
            QObject::connect(static_cast<QListWidget*>(c->widget()), &QListWidget::itemClicked, c->widget(), [rt, c] { rt->fire(*c, "onclick"); });
            break;
        case Kind::DatePicker:
            QObject::connect(static_cast<DateEdit*>(c->widget()), &DateEdit::valueChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::TimePicker:
            QObject::connect(static_cast<TimeEdit*>(c->widget()), &QTimeEdit::timeChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::PageControl:
            QObject::connect(static_cast<QTabWidget*>(c->widget()), &QTabWidget::currentChanged, c->widget(), [rt, c] { rt->fire(*c, "onchange"); });
            break;
        case Kind::Timer: {
            auto* t = qobject_cast<QTimer*>(c->obj.data());
            QObject::connect(t, &QTimer::timeout, t, [rt, c] { rt->fire(*c, "ontimer"); });
            break;
        }
        case Kind::Grid: {
            auto* g = static_cast<DatasetGrid*>(c->widget());
            // The grid's view and its viewport also get the filter, so their keys and double
            // clicks reach it.
            g->view()->viewport()->installEventFilter(rt_.filter.get());
            g->view()->installEventFilter(rt_.filter.get());
            QObject::connect(g, &DatasetGrid::cellDoubleClicked, g, [rt, c] { rt->fire(*c, "ondblclick"); });
            // a grid without columns of its own shows every field of its dataset
            auto* gp = g;
            // Fills an automatic grid with one column per field of the dataset, each 100 wide. It
            // does nothing for a grid with layout columns or without a dataset, and replaces the
            // columns only when their count differs.
            auto fill = [c, gp] {
                if (!c->autoColumns || !gp->dataSource() || !gp->dataSource()->dataSet()) return;
                ClientDataSet* ds = gp->dataSource()->dataSet();
                std::vector<GridColumn> cols;
                for (auto& f : ds->FieldDefs()) {
                    GridColumn col;
                    col.name = col.field = Q(f.name);
                    col.width = 100;
                    cols.push_back(std::move(col));
                }
                if (cols.size() != gp->model()->columns().size()) gp->setColumns(std::move(cols));
            };
            // The data source is checked only now, after the deferred references have set it. Each
            // change of its data refills the columns, and one fill runs right away.
            if (auto* src = g->dataSource()) {
                QObject::connect(src, &jw::DataSource::dataChanged, g, fill);
                fill();
            }
            break;
        }
        default: break;
        }
    }
}

}  // namespace

// ---- the form ---------------------------------------------------------------------------------------

namespace {
// Makes the Lines or Items object of memos, combo boxes, list boxes and radio groups: pull reads
// the widget and push rewrites it. Other kinds keep no strings. The widget is held by a QPointer,
// so once it is deleted pull yields nothing and push does nothing.
void BindStrings(Component& c) {
    auto s = std::make_shared<WidgetStrings>();
    QPointer<QWidget> w = c.w;
    Component* comp = &c;
    switch (c.kind) {
    case Kind::Memo:
        s->pull = [w] {
            std::vector<std::string> lines;
            if (auto* m = qobject_cast<QPlainTextEdit*>(w.data())) {
                QString t = m->toPlainText();
                // An empty memo has no lines rather than one empty line; otherwise each '\n'
                // starts a new line.
                if (!t.isEmpty())
                    for (auto& l : t.split('\n')) lines.push_back(l.toStdString());
            }
            return lines;
        };
        s->push = [w](const std::vector<std::string>& lines) {
            if (auto* m = qobject_cast<QPlainTextEdit*>(w.data())) {
                QStringList l;
                for (auto& x : lines) l << Q(x);
                m->setPlainText(l.join('\n'));
            }
        };
        break;
    case Kind::ComboBox:
        s->pull = [w] {
            std::vector<std::string> lines;
            if (auto* cb = qobject_cast<QComboBox*>(w.data()))
                for (int i = 0; i < cb->count(); ++i) lines.push_back(cb->itemText(i).toStdString());
            return lines;
        };
        s->push = [w](const std::vector<std::string>& lines) {
            if (auto* cb = qobject_cast<QComboBox*>(w.data())) {
                QString text = cb->currentText();
                int index = cb->currentIndex();
                // Signals are blocked while the list is rebuilt, so a script's change of Items
                // runs no OnChange.
                QSignalBlocker block(cb);
                cb->clear();
                for (auto& x : lines) cb->addItem(Q(x));
                // The selection survives only if the same index still holds the same text. Items
                // a, b, c with b chosen, replaced by x, b, keep b chosen. Replaced by b, a, they
                // leave nothing chosen and, when the box is editable, an empty edit text.
                if (index >= 0 && index < cb->count() && cb->itemText(index) == text) cb->setCurrentIndex(index);
                else cb->setCurrentIndex(-1);
                if (cb->isEditable()) cb->setEditText(index >= 0 && index < cb->count() && cb->itemText(index) == text ? text : QString());
            }
        };
        break;
    case Kind::ListBox:
        s->pull = [w] {
            std::vector<std::string> lines;
            if (auto* l = qobject_cast<QListWidget*>(w.data()))
                for (int i = 0; i < l->count(); ++i) lines.push_back(l->item(i)->text().toStdString());
            return lines;
        };
        s->push = [w](const std::vector<std::string>& lines) {
            if (auto* l = qobject_cast<QListWidget*>(w.data())) {
                int row = l->currentRow();
                QSignalBlocker block(l);
                l->clear();
                for (auto& x : lines) l->addItem(Q(x));
                // The current row is kept when it still exists; a row past the new end leaves no
                // row current.
                if (row < l->count()) l->setCurrentRow(row);
            }
        };
        break;
    case Kind::RadioGroup:
        s->pull = [w, comp] {
            std::vector<std::string> lines;
            if (w && comp->radios)
                for (auto* b : comp->radios->buttons()) lines.push_back(b->text().toStdString());
            return lines;
        };
        s->push = [w, comp](const std::vector<std::string>& lines) {
            auto* g = qobject_cast<QGroupBox*>(w.data());
            if (!g || !comp->radios) return;
            // checkedId is read before the buttons are deleted, so the same position is checked
            // again in the new list.
            int checked = comp->radios->checkedId();
            for (auto* b : comp->radios->buttons()) {
                comp->radios->removeButton(b);
                delete b;
            }
            delete g->layout();
            auto* grid = new QGridLayout(g);
            int cols = std::max(1, comp->columns);
            // Buttons fill the columns top to bottom, and each button's id is its index. rows is
            // the item count divided by the columns, rounded up, so 5 items in 2 columns give 3
            // rows: items 0–2 in the first column and 3–4 in the second.
            int rows = (int(lines.size()) + cols - 1) / cols;
            for (int i = 0; i < int(lines.size()); ++i) {
                auto* b = new QRadioButton(Q(lines[std::size_t(i)]), g);
                comp->radios->addButton(b, i);
                grid->addWidget(b, rows ? i % rows : 0, rows ? i / rows : 0);
            }
            if (QAbstractButton* b = comp->radios->button(checked)) {
                // The old choice is restored with the group's signals blocked, so rebuilding Items
                // runs no OnClick or OnChange of the group.
                QSignalBlocker block(comp->radios);
                b->setChecked(true);
            }
        };
        break;
    default: return;
    }
    c.strings = s;
}
}  // namespace

// Builds the form and ends loading. Only then are the timers whose Enabled was set started, so
// events may fire from here on.
ScriptForm::ScriptForm(Interpreter& in, const dfm::Object& layout, ScriptFormEnv env)
    : rt_(std::make_shared<FormRuntime>(in, std::move(env))) {
    Builder b(*rt_);
    b.buildForm(layout);
    rt_->loading = false;
    for (auto& c : rt_->comps)
        if (c->kind == Kind::Timer)
            if (auto* t = qobject_cast<QTimer*>(c->obj.data()); t && t->property("jwEnabled").toBool()) t->start();
}

ScriptForm::~ScriptForm() = default;

void ScriptForm::Create() {
    // direct makes an error of OnCreate leave this call as an exception; it is counted down on
    // either path.
    ++rt_->direct;
    try {
        rt_->fire(rt_->form(), "oncreate");
    } catch (...) {
        --rt_->direct;
        throw;
    }
    --rt_->direct;
    // Data sources are refreshed once after OnCreate, which may have opened or filled datasets.
    rt_->refreshData();
    // An error kept from a handler that a script's assignment raised during OnCreate is thrown
    // here and cleared.
    if (rt_->nestedError) std::rethrow_exception(std::exchange(rt_->nestedError, nullptr));
}

namespace {
void Place(FormRuntime& rt) {
    QDialog* d = rt.dialog;
    AttachToOwner(d);
    // Without a Position property the form takes poDefaultPosOnly (2) and stays where it is.
    int pos = d->property("jwPosition").isValid() ? d->property("jwPosition").toInt() : 2;
    if (d->property("jwFixed").toBool()) d->setFixedSize(d->size());
    // poDesigned (0) uses the layout's Left and Top. The owner-centred positions (6, 7) centre on
    // the parent's window if there is one; otherwise they fall through to the screen, like
    // poScreenCenter and poDesktopCenter (4, 5). Positions 1 to 3 leave the form where it is.
    if (pos == 0) d->move(d->property("jwLeft").toInt(), d->property("jwTop").toInt());
    else if ((pos == 6 || pos == 7) && d->parentWidget()) CenterIn(d, d->parentWidget()->window()->frameGeometry());
    else if (pos >= 4) CenterOnScreen(d);
    // WindowState wsMaximized (2) maximizes the form.
    if (d->property("jwWindowState").toInt() == 2) d->setWindowState(Qt::WindowMaximized);
    QString active = d->property("jwActiveControl").toString();
    // The ActiveControl named in the layout gets focus, if it exists and has a widget.
    if (!active.isEmpty())
        if (Component* c = rt.find(active.toStdString()); c && c->widget()) c->widget()->setFocus();
}
}  // namespace

int ScriptForm::ShowModal() {
    FormRuntime& rt = *rt_;
    // A modal run starts with no result and finishing off, so a form shown again after an earlier
    // close runs its events again; failed is not reset.
    rt.modalResult = 0;
    rt.modal = true;
    rt.finishing = false;
    Place(rt);
    // exec blocks until finish calls done; events, timers and closes all run inside it.
    rt.dialog->exec();
    rt.modal = false;
    // Timers are stopped whatever ended the loop, and an error of a handler run from the loop is
    // rethrown here and cleared.
    rt.stopTimers();
    if (rt.pendingError) std::rethrow_exception(std::exchange(rt.pendingError, nullptr));
    // The result is the runtime's ModalResult, not exec's return value; a failed form throws its
    // error instead of returning.
    return rt.modalResult;
}

void ScriptForm::Show() {
    // For a non-modal show, finish hides the form rather than ending a loop.
    rt_->modal = false;
    Place(*rt_);
    rt_->dialog->show();
    // An error from OnShow or OnActivate, which run inside show(), is thrown here and cleared.
    if (rt_->pendingError) std::rethrow_exception(std::exchange(rt_->pendingError, nullptr));
}

void ScriptForm::Destroy() {
    // A failed form runs no OnDestroy; an error of OnDestroy leaves this call as an exception.
    if (rt_->failed) return;
    ++rt_->direct;
    try {
        rt_->fire(rt_->form(), "ondestroy");
    } catch (...) {
        --rt_->direct;
        throw;
    }
    --rt_->direct;
}

QDialog* ScriptForm::dialog() const { return rt_->dialog.data(); }
V ScriptForm::self() const { return rt_->selfValue(); }
int ScriptForm::modalResult() const { return rt_->modalResult; }

// Runs a form the usual way: Create (OnCreate), then ShowModal, then Destroy (OnDestroy),
// returning the modal result. An exception from Create or ShowModal skips the later steps, and the
// form is destroyed on leaving in either case.
int RunScriptFormModal(Interpreter& in, const dfm::Object& layout, ScriptFormEnv env) {
    ScriptForm form(in, layout, std::move(env));
    form.Create();
    int mr = form.ShowModal();
    form.Destroy();
    return mr;
}

}  // namespace jw::scriptforms
