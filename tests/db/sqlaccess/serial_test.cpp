// Ids from the counter table and from the stored function.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "tests/support/testdb/module.h"

using jw::test::ConnectedModule;

namespace {

// Another connection can write the table at once: nobody holds a lock on it.
void ExpectUnlocked(jw::test::TestDatabase& db) {
    db.exec("set session lock_wait_timeout = 2");
    EXPECT_NO_THROW(db.exec("insert into serial values ('probe_unlocked', 1)"));
    db.exec("delete from serial where name = 'probe_unlocked'");
}

}  // namespace

TEST(GetSerialNumber, TableRoad) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('held', 41), ('reset', NULL)");
    struct Case { const char* name; std::int64_t first; };
    const Case cases[] = {
        {"new_counter", 1},   // a missing row is created
        {"held", 42},
        {"reset", 1},         // a NULL number starts again from 0
        {"O'Neil", 1},        // the name is escaped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetSerialNumber(c.name), c.first);
        EXPECT_EQ(GetSerialNumber(c.name), c.first + 1);
    }
    EXPECT_EQ(m.db.count("select count(*) from serial"), 4);
    ExpectUnlocked(m.db);
    // Its statements pass the statement monitor like the main session's.
    std::vector<std::string> seen;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
        EXPECT_EQ(e.session, &DSDM->SerialConnection);
        seen.push_back(e.text);
    });
    // An existing counter costs one atomic statement, no lock and no read.
    EXPECT_EQ(GetSerialNumber("held"), 44);
    EXPECT_EQ(seen, std::vector<std::string>{"update serial set serial_no=LAST_INSERT_ID(serial_no+1) where name='held'"});
}

TEST(GetSerialNumber, ServerRoad) {
    ConnectedModule m;
    m.db.exec(kCreateSerialNumberFunction);   // as the start-up configuration sends it
    m.db.exec("insert into serial values ('held', 7), ('nulled', NULL)");
    UseServerSerial = true;
    EXPECT_EQ(GetSerialNumber("fresh"), 1);
    EXPECT_EQ(GetSerialNumber("fresh"), 2);
    EXPECT_EQ(GetSerialNumber("held"), 8);
    EXPECT_EQ(GetSerialNumber("nulled"), 1);   // a NULL number starts again from 0
    EXPECT_EQ(GetSerialNumber(""), 1);         // the empty name counts as 'test'
    EXPECT_EQ(m.db.value("select serial_no from serial where name='test'"), "1");
    EXPECT_EQ(m.db.value("select serial_no from serial where name='fresh'"), "2");
    ResetDSDM();
    EXPECT_FALSE(UseServerSerial);
}

// A failing draw leaves nothing held. A counter session that the server closed while it was idle
// (a KILL, an idle timeout, a restart) is opened again by the next draw, which then succeeds.
TEST(GetSerialNumber, AFailedDrawHoldsNothingAndAClosedSessionReopens) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('full', 2147483647)");   // +1 is out of range for INT
    EXPECT_THROW(GetSerialNumber("full"), jw::DbError);
    ExpectUnlocked(m.db);
    EXPECT_EQ(GetSerialNumber("after"), 1);
    EXPECT_EQ(m.db.value("select serial_no from serial where name='full'"), "2147483647");
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "copies made" : "no copies");
        DatabaseKind = copies ? "MySQL" : "";
        const unsigned long before = DSDM->SerialConnection.threadId();
        m.db.exec("KILL " + std::to_string(before));
        EXPECT_EQ(GetSerialNumber("after"), copies ? 3 : 2);
        EXPECT_NE(DSDM->SerialConnection.threadId(), before);
        ExpectUnlocked(m.db);
    }
    EXPECT_EQ(m.db.count("select count(*) from replicate_log where `sql` like 'update serial %'"), 1);
    DatabaseKind = "";
}

// Blocks of numbers: k consecutive numbers in one statement, the first returned; a new counter's
// first block starts at 1; the stored function's run draws blocks from the table as well.
TEST(GetSerialNumbers, ReservesConsecutiveNumbersInOneStatement) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('held', 41), ('nulled', NULL)");
    std::vector<std::string> seen;
    auto listener = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) { seen.push_back(e.text); });
    EXPECT_EQ(GetSerialNumbers("held", 5), 42);
    EXPECT_EQ(seen, std::vector<std::string>{"update serial set serial_no=LAST_INSERT_ID(serial_no+5) where name='held'"});
    EXPECT_EQ(GetSerialNumber("held"), 47);
    EXPECT_EQ(GetSerialNumbers("fresh", 11), 1);
    EXPECT_EQ(GetSerialNumbers("nulled", 3), 1);
    EXPECT_EQ(GetSerialNumbers("nulled", 1), 4);
    EXPECT_EQ(m.db.value("select serial_no from serial where name='fresh'"), "11");
    EXPECT_THROW(GetSerialNumbers("held", 0), std::invalid_argument);
    // A missing row is created without any table lock.
    for (const std::string& t : seen) EXPECT_EQ(t.find("LOCK"), std::string::npos) << t;
    m.db.exec(kCreateSerialNumberFunction);
    UseServerSerial = true;
    EXPECT_EQ(GetSerialNumbers("held", 2), 48);
    EXPECT_EQ(GetSerialNumber("held"), 50);
}

