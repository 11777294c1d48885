// Workstations on different nodes of a three-node Galera cluster (./dev test-cluster starts it):
// id draws, saves of different visits and of one visit, resyncs of one visit, a node killed during
// saves and rejoined. Each workstation is a cluster_worker process running the program's own data
// path against one node. The checks, after every run: no visit vaccinated twice, no id given twice,
// no replication copy lost, every table's checksum the same on all nodes, every refusal and every
// failure true (a press that said "not saved" stored nothing), and no failure that a retry would
// have resolved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/DSDMu_config.h"
#include "platform/db/session.h"
#include "tests/db/resync/fixture.h"
#include "tests/support/testdb/testdb.h"

namespace {

using jw::test::TestDatabase;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: run the cluster tests with ./dev test-cluster");
    return v;
}

std::vector<unsigned> NodePorts() {
    std::vector<unsigned> ports;
    std::stringstream in(Env("JW_CLUSTER_PORTS"));
    std::string p;
    while (std::getline(in, p, ',')) ports.push_back(unsigned(std::stoul(p)));
    if (ports.size() != 3) throw std::runtime_error("JW_CLUSTER_PORTS names " + std::to_string(ports.size()) + " nodes");
    return ports;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> Words(const std::string& line, size_t max = 5) {
    std::vector<std::string> w;
    size_t pos = 0;
    while (pos < line.size() && w.size() + 1 < max) {
        const size_t sp = line.find(' ', pos);
        if (sp == std::string::npos) break;
        w.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    if (pos <= line.size()) w.push_back(line.substr(pos));
    return w;
}

// A workstation process: the worker's output goes to a file, read once it has ended.
class Workstation {
public:
    Workstation(const std::string& database, unsigned port, const std::vector<std::string>& command,
                bool useFunction = false, const std::string& host = "127.0.0.1") {
        static int serial = 0;
        out_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/cluster-worker-" +
               std::to_string(getpid()) + "-" + std::to_string(++serial) + ".out";
        std::vector<std::string> args = {Env("JW_CLUSTER_WORKER"), "--host", host, "--port", std::to_string(port),
                                         "--db", database, "--user", Env("JW_DB_USER"), "--password",
                                         Env("JW_DB_PASSWORD")};
        if (useFunction) args.push_back("--function");
        args.insert(args.end(), command.begin(), command.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Workstation() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
    }
    // Waits for the end (at most `seconds`, then the process is killed and the result says so).
    // Returns the output lines.
    std::vector<std::string> finish(int seconds = 150) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (pid_ > 0) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = 0;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = 0;
                stalled = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        exitedOk = !stalled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::vector<std::string> lines;
        std::ifstream in(out_);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    bool stalled = false;
    bool exitedOk = false;

private:
    pid_t pid_ = -1;
    std::string out_;
};

// One press's outcome as a worker printed it.
struct Press {
    std::string outcome;   // saved, refused, failed, unknown (the COMMIT's outcome could not be found)
    std::string vn;
    std::string tag;
    unsigned code = 0;
    std::string text;
};

std::vector<Press> Presses(const std::vector<std::string>& lines) {
    std::vector<Press> out;
    for (const std::string& l : lines) {
        const auto w = Words(l, 5);
        if (w.size() < 3) continue;
        Press p{w[0], w[1], w[2], 0, ""};
        if (p.outcome == "failed" && w.size() >= 4) {
            p.code = unsigned(std::stoul(w[3]));
            p.text = w.size() > 4 ? w[4] : "";
        } else if (p.outcome == "saved") {
            p.text = w.size() > 3 ? w[3] : "";   // elsewhere, existing
        } else if (p.outcome == "refused" || p.outcome == "unknown") {
            const auto r = Words(l, 4);
            p.text = r.size() > 3 ? r[3] : "";
        }
        out.push_back(p);
    }
    return out;
}

// Errors after which the connection is gone or the node cannot serve yet: what a node that dies
// leaves its workstations. Anything else in a failure is a fault of the data path.
bool IsNodeLoss(unsigned code) {
    return code == 2002 || code == 2003 || code == 2006 || code == 2013 || code == 2026 || code == 2055 ||
           code == 1047 || code == 1053 || code == 1927;
}

class Cluster : public testing::Test {
protected:
    void SetUp() override {
        ports = NodePorts();
        db = std::make_unique<TestDatabase>("tis620");
        for (unsigned port : ports) {
            auto s = std::make_unique<jw::Session>();
            jw::ConnectParams p = db->params();
            p.port = port;
            s->connect(p);
            // Reads wait until the node has applied everything the cluster committed before them.
            s->execute("set session wsrep_sync_wait=1");
            nodes.push_back(std::move(s));
        }
    }

    // The visit fixture of the save, with the hospital's counters and replication on.
    void SeedSaveFixture() {
        db->execScript(jw::test::ReadFixture("save/visit.sql"));
        db->exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
        // The hospital's counters exist (creating them is the draws' test).
        db->exec("insert into serial values ('ovst_vaccine_id', 300), ('ovst_vaccine_screen_id', 1000), "
                 "('oapp_id', 900), ('ovst_treatment_plan_id', 500), ('ovst_treatment_plan_schedule_id', 700)");
    }

    // More visits of the fixture's patient, VN prefix + 0001.., with a label each (C-<vn>) on the
    // vial of lot A1001.
    std::vector<std::string> AddVisits(const std::string& prefix, int count) {
        static int labelId = 1000;
        std::vector<std::string> vns;
        std::string visits, labels;
        for (int k = 1; k <= count; ++k) {
            char vn[32];
            std::snprintf(vn, sizeof vn, "%s%04d", prefix.c_str(), k);
            vns.push_back(vn);
            visits += std::string(visits.empty() ? "" : ",") + "('" + vn + "','0000123','2022-03-01','08:00:00')";
            labels += std::string(labels.empty() ? "" : ",") + "(" + std::to_string(++labelId) + ",1,'C-" + vn + "')";
        }
        db->exec("insert into ovst (vn, hn, vstdate, vsttime) values " + visits);
        db->exec("insert into vaccine_inventory_label (vaccine_inventory_label_id, vaccine_inventory_lot_id, label_code) "
                 "values " + labels);
        SyncAll();
        return vns;
    }

    std::vector<std::string> SeedVisits(const std::string& prefix, int count) {
        SeedSaveFixture();
        return AddVisits(prefix, count);
    }

    // Every node has applied what was committed so far.
    void SyncAll() {
        for (auto& n : nodes) n->query("select 1 from ovst limit 1");
    }

    std::string Value(size_t node, const std::string& sql) {
        jw::Packet p = nodes[node]->query(sql);
        if (p.rows.empty() || p.rows[0].empty()) return "<none>";
        return p.rows[0][0].asText();
    }

    // CHECKSUM TABLE of every table, after the node has caught up.
    std::map<std::string, std::string> Checksums(size_t node) {
        jw::Session& s = *nodes[node];
        s.query("select 1 from ovst limit 1");
        std::map<std::string, std::string> out;
        jw::Packet tables = s.query("select table_name from information_schema.tables where table_schema=database()");
        for (const auto& r : tables.rows) {
            const std::string t = r[0].asText();
            jw::Packet c = s.query("checksum table `" + t + "`");
            out[t] = c.rows.empty() ? "?" : c.rows[0][1].asText();
        }
        return out;
    }

    void ExpectSameTablesOnAllNodes() {
        const auto first = Checksums(0);
        EXPECT_FALSE(first.empty());
        for (size_t n = 1; n < nodes.size(); ++n) {
            const auto other = Checksums(n);
            for (const auto& [table, sum] : first)
                EXPECT_EQ(other.count(table) ? other.at(table) : "<missing>", sum)
                    << "table " << table << " differs between node 1 and node " << n + 1;
        }
    }

    // The checks of a run of saves: per visit one vaccination at most, stored by a press that said
    // "saved"; no press that said "failed" stored one; copies of every stored vaccination.
    struct SaveTally {
        int saved = 0, elsewhere = 0, existing = 0, refused = 0, failed = 0, unknown = 0, retryable = 0, untruthful = 0;
    };
    SaveTally CheckSaves(const std::vector<Press>& presses, const std::vector<std::string>& vns, bool allSaved) {
        SaveTally t;
        std::map<std::string, const Press*> byTag;
        for (const Press& p : presses) {
            byTag[p.tag] = &p;
            if (p.outcome == "saved") ++t.saved;
            else if (p.outcome == "refused") ++t.refused;
            else if (p.outcome == "unknown") ++t.unknown;
            else ++t.failed;
            if (p.outcome == "saved" && p.text == "elsewhere") ++t.elsewhere;
            if (p.outcome == "saved" && p.text == "existing") ++t.existing;
            if (p.outcome == "failed" && !IsNodeLoss(p.code)) ++t.retryable;
        }
        for (const std::string& vn : vns) {
            jw::Packet rows = nodes[0]->query("select staff, ovst_vaccine_id from ovst_vaccine where vn='" + vn + "'");
            EXPECT_LE(rows.rows.size(), 1u) << "VN " << vn << " vaccinated " << rows.rows.size() << " times";
            if (allSaved) EXPECT_EQ(rows.rows.size(), 1u) << "VN " << vn << " has no vaccination";
            for (const auto& r : rows.rows) {
                const std::string tag = r[0].asText();
                const auto it = byTag.find(tag);
                if (it == byTag.end()) continue;   // stored by a press of another run
                // "Unknown" is true whatever happened; "another workstation saved it" is not when
                // the row is this press's own.
                const Press& by = *it->second;
                if (by.outcome == "unknown") continue;
                if (by.outcome != "saved" || by.text == "elsewhere") {
                    ++t.untruthful;
                    ADD_FAILURE() << "press " << tag << " of VN " << vn << " said " << by.outcome << " " << by.text
                                  << " but stored vaccination " << r[1].asText();
                }
            }
            // The replicas get the vaccination once.
            const std::string copies = Value(0, "select count(*) from replicate_log where `sql` like "
                                                "'INSERT INTO `ovst_vaccine` %' and `sql` like '%" + vn + "%'");
            EXPECT_EQ(copies, std::to_string(rows.rows.size())) << "copies of the vaccination of VN " << vn;
        }
        for (const Press& p : presses)
            if (p.outcome == "failed" && !IsNodeLoss(p.code))
                ADD_FAILURE() << "press " << p.tag << " of VN " << p.vn << " failed: " << p.code << " " << p.text;
        // No id twice: every table's key is its id, so a second use would have failed a press;
        // the counters stand at least at the highest id of their table.
        for (const auto& [counter, table] : std::vector<std::pair<std::string, std::string>>{
                 {"ovst_vaccine_id", "ovst_vaccine"},
                 {"ovst_vaccine_screen_id", "ovst_vaccine_screen"},
                 {"oapp_id", "oapp"},
                 {"ovst_treatment_plan_id", "ovst_treatment_plan"},
                 {"ovst_treatment_plan_schedule_id", "ovst_treatment_plan_schedule"}}) {
            const std::string high = Value(0, "select coalesce(max(" + counter + "),0) from " + table);
            const std::string drawn = Value(0, "select coalesce(max(serial_no),0) from serial where name='" + counter + "'");
            EXPECT_LE(std::stoll(high), std::stoll(drawn == "<none>" ? "0" : drawn)) << counter;
        }
        ExpectSameTablesOnAllNodes();
        return t;
    }

    static void Report(const char* what, const SaveTally& t, double seconds = 0) {
        std::printf("[cluster] %s: %d saved (%d found the vaccination already stored, %d were told another workstation "
                    "saved it meanwhile), %d refused, %d failed (%d not by a node loss), %d outcome unknown, %d untruthful",
                    what, t.saved, t.existing, t.elsewhere, t.refused, t.failed, t.retryable, t.unknown, t.untruthful);
        if (seconds > 0) std::printf(", %.1f s", seconds);
        std::printf("\n");
        std::fflush(stdout);
    }

    std::vector<unsigned> ports;
    std::unique_ptr<TestDatabase> db;
    std::vector<std::unique_ptr<jw::Session>> nodes;
};

// ---- id draws -------------------------------------------------------------------------------------

TEST_F(Cluster, IdDrawsOnTwoNodesGiveEveryIdOnce) {
    db->exec(kCreateSerialNumberFunction);
    db->exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
    SyncAll();
    constexpr int kDraws = 300;
    for (const bool function : {false, true}) {
        SCOPED_TRACE(function ? "stored function" : "counter table");
        // A counter without its row: both workstations create it at once.
        const std::string name = function ? "drawn_by_function" : "drawn_from_table";
        Workstation a(db->name(), ports[0], {"draw", name, std::to_string(kDraws)}, function);
        Workstation b(db->name(), ports[1], {"draw", name, std::to_string(kDraws)}, function);
        const auto la = a.finish(120), lb = b.finish(120);
        ASSERT_FALSE(a.stalled || b.stalled) << "the draws stalled (more than 120 s)";
        std::multiset<long long> ids;
        int failed = 0;
        for (const auto* lines : {&la, &lb})
            for (const std::string& l : *lines) {
                if (l.rfind("id ", 0) == 0) ids.insert(std::stoll(l.substr(3)));
                else {
                    ++failed;
                    if (failed <= 5) ADD_FAILURE() << "a draw failed: " << l;
                }
            }
        std::printf("[cluster] %s: %zu ids drawn on two nodes, %d draws failed\n", name.c_str(), ids.size(), failed);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(std::set<long long>(ids.begin(), ids.end()).size(), ids.size()) << "an id was drawn twice";
        if (!ids.empty()) {
            EXPECT_EQ(*ids.begin(), 1);
            EXPECT_EQ(*ids.rbegin(), (long long)ids.size()) << "ids were skipped";
        }
        SyncAll();
        for (size_t n = 0; n < nodes.size(); ++n)
            EXPECT_EQ(Value(n, "select serial_no from serial where name='" + name + "'"), std::to_string(ids.size()))
                << "node " << n + 1;
        // Each committed draw has its copy for the replicas (the counter row's creation has one too).
        const long long copies =
            std::stoll(Value(0, "select count(*) from replicate_log where `sql` like '%" + name + "%'"));
        EXPECT_GE(copies, (long long)ids.size()) << "copies of the draws";
    }
    ExpectSameTablesOnAllNodes();
}

// ---- the stored function at start-up --------------------------------------------------------------

// A node with binary logging and without log_bin_trust_function_creators refuses to create the id
// function: the start-up says so once on the error output with the server's text, shows no box,
// and ids come from table serial.
TEST_F(Cluster, StartUpOnANodeThatRefusesTheFunction) {
    SeedSaveFixture();
    SyncAll();
    jw::Session& node3 = *nodes[2];
    node3.execute("set global log_bin_trust_function_creators=0");
    struct Restore {
        jw::Session& s;
        ~Restore() {
            try {
                s.execute("set global log_bin_trust_function_creators=1");
            } catch (...) {
            }
        }
    } restore{node3};
    const std::string err = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/cluster-startup-" +
                            std::to_string(getpid()) + ".err";
    const std::string cmd = Env("JW_CLUSTER_WORKER") + " --host 127.0.0.1 --port " + std::to_string(ports[2]) +
                            " --db " + db->name() + " --user " + Env("JW_DB_USER") + " --password " +
                            Env("JW_DB_PASSWORD") + " startup 2>" + err;
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out)) lines += buf;
    EXPECT_EQ(pclose(out), 0);
    std::ifstream in(err);
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(err.c_str());
    EXPECT_EQ(lines, "UseServerSerial 0\nid 1\n") << "no message box, ids from table serial";
    EXPECT_EQ(errors.find("Error while create function get_serialnumber: "), 0u) << errors;
    EXPECT_NE(errors.find("log_bin_trust_function_creators"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    std::string where;
    for (size_t n = 0; n < nodes.size(); ++n)
        if (Value(n, "select count(*) from information_schema.routines where routine_schema=database() and "
                     "routine_name='get_serialnumber'") != "0")
            where += (where.empty() ? "" : ",") + std::to_string(n + 1);
    std::printf("[cluster] start-up on node 3 refusing the function: message %s; function on node(s) %s\n",
                errors.substr(0, errors.find('\n')).c_str(), where.empty() ? "none" : where.c_str());
    std::fflush(stdout);
    EXPECT_EQ(where, "") << "the function is on some nodes and not on others";
    ExpectSameTablesOnAllNodes();
}

// ---- saves ----------------------------------------------------------------------------------------

TEST_F(Cluster, SavesOfDifferentVisitsOnTwoNodes) {
    const auto vns = SeedVisits("65030109", 200);
    std::vector<std::string> ca = {"save", std::to_string(NowMs() + 1500), "0", "A"};
    std::vector<std::string> cb = {"save", std::to_string(NowMs() + 1500), "0", "B"};
    for (size_t k = 0; k < vns.size(); ++k) (k % 2 ? cb : ca).push_back(vns[k]);
    Workstation a(db->name(), ports[0], ca), b(db->name(), ports[1], cb);
    auto la = a.finish(), lb = b.finish();
    ASSERT_FALSE(a.stalled || b.stalled) << "the saves stalled";
    auto presses = Presses(la);
    for (const Press& p : Presses(lb)) presses.push_back(p);
    ASSERT_EQ(presses.size(), vns.size());
    const SaveTally t = CheckSaves(presses, vns, true);
    Report("different visits on two nodes", t);
    EXPECT_EQ(t.saved, int(vns.size()));
}

// Two nurses save one visit on two nodes, the second 15 ms after the first; 40 visits.
TEST_F(Cluster, SavesOfOneVisitOnTwoNodes15msApart) {
    const auto vns = SeedVisits("65030119", 40);
    const long long t0 = NowMs() + 1500, period = 400;
    std::vector<std::string> ca = {"save", std::to_string(t0), std::to_string(period), "A"};
    std::vector<std::string> cb = {"save", std::to_string(t0 + 15), std::to_string(period), "B"};
    ca.insert(ca.end(), vns.begin(), vns.end());
    cb.insert(cb.end(), vns.begin(), vns.end());
    Workstation a(db->name(), ports[0], ca), b(db->name(), ports[1], cb);
    auto la = a.finish(), lb = b.finish();
    ASSERT_FALSE(a.stalled || b.stalled) << "the saves stalled";
    auto presses = Presses(la);
    for (const Press& p : Presses(lb)) presses.push_back(p);
    ASSERT_EQ(presses.size(), 2 * vns.size());
    int twice = 0;
    for (const std::string& vn : vns)
        if (std::stoll(Value(0, "select count(*) from ovst_vaccine where vn='" + vn + "'")) > 1) ++twice;
    const SaveTally t = CheckSaves(presses, vns, true);
    Report("one visit on two nodes 15 ms apart", t);
    std::printf("[cluster] visits vaccinated twice: %d of %zu\n", twice, vns.size());
    std::fflush(stdout);
    EXPECT_EQ(twice, 0);
}

// Two nurses save two visits with one label on two nodes, the second 15 ms after the first; 20
// pairs. The label goes to one of them; the other is refused, or took it after the question.
TEST_F(Cluster, SavesOfTwoVisitsWithOneLabelOnTwoNodes15msApart) {
    const auto vns = SeedVisits("65030149", 40);
    const long long t0 = NowMs() + 1500, period = 400;
    std::vector<std::string> ca = {"save", std::to_string(t0), std::to_string(period), "A"};
    std::vector<std::string> cb = {"save", std::to_string(t0 + 15), std::to_string(period), "B"};
    for (size_t k = 0; k < vns.size(); k += 2) {
        ca.push_back(vns[k] + ":C-" + vns[k]);
        cb.push_back(vns[k + 1] + ":C-" + vns[k]);
    }
    Workstation a(db->name(), ports[0], ca), b(db->name(), ports[1], cb);
    auto la = a.finish(), lb = b.finish();
    ASSERT_FALSE(a.stalled || b.stalled) << "the saves stalled";
    std::map<std::string, Press> byVn;
    for (const auto* lines : {&la, &lb})
        for (const Press& p : Presses(*lines)) byVn[p.vn] = p;
    ASSERT_EQ(byVn.size(), vns.size());
    int refused = 0, tookOver = 0;
    for (size_t k = 0; k < vns.size(); k += 2) {
        const std::string& first = vns[k];
        const std::string& second = vns[k + 1];
        const std::string owner = Value(0, "select recipient_vn from vaccine_inventory_label where label_code='C-" + first + "'");
        SCOPED_TRACE("label C-" + first + " given to " + owner);
        ASSERT_TRUE(owner == first || owner == second);
        const std::string other = owner == first ? second : first;
        const Press& won = byVn[owner];
        const Press& lost = byVn[other];
        EXPECT_EQ(won.outcome, "saved") << won.text;
        EXPECT_EQ(Value(0, "select count(*) from ovst_vaccine where vn='" + owner + "'"), "1");
        // The save's own refusal of a label given meanwhile (the window adds that nothing was saved).
        const bool labelRefused = lost.outcome == "failed" && lost.code == 0 &&
                                  lost.text.find("has just been given to VN " + owner) != std::string::npos;
        if (lost.outcome == "saved") {
            // Both stored: only when the label's new owner was asked to take it from the other.
            EXPECT_EQ(won.text, "took:" + other) << "the label was given twice without the question";
            ++tookOver;
        } else {
            EXPECT_TRUE(labelRefused) << lost.outcome << " " << lost.code << " " << lost.text;
            EXPECT_EQ(Value(0, "select count(*) from ovst_vaccine where vn='" + other + "'"), "0")
                << "a refused save stored its vaccination";
            ++refused;
        }
    }
    std::printf("[cluster] two visits with one label on two nodes 15 ms apart: %d refused, %d taken over after the "
                "question, of %zu pairs\n", refused, tookOver, vns.size() / 2);
    std::fflush(stdout);
    ExpectSameTablesOnAllNodes();
}

// ---- resync ---------------------------------------------------------------------------------------

TEST_F(Cluster, ResyncOfOneVisitOnTwoNodes) {
    db->execScript(jw::test::ReadFixture("resync/visit.sql"));
    db->exec("insert into replicate_slave (slave_name, slave_host) values ('replica', 'replica.local')");
    SyncAll();
    constexpr int kRounds = 20;
    const long long t0 = NowMs() + 1500, period = 300;
    Workstation a(db->name(), ports[0], {"resync", std::to_string(t0), std::to_string(period), std::to_string(kRounds),
                                         jw::test::kVisitA});
    Workstation b(db->name(), ports[1], {"resync", std::to_string(t0 + 15), std::to_string(period),
                                         std::to_string(kRounds), jw::test::kVisitA});
    auto la = a.finish(), lb = b.finish();
    ASSERT_FALSE(a.stalled || b.stalled) << "the resyncs stalled";
    int done = 0, failed = 0;
    for (const auto* lines : {&la, &lb})
        for (const std::string& l : *lines) {
            if (l.rfind("resynced ", 0) == 0) ++done;
            else {
                ++failed;
                if (failed <= 5) ADD_FAILURE() << "a resync failed: " << l;
            }
        }
    std::printf("[cluster] resyncs of one visit on two nodes: %d done, %d failed\n", done, failed);
    EXPECT_EQ(done, 2 * kRounds);
    // Whatever ran in between, the visit holds what a resync gives it: one more changes nothing.
    SyncAll();
    const auto before = jw::test::DumpTables(*db, false);
    Workstation last(db->name(), ports[2], {"resync", std::to_string(NowMs()), "0", "1", jw::test::kVisitA});
    ASSERT_EQ(last.finish(), std::vector<std::string>{"resynced " + jw::test::kVisitA});
    SyncAll();
    const auto after = jw::test::DumpTables(*db, false);
    for (const auto& [table, rows] : before)
        if (table != "replicate_log")   // the copies of its statements
            EXPECT_EQ(after.count(table) ? after.at(table) : "<missing>", rows) << "a further resync changed " << table;
    ExpectSameTablesOnAllNodes();
}

// ---- a node lost ----------------------------------------------------------------------------------

// Nurses on nodes 1 and 2 save visit after visit; node 2 is killed (SIGKILL) in the middle and
// started again. A nurse whose press failed presses again. The workstation of node 2 names that
// node alone in DB_SERVER, then node 2 and node 3.
TEST_F(Cluster, NodeKilledDuringSavesAndRejoined) {
    SeedSaveFixture();
    const std::string dir = Env("JW_CLUSTER_DIR");
    int round = 0;
    for (const bool twoHosts : {false, true}) {
        SCOPED_TRACE(twoHosts ? "DB_SERVER node 2 and node 3" : "DB_SERVER node 2");
        const auto vns = AddVisits("6503012" + std::to_string(++round), 120);
        // A visit every 100 ms or so: node 2 dies in the middle of the nurses' work, and node 1's
        // nurse goes on while node 2 is away and while it rejoins.
        std::vector<std::string> ca = {"nurse", "A" + std::to_string(round), "100"},
                                 cb = {"nurse", "B" + std::to_string(round), "100"};
        for (size_t k = 0; k < vns.size(); ++k) (k % 2 ? cb : ca).push_back(vns[k]);
        Workstation a(db->name(), ports[0], ca);
        const std::string server2 =
            twoHosts ? "127.0.0.1:" + std::to_string(ports[1]) + ",127.0.0.1:" + std::to_string(ports[2]) : "127.0.0.1";
        Workstation b(db->name(), ports[1], cb, false, server2);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pid_t node2 = 0;
        {
            std::ifstream in(dir + "/node2/node.pid");
            in >> node2;
        }
        ASSERT_GT(node2, 0);
        ASSERT_EQ(kill(node2, SIGKILL), 0);
        // Node 2 comes back once the others have given it up (a node restarted while they still
        // wait for the old one makes them lose their primary component for a moment).
        {
            jw::Session watch;
            jw::ConnectParams p = db->params();
            p.port = ports[0];
            watch.connect(p);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < giveUp &&
                   watch.query("show status like 'wsrep_cluster_size'").rows[0][1].asText() != "2")
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_EQ(std::system((dir + "/node2/start >>" + dir + "/node2/restart.log 2>&1").c_str()), 0)
            << "node 2 did not rejoin (" << dir << "/node2/error.log)";
        const double rejoin = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
        auto la = a.finish(), lb = b.finish();
        ASSERT_FALSE(a.stalled || b.stalled) << "the saves stalled";
        // The node's sessions are new: open them again.
        {
            jw::ConnectParams p = db->params();
            p.port = ports[1];
            nodes[1] = std::make_unique<jw::Session>();
            nodes[1]->connect(p);
            nodes[1]->execute("set session wsrep_sync_wait=1");
        }
        const auto pa = Presses(la), pb = Presses(lb);
        auto presses = pa;
        presses.insert(presses.end(), pb.begin(), pb.end());
        int lossA = 0, lossB = 0;
        for (const Press& p : pa) lossA += p.outcome == "failed" || p.outcome == "unknown";
        for (const Press& p : pb) lossB += p.outcome == "failed" || p.outcome == "unknown";
        const SaveTally t = CheckSaves(presses, vns, true);
        Report(twoHosts ? "node 2 killed during saves and rejoined, DB_SERVER node 2 and node 3"
                        : "node 2 killed during saves and rejoined, DB_SERVER node 2",
               t);
        std::map<unsigned, int> codes;
        for (const Press& p : pb)
            if (p.outcome == "failed") ++codes[p.code];
        std::string byCode;
        for (const auto& [code, n] : codes) byCode += " " + std::to_string(n) + "x" + std::to_string(code);
        std::printf("[cluster] failed presses: %d on node 1, %d on node 2 (errors:%s); node 2 rejoined in %.1f s\n",
                    lossA, lossB, byCode.c_str(), rejoin);
        std::fflush(stdout);
        EXPECT_EQ(lossA, 0) << "the workstation on the surviving node saw failures";
    }
}

// ---- throughput -----------------------------------------------------------------------------------

// Saves per second of workstations all on node 1, and spread over nodes 1 and 2.
TEST_F(Cluster, ThroughputOfSavesOnOneNodeAndOnTwo) {
    constexpr int kPerWorkstation = 100;
    const auto vns = SeedVisits("65030139", 13 * kPerWorkstation);
    size_t next = 0;
    struct Layout {
        const char* name;
        std::vector<size_t> nodesOf;   // a workstation per entry, on that node
    };
    for (const Layout& layout : {Layout{"1 workstation on node 1", {0}},
                                 Layout{"2 workstations on node 1", {0, 0}},
                                 Layout{"2 workstations, nodes 1 and 2", {0, 1}},
                                 Layout{"4 workstations on node 1", {0, 0, 0, 0}},
                                 Layout{"4 workstations, 2 on node 1 and 2 on node 2", {0, 0, 1, 1}}}) {
        std::vector<std::unique_ptr<Workstation>> ws;
        std::vector<std::string> mine;
        const long long t0 = NowMs() + 1500;
        for (size_t w = 0; w < layout.nodesOf.size(); ++w) {
            std::vector<std::string> c = {"save", std::to_string(t0), "0", "T" + std::to_string(next)};
            for (int k = 0; k < kPerWorkstation; ++k) {
                c.push_back(vns[next]);
                mine.push_back(vns[next++]);
            }
            ws.push_back(std::make_unique<Workstation>(db->name(), ports[layout.nodesOf[w]], c));
        }
        std::vector<Press> presses;
        for (auto& w : ws)
            for (const Press& p : Presses(w->finish())) presses.push_back(p);
        const double seconds = double(NowMs() - t0) / 1000.0;
        const SaveTally t = CheckSaves(presses, mine, false);
        std::printf("[cluster] throughput, %s: %d saves in %.2f s = %.1f saves/s (%d failed)\n", layout.name, t.saved,
                    seconds, t.saved / seconds, t.failed);
        std::fflush(stdout);
    }
}

}  // namespace
