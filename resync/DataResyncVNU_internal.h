#pragma once
// Helpers shared by the resync's steps: guards, quoting, reads.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "connection/DSDMu.h"
#include "platform/core/value.h"
#include "platform/data/clientdataset.h"
#include "resync/DataResyncVNU.h"

namespace resync_detail {

// An error that must end the resync whatever guard it meets: the transaction is gone or cannot
// go on (deadlock, lock-wait timeout, lost connection), or a change log could not be written.
bool IsFatal(const std::exception& e);

// Runs `body`; an ordinary error (a failed statement, a refused conversion, a missing column) is
// dropped and false returned. Fatal errors go on.
template <class Body>
bool Guarded(Body&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
        return false;
    }
}

// As Guarded, with the dropped error's text handed to `onError`.
template <class Body, class OnError>
bool GuardedOr(Body&& body, OnError&& onError) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
        onError(e);
        return false;
    }
}

// A convention-text literal of a value: "..." escaped.
inline std::string Q(std::string_view text) { return QuotedSQL(text); }
// A LIKE pattern matching texts that begin with `prefix` (its %, _ and \ taken literally).
std::string LikePrefix(std::string_view prefix);

// Loads a SELECT into a dataset.
void Load(jw::ClientDataSet& cds, std::string_view sql);
// Stores a dataset's changes against its SELECT text; rows that could not be written raise.
void Store(jw::ClientDataSet& cds, std::string_view selectText);
// The first field of the first row as an integer; Null or no row raise jw::ConvertError.
std::int64_t SQLInt(std::string_view sql);
// As text; Null and no row give "".
std::string SQLText(std::string_view sql);

// Text of a field of the current row ("" for Null).
inline std::string Str(jw::ClientDataSet& cds, std::string_view field) { return cds.FieldByName(field).AsString(); }
inline void Set(jw::ClientDataSet& cds, std::string_view field, const jw::Value& v) {
    cds.FieldByName(field).SetAsVariant(v);
}
// A non-empty text of ASCII digits only.
inline bool IsDigitText(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A serial of `counter` that no row of `table` holds in `column` yet.
std::int64_t DrawUnusedSerial(std::string_view counter, std::string_view table, std::string_view column);
// `count` such serials, drawn together and checked against the table in one statement per draw.
std::vector<std::int64_t> DrawUnusedSerials(std::string_view counter, std::string_view table, std::string_view column,
                                            size_t count);

}  // namespace resync_detail
