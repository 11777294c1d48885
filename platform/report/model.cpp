/*
 * Makes deep copies of report models: bands, groups and components are rebuilt recursively, so
 * region children and subreport child models are new objects, not shared with the source model.
 */
#include "platform/report/model.h"

namespace jw::report {

namespace {
std::unique_ptr<Band> CloneBand(const std::unique_ptr<Band>& b);

Component CloneComponent(const Component& c) {
    // The plain copy also copies the shared child pointer inside each nested component, so the
    // children are cleared and cloned again.
    Component out = c;
    out.children.clear();
    for (const auto& ch : c.children) out.children.push_back(CloneComponent(ch));
    // A subreport gets its own child model, so changes to the copy leave the source untouched.
    if (c.child) out.child = CloneModel(*c.child);
    return out;
}

std::unique_ptr<Band> CloneBand(const std::unique_ptr<Band>& b) {
    // A band that is absent stays absent in the copy.
    if (!b) return nullptr;
    auto out = std::make_unique<Band>(*b);
    out->components.clear();
    for (const auto& c : b->components) out->components.push_back(CloneComponent(c));
    return out;
}
}  // namespace

std::shared_ptr<ReportModel> CloneModel(const ReportModel& m) {
    // Fields are copied one by one because the unique_ptr bands make ReportModel and Group
    // non-copyable.
    auto r = std::make_shared<ReportModel>();
    r->name = m.name;
    r->className = m.className;
    r->printer = m.printer;
    r->pipeline = m.pipeline;
    r->units = m.units;
    r->code = m.code;
    r->handlers = m.handlers;
    r->title = CloneBand(m.title);
    r->header = CloneBand(m.header);
    r->detail = CloneBand(m.detail);
    r->footer = CloneBand(m.footer);
    r->summary = CloneBand(m.summary);
    for (const auto& g : m.groups) {
        Group ng;
        ng.name = g.name;
        ng.userName = g.userName;
        ng.pipeline = g.pipeline;
        ng.breakName = g.breakName;
        ng.newPage = g.newPage;
        ng.reprintOnSubsequentPage = g.reprintOnSubsequentPage;
        ng.resetPageNo = g.resetPageNo;
        ng.header = CloneBand(g.header);
        ng.footer = CloneBand(g.footer);
        r->groups.push_back(std::move(ng));
    }
    return r;
}

}  // namespace jw::report
