/*
 * Reads field values from a pipeline's current row and keeps a set of named pipelines, found by
 * case-insensitive name.
 */
#include "platform/report/pipeline.h"

#include "platform/core/strings.h"

namespace jw::report {

Value Pipeline::FieldValue(std::string_view field) const {
    int i = data_.fieldIndex(field);
    // The field is checked before the row, so a missing field raises even at end of data.
    if (i < 0) throw ReportError("Field '" + std::string(field) + "' not found in pipeline " + name_);
    if (pos_ >= data_.rows.size()) return Value();
    return data_.rows[pos_][std::size_t(i)];
}

PipelineSet PipelineSet::Standard() {
    PipelineSet s;
    s.Add("DBPipeline");
    // Link pipelines are numbered 1 to 10, so the set starts with eleven pipelines.
    for (int i = 1; i <= 10; ++i) s.Add("DBPipeLineLink" + std::to_string(i));
    return s;
}

Pipeline& PipelineSet::Add(const std::string& userName) {
    // A name already present, in any case, returns that pipeline instead of adding a second one.
    if (Pipeline* p = Find(userName)) return *p;
    list_.push_back(std::make_shared<Pipeline>(userName));
    return *list_.back();
}

Pipeline* PipelineSet::Find(std::string_view name) const {
    for (const auto& p : list_)
        if (SameText(p->Name(), name)) return p.get();
    // The "pp" form is tried only when the full name matched none, so ppX finds X.
    if (name.size() > 2 && StartsText("pp", name))
        for (const auto& p : list_)
            if (SameText(p->Name(), name.substr(2))) return p.get();
    return nullptr;
}

}  // namespace jw::report
