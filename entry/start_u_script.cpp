#include "entry/start_u_script.h"

#include <unordered_map>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "connection/ThaiDate.h"
#include "entry/start_u_export.h"
#include "entry/start_u_script_objects.h"
#include "platform/core/messages.h"
#include "platform/core/strings.h"
#include "platform/data/resolver.h"
#include "platform/db/transaction.h"
#include "resync/DataResyncVNU.h"

using jw::CallArgs;
using jw::ScriptValue;

std::function<void(const std::string&)> ResyncVNHook = ResyncVN;
std::function<void(const std::string&, const std::array<std::string, 10>&)> PrintReportWithParamHook;
std::function<void(const std::string&)> RunKalvexScriptProgramHook;

void ResetScriptVocabularyModule() {
    ReportValues = {};
    PresetValues = {};
    ResyncVNHook = ResyncVN;
    PrintReportWithParamHook = nullptr;
    RunKalvexScriptProgramHook = nullptr;
}

// ---- the objects, bound to the data module of the moment ---------------------------------------

struct TScriptVocabulary::Objects {
    TDSDM* dm = nullptr;
    // Alive while the bound module's BCDS1 keeps our close handler: a module deleted and another
    // made at the same address is told apart by it.
    std::weak_ptr<char> alive;
    std::shared_ptr<TScriptDataSet> fcds, fcds2, fcds3;
    std::shared_ptr<TScriptQuery> zquery, zquery2;
    std::shared_ptr<TScriptDbf> dbf1, dbf2;
    ScriptValue vfcds, vfcds2, vfcds3, vzquery, vzquery2, vdbf1, vdbf2;

    Objects() {
        // The queries and tables are the vocabulary's own and live as long as it does.
        zquery = std::make_shared<TScriptQuery>(nullptr);
        zquery2 = std::make_shared<TScriptQuery>(nullptr);
        dbf1 = std::make_shared<TScriptDbf>();
        dbf2 = std::make_shared<TScriptDbf>();
        vzquery = ScriptValue(std::shared_ptr<jw::HostObject>(zquery));
        vzquery2 = ScriptValue(std::shared_ptr<jw::HostObject>(zquery2));
        vdbf1 = ScriptValue(std::shared_ptr<jw::HostObject>(dbf1));
        vdbf2 = ScriptValue(std::shared_ptr<jw::HostObject>(dbf2));
    }

    void bind(TDSDM* module) {
        dm = module;
        jw::Session* s = dm ? &dm->DSDBConnection : nullptr;
        zquery->rebind(s);
        zquery2->rebind(s);
        zquery->dataset().Close();
        zquery2->dataset().Close();
        fcds.reset();
        fcds2.reset();
        fcds3.reset();
        vfcds = vfcds2 = vfcds3 = ScriptValue();
        alive.reset();
        if (!dm) return;
        fcds = std::make_shared<TScriptDataSet>("TClientDataSet", &dm->BCDS1, s);
        fcds2 = std::make_shared<TScriptDataSet>("TClientDataSet", &dm->BCDS2, s);
        fcds3 = std::make_shared<TScriptDataSet>("TClientDataSet", &dm->FCDS3, s);
        vfcds = ScriptValue(std::shared_ptr<jw::HostObject>(fcds));
        vfcds2 = ScriptValue(std::shared_ptr<jw::HostObject>(fcds2));
        vfcds3 = ScriptValue(std::shared_ptr<jw::HostObject>(fcds3));
        // However BCDS1 closes (a script's fcds.Close or Active := False, a new datarequest), it
        // opens again unsorted and unfiltered, as the data module's close event has it.
        TDSDM* bound = dm;
        auto token = std::make_shared<char>();
        alive = token;
        dm->BCDS1.SetAfterClose([bound, token](jw::ClientDataSet&) { bound->BCDS1AfterClose(); });
    }
    bool boundTo(TDSDM* module) const { return dm == module && (dm == nullptr || !alive.expired()); }
};

TScriptVocabulary::TScriptVocabulary() : objects_(std::make_unique<Objects>()) {}
TScriptVocabulary::~TScriptVocabulary() {
    // Our handler still in place means its module still exists.
    if (objects_->dm && !objects_->alive.expired()) objects_->dm->BCDS1.SetAfterClose(nullptr);
}

