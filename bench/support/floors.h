#pragma once
// The floors a benchmark of the data path is measured against, timed on the sessions the work
// itself runs on, interleaved with it (work, floors, work, floors ...):
//  - N x "select 1": one empty round trip for each statement the work sent, each on the session
//    that sent it;
//  - the replayed statements: the work's own statements, captured from the statement stream and
//    sent again one round trip each on the same sessions, switched to a scratch copy of the
//    database. No client does better without pipelining.
// Header only; the benchmark links the data module.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "platform/core/strings.h"
#include "tests/support/testdb/testdb.h"

namespace jw::bench {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Spread {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double median() const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

struct Sent {
    jw::Session* session;
    std::string text;
};

// Listens to the data module's statement stream (main and counter session) while it lives.
class Capture {
public:
    Capture() {
        listener_ = DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) {
            if (on_ && e.accepted) sent.push_back({const_cast<jw::Session*>(e.session), e.text});
        });
    }
    ~Capture() { listener_.remove(); }
    void start() { sent.clear(); on_ = true; }
    void stop() { on_ = false; }
    std::vector<Sent> sent;

private:
    bool on_ = false;
    jw::StatementStream::Subscription listener_;
};

// A copy of every table of the database (rows, keys, triggers left out), made with raw statements.
inline void CopyDatabase(jw::test::TestDatabase& db, const std::string& copy) {
    db.exec("drop database if exists `" + copy + "`");
    db.exec("create database `" + copy + "` default character set " + db.charset());
    for (const auto& t : db.rows("select table_name from information_schema.tables where table_schema = database() "
                                 "and table_type = 'BASE TABLE'")) {
        db.exec("create table `" + copy + "`.`" + *t[0] + "` like `" + *t[0] + "`");
        db.exec("insert into `" + copy + "`.`" + *t[0] + "` select * from `" + *t[0] + "`");
    }
}

// N x "select 1", each on the session that sent the statement.
inline double SelectOneFloor(const std::vector<Sent>& sent) {
    auto t0 = Clock::now();
    for (const Sent& s : sent) s.session->query("select 1");
    return Micros(Clock::now() - t0);
}

// The statements again, one round trip each, on their sessions switched to `scratch`; the
// sessions' hooks are off meanwhile (nothing is traced or copied). Statements the copy refuses
// still cost their round trip.
inline double ReplayFloor(const std::vector<Sent>& sent, const std::string& scratch, const std::string& home) {
    std::vector<jw::Session*> sessions;
    for (const Sent& s : sent)
        if (std::find(sessions.begin(), sessions.end(), s.session) == sessions.end()) sessions.push_back(s.session);
    // No copies and no transactions of their own for replayed writes: the copies the work made
    // are among its statements.
    const std::string kind = DatabaseKind;
    DatabaseKind.clear();
    for (jw::Session* s : sessions) {
        s->setHook(nullptr);
        s->execute("use `" + scratch + "`");
    }
    auto t0 = Clock::now();
    for (const Sent& s : sent) {
        try {
            if (jw::StartsText("select", s.text) || jw::StartsText("show", s.text)) s.session->queryOrRun(s.text);
            else s.session->execute(s.text);
        } catch (const jw::DbError&) {
        }
    }
    const double us = Micros(Clock::now() - t0);
    auto hook = [](const jw::StatementEvent& e) { (*DSDM).DSDBMonitor(e); };
    for (jw::Session* s : sessions) {
        if (s->inTransaction()) s->rollback();
        s->execute("use `" + home + "`");
        s->setHook(hook);
    }
    DatabaseKind = kind;
    return us;
}

// CPU time of the calling thread.
inline double ThreadCpuMicros() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

}  // namespace jw::bench
