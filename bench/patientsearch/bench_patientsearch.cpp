// A search keystroke in the patient search window on a patient table of 100,000 rows, from the
// change of the text to the rows shown (the statement, the grid's reload and its paint), with the
// key-up label of the current row: one keystroke as the nurse feels it.
//
//   BM_SearchKeystroke/<kind>/1   with the indexes of tests/fixtures/schema.sql
//                                 (ix_patient_fname_lname, ix_patient_lname, ix_ptcardno_cardno;
//                                 HNs by the primary key)
//   BM_SearchKeystroke/<kind>/0   the same table without them, for comparison
//
// Kinds: 0 running number (22 HNs), 1 first-name prefix (many rows, limit 20), 2 first and last
// name, 3 last name only, 4 13-digit card number, 5 a name that matches nothing.
// Each iteration types one character or takes it back with Backspace: both change the text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/PatientSearchSQL.h"
#include "connection/ui/DebugU.h"
#include "connection/ui/PatientSearchU.h"
#include "platform/core/datetime.h"
#include "platform/core/messages.h"
#include "platform/ui/dataset_grid.h"
#include "tests/support/testdb/testdb.h"

namespace {

constexpr int kPatients = 100000;

const std::vector<std::string> kSyllables = {
    "สม", "ชาย", "หญิง", "ศักดิ์", "ใจ", "ดี", "บุญ", "มี", "ทอง", "สุข", "ประ", "เสริฐ", "วัน", "เพ็ญ", "นิ",
    "รันดร์", "อรุณ", "ศรี", "กมล", "พร", "ชัย", "ยุทธ", "กิตติ", "พงษ์", "อนันต์", "มณี", "รัตน์", "สุดา", "วิไล", "จันทร์"};

struct World {
    std::unique_ptr<jw::test::TestDatabase> db;
    std::unique_ptr<TPatientSearchForm> form;
    bool indexed = true;
};

bool worldMade = false;

World& TheWorld() {
    worldMade = true;
    static World w = [] {
        World w;
        w.db = std::make_unique<jw::test::TestDatabase>("utf8mb4");
        std::mt19937 rng(20241);
        auto pick = [&](int n) { return kSyllables[size_t(rng() % kSyllables.size())] + (n > 1 ? kSyllables[size_t(rng() % kSyllables.size())] : ""); };
        const int year = PatientSearchYear(jw::Today());
        std::string patients, cards;
        for (int i = 0; i < kPatients; ++i) {
            // HNs: the running number under 00 and under each of the last 20 years.
            const int slot = i % 21;
            const int prefix = slot == 0 ? 0 : year + 1 - slot;
            char hn[32];
            std::snprintf(hn, sizeof hn, "%02d%05d", prefix, i / 21 + 1);
            const std::string fname = pick(2), lname = pick(2) + pick(1);
            char card[32];
            std::snprintf(card, sizeof card, "31%011d", i);
            if (!patients.empty()) {
                patients += ',';
                cards += ',';
            }
            patients += "('" + std::string(hn) + "','นาย','" + fname + "','" + lname + "','1980-01-01','บิดา','มารดา')";
            cards += "('" + std::string(hn) + "','01','" + card + "')";
            if (patients.size() > 400000 || i == kPatients - 1) {
                w.db->exec("insert into patient (hn,pname,fname,lname,birthday,fathername,mathername) values " + patients);
                w.db->exec("insert into ptcardno (hn,cardtype,cardno) values " + cards);
                patients.clear();
                cards.clear();
            }
        }
        w.db->exec("analyze table patient, ptcardno");
        DSDM = new TDSDM();
        jw::ConnectParams p = w.db->params();
        DSDM->ConnectValues = {p.host, p.database, p.user, p.password, p.port, ""};
        DSDM->CheckConnection();
        if (!DSDM->DSDBConnection.connected()) throw std::runtime_error("no connection");
        HNDigit = 7;
        w.form = std::make_unique<TPatientSearchForm>();
        w.form->show();
        QApplication::processEvents();
        return w;
    }();
    return w;
}

void SetIndexed(World& w, bool on) {
    if (w.indexed == on) return;
    if (on) {
        w.db->exec("create index ix_patient_fname_lname on patient (fname, lname)");
        w.db->exec("create index ix_patient_lname on patient (lname)");
        w.db->exec("create index ix_ptcardno_cardno on ptcardno (cardno)");
    } else {
        w.db->exec("drop index ix_patient_fname_lname on patient");
        w.db->exec("drop index ix_patient_lname on patient");
        w.db->exec("drop index ix_ptcardno_cardno on ptcardno");
    }
    w.db->exec("analyze table patient, ptcardno");
    w.indexed = on;
}

// The text before the measured keystroke, and the character the keystroke adds.
struct Kind {
    const char* before;
    const char* key;
};
const Kind kKinds[] = {
    {"12", "3"},                 // HN running number 123 / 12
    {"ส", "ม"},                  // first-name prefix, many rows either way (limit 20)
    {"สมชาย ใ", "จ"},            // first and last name
    {" ทอง", "ส"},               // last name only
    {"310000001234", "5"},       // a 13-digit card number / 12 digits, searched as a first name
    {"Nobod", "y"},              // no row
};

void BM_SearchKeystroke(benchmark::State& state) {
    World& w = TheWorld();
    SetIndexed(w, state.range(1) != 0);
    const Kind& kind = kKinds[state.range(0)];
    QLineEdit* edit = w.form->SimpleSearChEdit();
    edit->setText(QString::fromUtf8(kind.before));
    edit->end(false);
    const QString key = QString::fromUtf8(kind.key);
    bool typed = false;
    std::int64_t rows = 0;
    for (auto _ : state) {
        if (!typed) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, key, Qt::NoModifier);
        else QTest::keyClick(edit, Qt::Key_Backspace);
        typed = !typed;
        QApplication::processEvents();   // the grid's paint
        rows += w.form->DBGrid()->recordCount();
    }
    state.counters["rows_shown"] = benchmark::Counter(double(rows) / double(state.iterations()));
}
BENCHMARK(BM_SearchKeystroke)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1}})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0}})
    ->Unit(benchmark::kMillisecond);

QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains("does not support")) return;
    if (previousHandler) previousHandler(type, ctx, msg);
}

}  // namespace

int main(int argc, char** argv) {
    previousHandler = qInstallMessageHandler(quietHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Jabwell");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallConnectionUiHooks();
    // The idle close must not end the window between the benchmarks.
    PatientSearchCloseTick = 24 * 3600 * 1000;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (worldMade) {
        TheWorld().form.reset();
        ResetDSDM();
    }
    return 0;
}
