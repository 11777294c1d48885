// One workstation of the cluster tests: the program's own data path (the data module, the id
// draws, the save's writer, the resync) connected to one node, driven from the command line by
// test_cluster, which runs several of these at once on different nodes. Each outcome is one line
// on the standard output:
//
//   cluster_worker --host H --port P --db D --user U --password W [--function] COMMAND ...
//     draw NAME COUNT                  COUNT ids of counter NAME: "id N" | "fail CODE TEXT"
//     save T0 PERIOD TAG VN...         one press of the save button per visit, the i-th at T0 + i x
//                                      PERIOD (epoch ms): "saved VN TAG-i [elsewhere|existing]" |
//                                      "refused VN TAG-i TEXT" | "failed VN TAG-i CODE TEXT" |
//                                      "unknown VN TAG-i TEXT" (the COMMIT's outcome could not be found)
//     nurse TAG PACE VN...             per visit, presses again after a failure (every 250 ms, for
//                                      at most 90 s) until saved or refused, then waits PACE ms
//                                      before the next visit; a line per press
//     resync T0 PERIOD COUNT VN        COUNT resyncs: "resynced VN" | "failed VN CODE TEXT"
//     startup                          the start-up configuration load, then one id of counter
//                                      "startup": "message TEXT" per message box, "UseServerSerial
//                                      0|1", "id N" | "fail CODE TEXT"
//
// A VN may be given as VN:LABEL to save it with that label instead of its own (C-<vn>); the label
// question is answered Yes. The press's TAG goes into the vaccination's staff text, so that the test can tell which press
// stored a row. With --function ids come from the stored function get_serialnumber.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "entry/start_u_save.h"
#include "platform/core/datetime.h"
#include "platform/core/messages.h"
#include "platform/db/session.h"
#include "resync/DataResyncVNU.h"

namespace {

using Clock = std::chrono::system_clock;

void WaitUntil(long long epochMs) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(epochMs)));
}

// One line per outcome, flushed at once: a killed test still shows what happened.
void Out(const std::string& line) {
    std::string clean = line;
    for (char& c : clean)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stdout, "%s\n", clean.c_str());
    std::fflush(stdout);
}

std::string Failure(const std::exception& e) {
    const auto* db = dynamic_cast<const jw::DbError*>(&e);
    return std::to_string(db ? db->code() : 0) + " " + e.what();
}

TVaccinationEntry Entry(const std::string& vn, const std::string& tag) {
    TVaccinationEntry e;
    e.vn = vn;
    e.hn = "0000123";
    e.visitDate = jw::Value(jw::EncodeDate(2022, 3, 1));
    e.staffName = tag;
    e.staffCode = "0001";
    e.vaccine = jw::Value(11);
    e.dose = 1;
    e.lotNo = "A1001";
    e.serialNo = "S-001";
    e.expireDate = jw::Value(jw::EncodeDate(2022, 6, 30));
    e.labelCode = "C-" + vn;
    e.nextDate = jw::Value(jw::EncodeDate(2022, 3, 29));
    e.startTime = "07:00";
    e.endTime = "09:00";
    e.planTypeId = "1";
    e.planScheduleId = "102";
    e.planName = "plan";
    return e;
}

struct Panel {
    jw::ClientDataSet insertCds, screenCds, statements;
    Panel() { LoadScreeningStatements(statements); }
};

// One press of the save button, as the window runs it: the visit check (with the main session
// opened again when the server had closed it), the label question answered Yes, the writer.
// Returns "saved", "refused TEXT" or "failed CODE TEXT".
std::string Press(Panel& panel, const std::string& visit, const std::string& tag) {
    // "VN:LABEL" gives the visit another label than its own.
    const size_t colon = visit.find(':');
    const std::string vn = visit.substr(0, colon);
    TVaccinationEntry e = Entry(vn, tag);
    if (colon != std::string::npos) e.labelCode = visit.substr(colon + 1);
    try {
        const std::string missing = WithMainSessionReopened([&] { return CheckVisitForSave(e); });
        if (!missing.empty()) return "refused " + missing;
    } catch (const std::exception& ex) {
        return "failed " + Failure(ex);
    }
    e.labelOwnerAccepted = e.labelOwnerElsewhere;
    try {
        TSaveResult r;
        try {
            r = WriteVaccination(e, panel.insertCds, panel.screenCds, panel.statements);
        } catch (const StoredVaccinationDiffers& d) {
            // The question about entries the stored vaccination does not hold, answered Yes.
            e.keptDifferences = d.differences();
            r = WriteVaccination(e, panel.insertCds, panel.screenCds, panel.statements);
        }
        // The window's words for the existing-row roads.
        if (r.savedElsewhere) return "saved elsewhere";
        if (r.existingRow) return "saved existing";
        // The nurse was asked to take the label from that visit and said Yes.
        if (!e.labelOwnerAccepted.empty()) return "saved took:" + e.labelOwnerAccepted;
        return "saved";
    } catch (const CommitOutcomeUnknown& ex) {
        return "unknown " + std::string(ex.what());
    } catch (const std::exception& ex) {
        return "failed " + Failure(ex);
    }
}