TScriptVocabulary::Objects& TScriptVocabulary::objects() {
    if (!objects_->boundTo(DSDM)) objects_->bind(DSDM);
    return *objects_;
}

namespace {

[[noreturn]] void NoDataModule() { throw jw::HostError("EDatabaseError", "The data module does not exist"); }

template <class T>
T& Need(const std::shared_ptr<T>& p) {
    if (!p) NoDataModule();
    return *p;
}

}  // namespace

TScriptDataSet& TScriptVocabulary::fcds() { return Need(objects().fcds); }
TScriptDataSet& TScriptVocabulary::fcds2() { return Need(objects().fcds2); }
TScriptDataSet& TScriptVocabulary::fcds3() { return Need(objects().fcds3); }
TScriptQuery& TScriptVocabulary::zquery() { return *objects().zquery; }
TScriptQuery& TScriptVocabulary::zquery2() { return *objects().zquery2; }
TScriptDbf& TScriptVocabulary::dbf1() { return *objects().dbf1; }
TScriptDbf& TScriptVocabulary::dbf2() { return *objects().dbf2; }

// ---- the entries --------------------------------------------------------------------------------

namespace {

// One call of an entry: its name and arguments. The entries do not count their arguments: one the
// call leaves out reads as an unassigned value (the empty text, 0, False, day zero), as scripts
// written for the program expect (PrintReportWithParam('card', vn) prints with p2..p10 empty).
struct Call {
    std::string_view entry;
    CallArgs& args;