// Eight processes draw from one counter at the same time: every id once, none missing.
TEST(GetSerialNumber, EightProcessesDrawDistinctIdsWithoutGaps) {
    constexpr int kProcesses = 8;
    constexpr int kIds = 500;
    ConnectedModule m;
    std::vector<std::pair<pid_t, int>> children;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves the parent's connections alone and never runs destructors.
            close(fds[0]);
            std::ostringstream out;
            int rc = 0;
            try {
                DSDM = new TDSDM();
                DSDM->ConnectValues = jw::test::ConnectValuesOf(m.db.params());
                DSDM->CheckConnection();
                for (int i = 0; i < kIds; ++i) out << GetSerialNumber("load_counter") << '\n';
            } catch (const std::exception& e) {
                out << "error " << e.what() << '\n';
                rc = 1;
            }
            std::string s = out.str();
            for (size_t done = 0; done < s.size();) {
                ssize_t w = write(fds[1], s.data() + done, s.size() - done);
                if (w <= 0) break;
                done += size_t(w);
            }
            _exit(rc);
        }
        close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    std::vector<std::int64_t> ids;
    for (auto [pid, fd] : children) {
        std::string text;
        char buf[4096];
        for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(r));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.substr(0, 300);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != 'e') ids.push_back(std::stoll(line));
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::int64_t> expected(kProcesses * kIds);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(m.db.value("select serial_no from serial where name='load_counter'"),
              std::to_string(kProcesses * kIds));
    ExpectUnlocked(m.db);
}

// Eight workstations draw from a counter nobody has used yet, all at once, each on a connection of
// its own: every call gets an id, no id twice, none missing. On the table road some of them still
// run the older locked sequence, with which the atomic statement must serialise.
TEST(GetSerialNumber, EightConnectionsDrawFromANewCounterAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kIds = 90;
    enum Road { Function, Table, TableBesideLockers };
    for (Road road : {Function, Table, TableBesideLockers}) {
        SCOPED_TRACE(road == Function ? "function" : road == Table ? "table" : "table beside lockers");
        ConnectedModule m;
        m.db.exec(kCreateSerialNumberFunction);
        // Workstations still locking the table need the row; a new counter on the other roads.
        if (road == TableBesideLockers) m.db.exec("insert into serial values ('new_counter', 0)");
        std::latch start(kThreads);
        std::mutex mu;
        std::vector<std::int64_t> ids;
        std::vector<std::string> errors;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<std::int64_t> mine;
                std::string error;
                try {
                    jw::Session s;
                    s.connect(m.db.params());
                    const bool locker = road == TableBesideLockers && t % 2 == 1;
                    start.arrive_and_wait();
                    for (int i = 0; i < kIds; ++i) {
                        if (locker) {
                            s.execute("LOCK TABLES serial WRITE");
                            s.execute("update serial set serial_no=serial_no+1 where name='new_counter'");
                            mine.push_back(s.query("select serial_no from serial where name='new_counter'").rows.at(0).at(0).asInt());
                            s.execute("UNLOCK TABLES");
                        } else {
                            mine.push_back(DrawSerialNumber(s, "new_counter", road == Function));
                        }
                    }
                } catch (const std::exception& e) {
                    error = e.what();
                }
                std::lock_guard<std::mutex> lock(mu);
                ids.insert(ids.end(), mine.begin(), mine.end());
                if (!error.empty()) errors.push_back(error);
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(errors, std::vector<std::string>{});
        std::sort(ids.begin(), ids.end());
        std::vector<std::int64_t> expected(kThreads * kIds);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(m.db.count("select serial_no from serial where name='new_counter'"), kThreads * kIds);
        EXPECT_EQ(m.db.count("select count(*) from serial where name='new_counter'"), 1);
        ExpectUnlocked(m.db);
    }
}

// Conflicts (1213, 1205) are retried with growing pauses for about two seconds; what still fails
// then reaches the caller. The function and the trigger here stand in for a contended counter:
// they raise the error while @conflicts (a session variable, kept across the failed statements) is
// above 0. A trigger on the table also leaves the statement's result without the id: it is read
// from LAST_INSERT_ID().
TEST(GetSerialNumber, ConflictsAreRetriedForAboutTwoSeconds) {
    ConnectedModule m;
    m.db.exec("create function get_serialnumber(p varchar(150)) returns int begin "
              "set @calls = ifnull(@calls, 0) + 1; "
              "if @conflicts > 0 then set @conflicts = @conflicts - 1; "
              "signal sqlstate '40001' set mysql_errno = 1213, message_text = 'Deadlock found when trying to get lock'; "
              "end if; return 41; end");
    for (bool function : {true, false}) {
        SCOPED_TRACE(function ? "function" : "table");
        if (!function) m.db.exec("create trigger serial_conflicts before update on serial for each row begin "
                                 "set @calls = ifnull(@calls, 0) + 1; "
                                 "if @conflicts > 0 then set @conflicts = @conflicts - 1; "
                                 "signal sqlstate 'HY000' set mysql_errno = 1205, message_text = 'Lock wait timeout exceeded'; "
                                 "end if; end");
        if (!function) m.db.exec("insert into serial values ('c', 40)");
        for (bool own : {false, true}) {
            if (function && own) continue;
            jw::Session s;
            s.connect(m.db.params());
            s.execute("set @conflicts = 4, @calls = 0");
            EXPECT_EQ(DrawSerialNumbers(s, "c", 1, function, own), function ? 41 : (own ? 42 : 41));
            EXPECT_EQ(s.query("select @calls").rows.at(0).at(0).asInt(), 5);
            s.execute("set @conflicts = 100000, @calls = 0");
            const auto start = std::chrono::steady_clock::now();
            try {
                DrawSerialNumbers(s, "c", 1, function, own);
                ADD_FAILURE() << "no error";
            } catch (const jw::DbError& e) {
                EXPECT_EQ(e.code(), function ? 1213u : 1205u);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_GT(seconds, 1.0);
            EXPECT_LT(seconds, 4.0);
            EXPECT_GT(s.query("select @calls").rows.at(0).at(0).asInt(), 6);
            EXPECT_FALSE(s.inTransaction());
        }
    }
}
