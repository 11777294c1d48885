#pragma once
// Makes the server roll back a session's open transaction with a real deadlock.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/db/session.h"
#include "tests/support/testdb/testdb.h"

namespace jw::test {

// `run` sends one statement on the victim's session, which has a transaction open. The victim
// takes row 'dl1' of table serial; another transaction takes 'dl2', writes more rows (the server
// rolls back the smaller transaction) and waits for 'dl1'; then the victim asks for 'dl2'.
// Returns the error of that last statement of the victim.
template <class Run>
DbError ForceDeadlock(TestDatabase& db, Run run) {
    db.exec("insert ignore into serial values ('dl1', 0), ('dl2', 0)");
    run("update serial set serial_no=serial_no+1 where name='dl1'");
    Session other;
    other.connect(db.params());
    other.begin();
    other.execute("update serial set serial_no=serial_no+1 where name='dl2'");
    for (int i = 0; i < 30; ++i) other.execute("insert into serial values ('dlfill" + std::to_string(i) + "', 0)");
    std::thread waiter([&] {
        try {
            other.execute("update serial set serial_no=serial_no+1 where name='dl1'");
        } catch (const std::exception&) {
        }
    });
    const std::string waiting = "select count(*) from information_schema.innodb_trx where trx_state='LOCK WAIT' "
                                "and trx_mysql_thread_id=" + std::to_string(other.threadId());
    // The server refreshes innodb_trx only when it was not read for 100 ms.
    for (int i = 0; i < 100 && db.count(waiting) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::optional<DbError> error;
    try {
        run("update serial set serial_no=serial_no+1 where name='dl2'");
    } catch (const DbError& e) {
        error = e;
    }
    waiter.join();
    other.rollback();
    if (!error) throw std::runtime_error("the victim's transaction was not rolled back");
    return *error;
}

}  // namespace jw::test