    const ScriptValue& arg(size_t i) const {
        static const ScriptValue unassigned;
        return i < args.size() ? args[i] : unassigned;
    }
    std::string text(size_t i) const { return arg(i).asText(); }
    // An argument no value can stand in for (an object the entry works on).
    const ScriptValue& required(size_t i) const {
        if (i >= args.size())
            throw jw::HostFatal("Not enough actual parameters for '" + std::string(entry) + "': argument " +
                                std::to_string(i + 1) + " is missing");
        return args[i];
    }
};

[[noreturn]] void NotAvailable(std::string_view entry, std::string_view what) {
    throw jw::HostError(std::string(entry) + ": " + std::string(what) + " is not available in this program");
}

// The change log of a script value: a Delta object (ds.Delta).
const jw::Delta& DeltaArg(const Call& c, size_t i) {
    const ScriptValue& v = c.required(i);
    auto* d = v.isObject() ? dynamic_cast<TScriptDelta*>(v.toObject().get()) : nullptr;
    if (!d)
        throw jw::HostError(std::string(c.entry) + ": argument " + std::to_string(i + 1) +
                            " is not a change log (a dataset's Delta)");
    return d->delta;
}

std::string ReportValue(const std::array<std::string, 10>& values, const ScriptValue& index) {
    const std::int64_t i = index.toInt();
    return (i >= 1 && i <= 10) ? values[size_t(i - 1)] : std::string();
}

using Entry = void (*)(TScriptVocabulary&, const Call&, ScriptValue&);

// Entries that send statements open a main connection lost while the window waited, as every
// handler of the window does.
constexpr bool kSends = true;

struct EntryDef {
    const char* name;
    Entry fn;
    bool sends = false;
};

// The live table, in its order.
const EntryDef kEntries[] = {
    {"zquery", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.objects().vzquery; }},
    {"execsql", [](TScriptVocabulary& v, const Call&, ScriptValue&) {
         jw::CallArgs none;
         ScriptValue ignored;
         v.zquery().CallMethod("ExecSQL", none, ignored);
     }, kSends},
    {"zquery2", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.objects().vzquery2; }},
    {"datarequest", [](TScriptVocabulary& v, const Call& c, ScriptValue&) {
         const std::string sql = c.text(0);
         TScriptDataSet& ds = v.fcds();
         // Closed first: a failing request leaves no rows of the one before.
         ds.dataset().Close();
         ds.load(GetDataSet(sql), sql);
         v.FLastDataRequest = sql;
     }, kSends},
    {"update_delta", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         const jw::Delta& delta = DeltaArg(c, 0);
         const std::string select = c.text(1);
         // Errors stay out of the script's way, but never read as success: every row counts as
         // not written then.
         try {
             r = UpdateDelta(delta, select);
         } catch (const std::exception&) {
             r = int(delta.rows.size());
         }
     }, kSends},
    {"getdaterange", [](TScriptVocabulary& v, const Call& c, ScriptValue& r) {
         if (!v.hooks.getDateRange) NotAvailable(c.entry, "the date-range dialog");
         const jw::DateTime today = jw::Today();
         auto chosen = v.hooks.getDateRange(jw::IncDay(today, -30), today);
         if (chosen) {
             v.dateselect1 = chosen->first;
             v.dateselect2 = chosen->second;
         }
         r = chosen.has_value();
     }},
    {"date_result1", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.dateselect1; }},
    {"date_result2", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.dateselect2; }},
    {"fcds", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { v.fcds(); r = v.objects().vfcds; }},
    {"fcds2", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { v.fcds2(); r = v.objects().vfcds2; }},
    {"fcds3", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { v.fcds3(); r = v.objects().vfcds3; }},
    {"getsqldata", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = ScriptValue(GetSQLData(c.text(0))); }, kSends},
    {"Kalvex_GetDataSet", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         const std::string sql = c.text(0);
         jw::Packet p = GetDataSet(sql);
         // A command gives no packet.
         if (p.fields.empty()) r = ScriptValue::Null();
         else r = ScriptValue(std::shared_ptr<jw::HostObject>(std::make_shared<TScriptDataPacket>(std::move(p), sql)));
     }, kSends},
    {"Kalvex_UpdateDelta", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         const jw::Delta& delta = DeltaArg(c, 0);
         r = UpdateDelta(delta, c.text(1));
     }, kSends},
    {"getsqlsubquerydata", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = GetSQLSubQueryData(c.text(0)); }, kSends},
    {"report_value", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = ReportValue(ReportValues, c.arg(0)); }},
    {"preset_value", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = ReportValue(PresetValues, c.arg(0)); }},
    {"setstatuslabel", [](TScriptVocabulary& v, const Call&, ScriptValue&) {
         try {
             if (v.hooks.processMessages) v.hooks.processMessages();
         } catch (const std::exception&) {
         }
     }},
    {"setprogressbar", [](TScriptVocabulary& v, const Call&, ScriptValue&) {
         try {
             if (v.hooks.processMessages) v.hooks.processMessages();
         } catch (const std::exception&) {
         }
     }},
    {"get_patient_address", [](TScriptVocabulary& v, const Call& c, ScriptValue& r) {
         r = GetPatientAddress(c.text(0));
         if (v.hooks.processMessages) v.hooks.processMessages();
     }, kSends},
    {"getpickuplist", [](TScriptVocabulary& v, const Call& c, ScriptValue& r) {
         const std::string sql = c.text(0);
         if (!v.hooks.getPickupList) NotAvailable(c.entry, "the pick-list dialog");
         r = v.hooks.getPickupList(sql);
     }, kSends},
    {"applyupdate_fcds", [](TScriptVocabulary& v, const Call& c, ScriptValue&) { v.ApplyUpdate(c.entry.data(), v.fcds()); }, kSends},
    {"applyupdate_fcds2", [](TScriptVocabulary& v, const Call& c, ScriptValue&) { v.ApplyUpdate(c.entry.data(), v.fcds2()); }, kSends},
    {"applyupdate_fcds3", [](TScriptVocabulary& v, const Call& c, ScriptValue&) { v.ApplyUpdate(c.entry.data(), v.fcds3()); }, kSends},
    {"get_onlineid", [](TScriptVocabulary&, const Call&, ScriptValue& r) { r = OnlineID; }},
    {"incyear", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         const jw::DateTime d = c.arg(0).toDate();
         r = jw::IncMonth(d, int(12 * c.arg(1).toInt()));
     }},
    {"getserialnumber", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = GetSerialNumber(c.text(0)); }},
    {"resyncvn", [](TScriptVocabulary&, const Call& c, ScriptValue&) {
         const std::string vn = c.text(0);
         if (!ResyncVNHook) NotAvailable(c.entry, "the visit resync");
         ResyncVNHook(vn);
     }},
    {"get_new_guid", [](TScriptVocabulary&, const Call&, ScriptValue& r) { r = NewGuidText(); }},
    {"dbf1", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.objects().vdbf1; }},
    {"dbf2", [](TScriptVocabulary& v, const Call&, ScriptValue& r) { r = v.objects().vdbf2; }},
    {"replacestr", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         r = ReplaceAll(c.text(0), c.text(1), c.text(2));
     }},
    {"setcursorbusy", [](TScriptVocabulary& v, const Call& c, ScriptValue&) {
         const bool busy = c.arg(0).toBool();
         if (v.hooks.setCursorBusy) v.hooks.setCursorBusy(busy);
     }},
    {"fileopendialog", [](TScriptVocabulary& v, const Call& c, ScriptValue& r) {
         v.OpenDialog1Filter = c.text(0);   // stays for later calls
         if (!v.hooks.fileOpenDialog) NotAvailable(c.entry, "the file dialog");
         r = v.hooks.fileOpenDialog(v.OpenDialog1Filter);
     }},
    {"ExportDatasetToExcel", [](TScriptVocabulary& v, const Call& c, ScriptValue&) {
         const std::string name = c.text(0);
         ExportDatasetToExcel(v.fcds().dataset(), name);
     }},
    {"CreateDatasetReport", [](TScriptVocabulary&, const Call&, ScriptValue&) {}},
    {"fcds2_findkey", [](TScriptVocabulary& v, const Call& c, ScriptValue& r) {
         const jw::Value key = c.arg(0).toValue();
         r = v.fcds2().dataset().FindKey({key});
     }},
    {"ShowOPDPatientFindDialog", [](TScriptVocabulary&, const Call&, ScriptValue&) {}},
    {"RunKalvex_ScriptProgram", [](TScriptVocabulary&, const Call&, ScriptValue&) {}},
    {"GetGlobalValue", [](TScriptVocabulary&, const Call&, ScriptValue&) {}},
    {"ShowDebugText", [](TScriptVocabulary&, const Call& c, ScriptValue&) { ShowDebugText(c.text(0)); }},
    {"encrypt_password", [](TScriptVocabulary&, const Call& c, ScriptValue& r) { r = EncryptPassword(c.text(0)); }},
    {"PrintReportWithParam", [](TScriptVocabulary&, const Call& c, ScriptValue&) {
         std::array<std::string, 10> values;
         for (size_t i = 0; i < 10; ++i) values[i] = c.text(i + 1);
         if (!PrintReportWithParamHook) NotAvailable(c.entry, "the print road");
         PrintReportWithParamHook(c.text(0), values);
     }},
    {"PrintReportToPrinterWithParam", [](TScriptVocabulary&, const Call&, ScriptValue&) {}},
    {"MoneyToThaiString", [](TScriptVocabulary&, const Call& c, ScriptValue& r) {
         r = MoneyToThaiString(c.arg(0).toFloat());
     }},
};