// The resync's configuration, as the start-up leaves it in the fixture's hospital.
void SetResyncConfig() {
    OwnHospitalCode = "10670";
    ChwpartHospcodes = "'10670','10671'";
    DrugIncomeList = "\"03\",\"04\"";
    DrugIncomeCode = "03";
    NonDrugIncomeList = "\"05\",\"07\",\"08\"";
    NonDrugAccountIncome = "04";
    NonDrugAccountIncomeSet = true;
    IncomeGroup14Code = "14";
    ComputerDepcode = "033";
    DMClinicCode = "001";
}

int Usage() {
    std::fprintf(stderr, "usage: cluster_worker --host H --port P --db D --user U --password W [--function] "
                         "draw NAME COUNT | save T0 PERIOD TAG VN... | nurse TAG PACE VN... | resync T0 PERIOD COUNT VN | startup\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    TConnectValues cv;
    bool useFunction = false;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string& a = args[i];
        if (a == "--function") {
            useFunction = true;
            continue;
        }
        if (i + 1 >= args.size()) return Usage();
        const std::string& v = args[++i];
        if (a == "--host") cv.host_value = v;
        else if (a == "--port") cv.port = unsigned(std::stoul(v));
        else if (a == "--db") cv.db_value = v;
        else if (a == "--user") cv.user_value = v;
        else if (a == "--password") cv.password_value = v;
        else return Usage();
    }
    if (i >= args.size()) return Usage();
    const std::string command = args[i++];
    std::vector<std::string> rest(args.begin() + long(i), args.end());

    DSDM = new TDSDM();
    DSDM->ConnectValues = cv;
    DSDM->CheckConnection();
    if (!DSDM->DSDBConnection.connected()) {
        std::fprintf(stderr, "cluster_worker: no connection to %s:%u\n", cv.host_value.c_str(), cv.port);
        return 1;
    }
    // A hospital with replicas: every data-changing statement is copied into replicate_log.
    ReplicationEnabled = true;
    DatabaseKind = "MySQL";
    UseServerSerial = useFunction;

    if (command == "draw" && rest.size() == 2) {
        const int count = std::stoi(rest[1]);
        for (int k = 0; k < count; ++k) {
            try {
                Out("id " + std::to_string(GetSerialNumber(rest[0])));
            } catch (const std::exception& e) {
                Out("fail " + Failure(e));
            }
        }
    } else if (command == "save" && rest.size() >= 3) {
        const long long t0 = std::stoll(rest[0]), period = std::stoll(rest[1]);
        const std::string tag = rest[2];
        Panel panel;
        for (size_t k = 3; k < rest.size(); ++k) {
            WaitUntil(t0 + period * (long long)(k - 3));
            const std::string& visit = rest[k];
            const std::string vn = visit.substr(0, visit.find(':'));
            const std::string pressTag = tag + "-" + std::to_string(k - 3);
            const std::string outcome = Press(panel, visit, pressTag);
            const size_t sp = outcome.find(' ');
            Out(outcome.substr(0, sp) + " " + vn + " " + pressTag +
                (sp == std::string::npos ? "" : outcome.substr(sp)));
        }
    } else if (command == "nurse" && rest.size() >= 3) {
        const std::string tag = rest[0];
        const int pace = std::stoi(rest[1]);
        Panel panel;
        int press = 0;
        for (size_t k = 2; k < rest.size(); ++k) {
            if (k > 2) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
            const std::string& vn = rest[k];
            const auto giveUp = Clock::now() + std::chrono::seconds(90);
            while (true) {
                const std::string pressTag = tag + "-" + std::to_string(press++);
                const std::string outcome = Press(panel, vn, pressTag);
                const size_t sp = outcome.find(' ');
                Out(outcome.substr(0, sp) + " " + vn + " " + pressTag +
                    (sp == std::string::npos ? "" : outcome.substr(sp)));
                const bool again = outcome.rfind("failed", 0) == 0 || outcome.rfind("unknown", 0) == 0;
                if (!again || Clock::now() > giveUp) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
    } else if (command == "resync" && rest.size() == 4) {
        SetResyncConfig();
        const long long t0 = std::stoll(rest[0]), period = std::stoll(rest[1]);
        const int count = std::stoi(rest[2]);
        for (int k = 0; k < count; ++k) {
            WaitUntil(t0 + period * k);
            try {
                ResyncVN(rest[3]);
                Out("resynced " + rest[3]);
            } catch (const std::exception& e) {
                Out("failed " + rest[3] + " " + Failure(e));
            }
        }
    } else if (command == "startup" && rest.empty()) {
        std::vector<std::string> boxes;
        {
            jw::MessageCapture messages;
            LoadStartupSettings();
            boxes = messages.texts();
        }
        for (const std::string& m : boxes) Out("message " + m);
        Out(std::string("UseServerSerial ") + (UseServerSerial ? "1" : "0"));
        try {
            Out("id " + std::to_string(GetSerialNumber("startup")));
        } catch (const std::exception& e) {
            Out("fail " + Failure(e));
        }
    } else {
        return Usage();
    }
    ResetDSDM();
    return 0;
}
