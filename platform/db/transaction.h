#pragma once
// The one way a writer opens a transaction: begun when the guard is made, rolled back when the
// guard goes out of scope without commit(). A transaction the server has rolled back by itself
// (a deadlock) makes commit() raise instead of reporting the writes as saved.
#include "platform/db/session.h"

namespace jw {

class Transaction {
public:
    explicit Transaction(Session& session) : s_(session) { s_.begin(); }
    ~Transaction() {
        if (open_) {
            try {
                s_.rollback();
            } catch (...) {
                // a lost connection has rolled the transaction back on the server already
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Raises DbError when the commit fails; the transaction is over either way.
    void commit() {
        open_ = false;
        s_.commit();
    }
    // Ends it now; errors of a lost connection are the caller's to see.
    void rollback() {
        open_ = false;
        s_.rollback();
    }
    bool open() const { return open_; }
    Session& session() const { return s_; }

private:
    Session& s_;
    bool open_ = true;
};

}  // namespace jw
