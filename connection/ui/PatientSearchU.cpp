/*
 * Runs a frameless, always-on-top patient search dialog with rounded corners. Each edit of the
 * search text builds a SELECT with PatientSearchSQL, limits it to the spin box's count and loads
 * the rows into the grid's dataset. Up and Down in the text move the grid row; Enter accepts, Esc
 * rejects. A timer counts idle ticks in FCloseSec. Mouse moves, keys and data changes reset it,
 * and after kIdleTicks the dialog rejects. SearchOPDPatient runs the dialog modally and returns a
 * code only when its length matches HNDigit.
 */
#include "connection/ui/PatientSearchU.h"

#include "platform/ui/placement.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "connection/PatientSearchSQL.h"
#include "connection/ThaiDate.h"
#include "platform/core/strings.h"
#include "platform/ui/dataset_grid.h"
#include "platform/ui/guard.h"
#include "ui_PatientSearchForm.h"

// The close timer's interval in ms, read once when each window is built. With 1000 and kIdleTicks
// at 60, a window left idle for about 60 s rejects itself.
int PatientSearchCloseTick = 1000;

void ResetPatientSearchU() { PatientSearchCloseTick = 1000; }

namespace {

constexpr int kIdleTicks = 60;

// The platform's sky blue.
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

}  // namespace

std::string PatientAgeText(jw::DateTime birth, jw::DateTime today) {
    const YearsMonthsDaysSpan age = YearsMonthsDays(birth, today);
    // The age appears in Thai as years, months and days, for example "34 ปี 2 เดือน 5 วัน".
    return std::to_string(age.years) + " ปี " + std::to_string(age.months) + " เดือน " + std::to_string(age.days) +
           " วัน";
}

TPatientSearchForm::TPatientSearchForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      SimpleSearchDS(&SimpleSearchQuery), ui(new Ui::TPatientSearchForm) {
    ui->setupUi(this);
    setObjectName("PatientSearchForm");
    // The size is fixed, so the mask built by SetRoundRegion matches the window from the start.
    setFixedSize(493, 332);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);

    jw::DatasetGrid* grid = ui->DBGrid;
    grid->setFooterVisible(false);
    grid->setColumns({{"code", "CID", "code", 90},
                      {"ptname", QString::fromUtf8("ชื่อผู้ป่วย"), "ptname", 160},
                      {"hn", "HN", "hn", 70},
                      {"fathername", QString::fromUtf8("บิดา"), "fathername", 70},
                      {"mathername", QString::fromUtf8("มารดา"), "mathername", 70}});
    grid->view()->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);   // auto column width
    grid->setDataSource(&SimpleSearchDS);
    // The grid's row is the dataset's current row, whichever way it moved.
    connect(grid->view()->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                jw::RunGuarded([&] {
                    // Grid rows count from 0 and RecNo counts from 1, so grid row 2 means RecNo 3.
                    // The record moves only when it is in range and actually differs.
                    if (!current.isValid() || !SimpleSearchQuery.Active()) return;
                    if (current.row() < SimpleSearchQuery.RecordCount() &&
                        SimpleSearchQuery.RecNo() != current.row() + 1)
                        SimpleSearchQuery.SetRecNo(current.row() + 1);
                    SimpleSearchDSDataChange();
                });
            });
    connect(&SimpleSearchDS, &jw::DataSource::dataChanged, this, jw::Guarded([this] { SimpleSearchDSDataChange(); }));

    connect(ui->SimpleSearChEdit, &QLineEdit::textChanged, this, jw::Guarded([this] { SimpleSearChEditChange(); }));
    ui->SimpleSearChEdit->installEventFilter(this);
    connect(ui->Office97Button1, &QPushButton::clicked, this, jw::Guarded([this] { Office97Button1Click(); }));
    connect(ui->Office97Button2, &QPushButton::clicked, this, jw::Guarded([this] { Office97Button2Click(); }));

    SetRoundRegion();
    FCloseSec = 0;
    SetKeyboard("THAI");
    closeTimer_ = new QTimer(this);
    closeTimer_->setObjectName("CloseTimer");
    // Changing PatientSearchCloseTick later affects only windows built after the change.
    closeTimer_->setInterval(PatientSearchCloseTick);
    connect(closeTimer_, &QTimer::timeout, this, jw::Guarded([this] { CloseTimerTimer(); }));
    closeTimer_->start();
}

