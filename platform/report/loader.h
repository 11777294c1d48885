#pragma once
// Builds the template model from a component stream of the report classes.
#include <iosfwd>
#include <string_view>

#include "platform/dfm/dfm.h"
#include "platform/report/model.h"
#include "platform/report/pipeline.h"

namespace jw::report {

// Raises ReportError for a class the engine does not know (naming it and the object), a
// pipeline the set does not hold (naming it), a root that is not a report, a code module that
// cannot be read. Unknown properties are named once each on *warnings (when given) and listed
// in the result; properties that do not change what prints are read and ignored.
// templateName (a file name) names the template in errors; "" = the report object's name.
Template LoadTemplate(const dfm::Object& root, const PipelineSet& pipelines, std::ostream* warnings,
                      std::string_view templateName = {});
// Either stream form; a damaged stream raises ReportError with the reader's position and reason.
Template LoadTemplateStream(std::string_view data, const PipelineSet& pipelines, std::ostream* warnings,
                            std::string_view templateName = {});

}  // namespace jw::report
