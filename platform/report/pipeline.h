#pragma once
// Named data pipelines: the rows a template's data components, groups and subreports read.
// "DBPipeline" carries the print's query; "DBPipeLineLink1".."DBPipeLineLink10" start empty and
// report code may refill them while the report generates (a subreport prints its pipeline's rows
// as they are when it prints).
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/packet.h"

namespace jw::report {

// A template that cannot be loaded or a report that cannot be generated.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Pipeline {
public:
    explicit Pipeline(std::string userName) : name_(std::move(userName)) {}
    const std::string& Name() const { return name_; }

    // New rows (a copy: later changes of the source do not reach the report); cursor first.
    void SetData(const Packet& p) { data_ = p; pos_ = 0; }
    void SetData(Packet&& p) { data_ = std::move(p); pos_ = 0; }
    void Clear() { data_ = Packet{}; pos_ = 0; }
    const Packet& Data() const { return data_; }

    int RecordCount() const { return int(data_.rows.size()); }
    int RecNo() const { return int(pos_); }  // 0-based
    void First() { pos_ = 0; }
    void Next() { if (pos_ < data_.rows.size()) ++pos_; }
    void MoveTo(std::size_t row) { pos_ = row < data_.rows.size() ? row : data_.rows.size(); }
    bool Eof() const { return pos_ >= data_.rows.size(); }
    bool HasField(std::string_view field) const { return data_.fieldIndex(field) >= 0; }
    // The current row's value; Null past the last row. A field the pipeline does not have raises
    // ReportError naming field and pipeline.
    Value FieldValue(std::string_view field) const;

private:
    std::string name_;
    Packet data_;
    std::size_t pos_ = 0;
};

class PipelineSet {
public:
    // "DBPipeline" and "DBPipeLineLink1".."DBPipeLineLink10", all empty.
    static PipelineSet Standard();
    Pipeline& Add(const std::string& userName);
    // By user name, case-insensitive; a component name with the platform's "pp" prefix
    // (ppDBPipeline) finds the pipeline named without it. nullptr when absent.
    Pipeline* Find(std::string_view name) const;
    const std::vector<std::shared_ptr<Pipeline>>& All() const { return list_; }

private:
    std::vector<std::shared_ptr<Pipeline>> list_;
};

}  // namespace jw::report