constexpr int kEntryCount = int(sizeof kEntries / sizeof kEntries[0]);
static_assert(kEntryCount == 45);

// Index of an entry by its lower-cased name; the first of equal names wins.
int EntryIndex(std::string_view name) {
    static const std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> m;
        for (int i = 0; i < kEntryCount; ++i) m.emplace(jw::LowerCase(kEntries[i].name), i);
        return m;
    }();
    auto it = index.find(jw::LowerCase(name));
    return it == index.end() ? -1 : it->second;
}

}  // namespace

void TScriptVocabulary::ApplyUpdate(const char* entry, TScriptDataSet& ds) {
    jw::ClientDataSet& cds = ds.dataset();
    ds.checkBrowseMode();
    if (cds.ChangeCount() > 0) {
        // The SELECT the rows came from; the last data request when the dataset does not know it.
        const std::string select = ds.select().empty() ? FLastDataRequest : ds.select();
        if (!DSDM) NoDataModule();
        jw::Session& s = DSDM->DSDBConnection;
        const auto notWritten = [&](const ChangeLogError& e) {
            const std::string reason = UpdateDeltaErrors.empty() ? std::string() : ": " + UpdateDeltaErrors.front();
            return jw::HostError("EDatabaseError", std::string(entry) + ": " + std::to_string(e.failed()) +
                                                       (e.failed() == 1 ? " row" : " rows") + " of table " + e.table() +
                                                       " could not be written; nothing was saved and the changes are kept" +
                                                       reason);
        };
        if (s.inTransaction()) {
            // The script's own transaction: it commits it.
            try {
                ResolveChangeLog(cds, select);
            } catch (const ChangeLogError& e) {
                throw notWritten(e);
            }
        } else {
            // All rows or none, under the one policy of the main session's transactions: a failed
            // row rolls back the rows written before it, so the kept change log can be applied
            // again; the change log is merged only once the commit is known to have stored it.
            MainTransactionOptions o;
            o.key = "apply:" + LocalHostName;
            try {
                RunInMainTransaction(o, [&] { ResolveChangeLog(cds, select); });
            } catch (const ChangeLogError& e) {
                throw notWritten(e);
            } catch (const CommitOutcomeUnknown& e) {
                const std::string table = jw::TableAfterFrom(ConvertQuotes(ConvertQuotes(select))).table;
                throw jw::HostError("EDatabaseError",
                                    std::string(entry) + ": " + e.what() +
                                        ". Whether the changes were saved is unknown; they are kept. Look at table " +
                                        table + " once the server answers before applying them again.");
            } catch (const jw::DbError& e) {
                // Rolled back, or a lost commit found not stored.
                throw jw::HostError("EDatabaseError", std::string(entry) + ": " + e.what() +
                                                          "; nothing was saved and the changes are kept");
            }
        }
    }
    cds.MergeChangeLog();
}