TPatientSearchForm::~TPatientSearchForm() = default;

QLineEdit* TPatientSearchForm::SimpleSearChEdit() const { return ui->SimpleSearChEdit; }
jw::DatasetGrid* TPatientSearchForm::DBGrid() const { return ui->DBGrid; }
QLabel* TPatientSearchForm::CIDLabel() const { return ui->CIDLabel; }
QLabel* TPatientSearchForm::StatusLabel() const { return ui->StatusLabel; }
QSpinBox* TPatientSearchForm::LimitEdit() const { return ui->LimitEdit; }
QPushButton* TPatientSearchForm::Office97Button1() const { return ui->Office97Button1; }
QPushButton* TPatientSearchForm::Office97Button2() const { return ui->Office97Button2; }

void TPatientSearchForm::SetRoundRegion() {
    QPainterPath path;
    const qreal r = RoundCorners / 2.0;
    // Both radii are RoundCorners / 2. The mask is built from a polygon, so its edge is not
    // antialiased; paintEvent draws the outline over it.
    path.addRoundedRect(QRectF(0, 0, width() + 1, height()), r, r);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TPatientSearchForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    SetRoundRegion();
}

void TPatientSearchForm::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    // A black outline along the clipped edge.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    const qreal r = RoundCorners / 2.0;
    p.drawRoundedRect(QRectF(-1, -1, width() + 4, height() + 2), r, r);
}

void TPatientSearchForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Every mouse movement over the window counts as activity, over a control or not: the
    // window's own surface hears all of them.
    if (!windowWatched_ && windowHandle()) {
        windowHandle()->installEventFilter(this);
        windowWatched_ = true;
    }
    SetKeyboard("THAI");
    activateWindow();
    ui->SimpleSearChEdit->setFocus();
}

void TPatientSearchForm::keyPressEvent(QKeyEvent* e) {
    // Esc and Enter act only from the search text (on key up); nothing else closes the window.
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepting the key here keeps QDialog from rejecting on Esc or pressing a default button
        // on Enter.
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

// The window is dragged by any free part of its body.
void TPatientSearchForm::mousePressEvent(QMouseEvent* e) {
    FCloseSec = 0;
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        // The offset between the cursor and the frame's corner stays fixed while dragging, so the
        // window moves exactly with the mouse.
        dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

void TPatientSearchForm::mouseMoveEvent(QMouseEvent* e) {
    FCloseSec = 0;
    if (dragging_ && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - dragOffset_);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void TPatientSearchForm::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) dragging_ = false;
    QDialog::mouseReleaseEvent(e);
}

bool TPatientSearchForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == windowHandle()) {
        if (e->type() == QEvent::MouseMove) FCloseSec = 0;
        // Returning false lets the mouse move go on to its usual target after the idle count is
        // reset.
        return false;
    }
    if (watched == ui->SimpleSearChEdit) {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            bool consumed = false;
            jw::RunGuarded([&] { consumed = SimpleSearChEditKeyDown(k); });
            // A true result stops the line edit from seeing the key at all.
            return consumed;
        }
        if (e->type() == QEvent::KeyRelease) {
            auto* k = static_cast<QKeyEvent*>(e);
            jw::RunGuarded([&] { SimpleSearChEditKeyUp(k); });
            return false;
        }
    }
    return QDialog::eventFilter(watched, e);
}

// Key down: true when the key is consumed here.
bool TPatientSearchForm::SimpleSearChEditKeyDown(QKeyEvent* e) {
    FCloseSec = 0;
    ui->CIDLabel->clear();
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The grid moves its row; the typing stays in the search text.
        QKeyEvent forwarded(QEvent::KeyPress, e->key(), Qt::NoModifier);
        QCoreApplication::sendEvent(ui->DBGrid->view(), &forwarded);
        ui->SimpleSearChEdit->setFocus();
        ui->SimpleSearChEdit->end(false);
        return true;
    }
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Consuming these keys on key down keeps the edit and the dialog from acting on them; only
        // key up acts.
        return true;   // acted on at key up
    default:
        // Right at the end of the text would go to the hidden address search: it stays here.
        return false;
    }
}

