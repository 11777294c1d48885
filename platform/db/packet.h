#pragma once
// A data packet: a result set with its field metadata, the unit of exchange between the
// database session, client datasets and the SQL access layer. Rows are kept in server order;
// Null is a value of its own, apart from "".
#include <string>
#include <vector>

#include "platform/core/strings.h"
#include "platform/core/value.h"

namespace jw {

enum class FieldType {
    SmallInt,   // 8/16-bit integer columns
    Integer,    // 24/32-bit signed integer columns
    LargeInt,   // BIGINT, unsigned INT, COUNT(*)
    Float,      // FLOAT, DOUBLE
    Decimal,    // DECIMAL / NUMERIC: exact
    Date,
    Time,
    DateTime,   // DATETIME, TIMESTAMP
    String,     // CHAR, VARCHAR, ENUM, SET
    Memo,       // TEXT columns
    Blob,       // binary columns: never converted between encodings
    Boolean,
};

struct FieldDef {
    std::string name;          // column label as the statement names it
    std::string originTable;   // table the column comes from ("" for expressions)
    std::string originColumn;  // column in that table
    FieldType type = FieldType::String;
    int size = 0;              // characters for text, 0 when not applicable
    int decimals = 0;
    bool key = false;          // part of the primary key of its table
    bool nullable = true;
    bool autoIncrement = false;
};

using Row = std::vector<Value>;

struct Packet {
    std::vector<FieldDef> fields;
    std::vector<Row> rows;

    bool empty() const { return fields.empty(); }
    // Index of a field by name, case-insensitive; -1 when absent.
    int fieldIndex(std::string_view name) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (SameText(fields[i].name, name)) return int(i);
        return -1;
    }
};

}  // namespace jw