bool TScriptVocabulary::GetValue(std::string_view name, CallArgs& args, ScriptValue& result) {
    const int i = EntryIndex(name);
    if (i < 0) return false;
    // Errors of the database and the datasets are the platform's database exception in scripts.
    try {
        // Never inside a transaction (a lost session has none).
        if (kEntries[i].sends) ReopenLostMainSession();
        kEntries[i].fn(*this, Call{kEntries[i].name, args}, result);
    } catch (const jw::DbError& e) {
        throw jw::HostError("EDatabaseError", e.what());
    } catch (const jw::DataSetError& e) {
        throw jw::HostError("EDatabaseError", e.what());
    } catch (const ExportError& e) {
        throw jw::HostError("EFCreateError", e.what());
    }
    return true;
}

bool TScriptVocabulary::GetValueFm(std::string_view name, CallArgs& args, ScriptValue& result) {
    if (jw::SameText(name, "RunKalvex_ScriptProgram")) {
        const Call c{"RunKalvex_ScriptProgram", args};
        const std::string script = c.text(0);
        if (!RunKalvexScriptProgramHook) NotAvailable(c.entry, "the script runner");
        RunKalvexScriptProgramHook(script);
        return true;
    }
    if (jw::SameText(name, "GetGlobalValue") || jw::SameText(name, "SetGlobalValue")) {
        const bool set = jw::SameText(name, "SetGlobalValue");
        const Call c{set ? "SetGlobalValue" : "GetGlobalValue", args};
        const std::string key = c.text(0);
        if (!GlobalDataset || !GlobalDataset->Active()) NotAvailable(c.entry, "the global values");
        jw::ClientDataSet& g = *GlobalDataset;
        try {
            const bool found = g.FindKey({jw::Value(key)});
            if (!set) {
                if (found) {
                    result = g.FieldByName("Value").AsString();
                } else {
                    jw::ShowMessage("Global Value not found or not set " + key);
                    result = ScriptValue::Null();
                }
                return true;
            }
            const std::string value = c.text(1);
            if (found) g.Edit();
            else g.Append();
            g.FieldByName("Name").SetAsString(key);
            g.FieldByName("Value").SetAsString(value);
            g.Post();
        } catch (const jw::DataSetError& e) {
            throw jw::HostError("EDatabaseError", e.what());
        }
        return true;
    }
    return GetValue(name, args, result);
}

void TScriptVocabulary::Install(jw::Interpreter& in, bool secondTable) {
    if (secondTable)
        in.SetGetValue([this](std::string_view n, CallArgs& a, ScriptValue& r) { return GetValueFm(n, a, r); });
    else
        in.SetGetValue([this](std::string_view n, CallArgs& a, ScriptValue& r) { return GetValue(n, a, r); });
    // The runtime library answers before the get-value handler; "incyear" is the one entry whose
    // name it also knows, and the entry's own reading of a missing count (no years) must win.
    in.RegisterFunction("IncYear", [this, secondTable](CallArgs& a) {
        ScriptValue r;
        if (secondTable) GetValueFm("incyear", a, r);
        else GetValue("incyear", a, r);
        return r;
    });
    RegisterDataConstants(in);
}