void TPatientSearchForm::SimpleSearChEditKeyUp(QKeyEvent* e) {
    // Auto-repeat releases are skipped, so holding Enter or Esc acts only once.
    if (e->isAutoRepeat()) return;
    switch (e->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Office97Button1Click();
        return;
    default:
        if (SimpleSearchQuery.Active() && SimpleSearchQuery.RecordCount() > 0) ShowCurrentRowLabels();
    }
}

void TPatientSearchForm::ShowCurrentRowLabels() {
    // Every error is ignored: a patient without a birth date leaves the labels empty.
    try {
        const std::string code = SimpleSearchQuery.FieldByName("code").AsString();
        // The row's code is used as the hn in both lookups. A missing birth date throws, and the
        // catch leaves both labels as they were.
        const jw::DateTime birth = GetSQLData("select birthday from patient where hn=" + QuotedSQL(code)).asDateTime();
        ui->StatusLabel->setText(QString::fromStdString(PatientAgeText(birth, jw::Today())));
        const std::string card =
            GetSQLData("select cardno from ptcardno where hn=" + QuotedSQL(code) + " and cardtype=\"01\"").asText();
        ui->CIDLabel->setText(QString::fromStdString(FormatDateTimeEra("dd-mm-eeee", birth) + " : " + card));
    } catch (...) {
    }
}

void TPatientSearchForm::SimpleSearChEditChange() {
    ui->StatusLabel->clear();
    FCloseSec = 0;
    const QString typed = ui->SimpleSearChEdit->text();
    // Each change takes a new serial. After each slow step, a result is dropped if another change
    // has started since.
    const std::uint64_t mine = ++searchSerial_;
    std::string select = PatientSearchSQL(typed.toStdString(), HNDigit, jw::Today());
    if (mine != searchSerial_) return;   // a newer text was searched meanwhile
    SqlText = std::move(select);
    // The grid is emptied before the new fetch, so old rows do not stay on screen while the query
    // runs.
    SimpleSearchQuery.Close();
    SimpleSearchDS.notifyChanged();
    jw::Packet rows = GetDataSet(PatientSearchLimited(SqlText, ui->LimitEdit->value()));
    // Rows of an older text never replace those of the text on screen.
    if (mine != searchSerial_ || ui->SimpleSearChEdit->text() != typed) return;
    SimpleSearchDS.load(rows);
}

void TPatientSearchForm::SimpleSearchDSDataChange() { FCloseSec = 0; }

void TPatientSearchForm::Office97Button1Click() { accept(); }

void TPatientSearchForm::Office97Button2Click() { reject(); }

void TPatientSearchForm::CloseTimerTimer() {
    ++FCloseSec;
    // Reaching kIdleTicks stops the timer before rejecting, so the dialog is rejected only once.
    if (FCloseSec >= kIdleTicks) {
        closeTimer_->stop();
        reject();
    }
}

std::string SearchOPDPatient() {
    // Freed here whatever escapes.
    std::unique_ptr<TPatientSearchForm> form(new TPatientSearchForm());
    jw::AttachToOwner(form.get());
    jw::CenterOnMainForm(form.get());

    std::string value;
    // Only an accepted dialog with an active query gives a value: the current row's code, or the
    // typed text when there are no rows.
    if (form->exec() == QDialog::Accepted && form->SimpleSearchQuery.Active()) {
        if (form->SimpleSearchQuery.RecordCount() > 0) value = form->SimpleSearchQuery.FieldByName("code").AsString();
        if (value.empty()) value = form->SimpleSearChEdit()->text().toStdString();
    }
    value = jw::Trim(value);
    // Length is counted in code points. With HNDigit at 7, "1234567" is returned and "123" gives
    // "".
    return jw::Utf8ToU32(value).size() == std::size_t(HNDigit) ? value : std::string();
}
