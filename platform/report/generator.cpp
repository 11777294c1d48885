/*
 * Builds a Document from a ReportModel. Run sets column positions and starting variable values,
 * then RunReport prints the title, the data and the summary. Traverse walks the pipeline's
 * records, finds group breaks and prints group headers, details and footers through PrintBand.
 * PrintBand moves to a fresh column or page when needed (Advance, FinishPage, StartPage), lays the
 * band out with LayoutBand and EmitComponent, and spreads a tall band over several pages. Page
 * variables that need the page count are written into their text items after the last page, and
 * Save and Restore snapshot the state so a group kept together can be laid out again.
 */
#include "platform/report/generator.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/report/barcode.h"
#include "platform/report/rtf.h"
#include "platform/report/text_layout.h"
#include "platform/script/delphi_format.h"

namespace jw::report {

namespace {

// Kinds whose text TextOf produces and LayoutBand breaks into lines; every other kind skips text
// layout and is drawn by EmitComponent alone.
bool IsTextKind(ComponentKind k) {
    switch (k) {
        case ComponentKind::Label: case ComponentKind::DBText: case ComponentKind::Memo:
        case ComponentKind::DBMemo: case ComponentKind::SystemVariable: case ComponentKind::Variable:
        case ComponentKind::DBCalc: case ComponentKind::RichText: case ComponentKind::DBRichText:
            return true;
        default:
            return false;
    }
}

// Their text needs the page number or the page count, so TextOf marks them deferred and Run
// rewrites them once every page exists.
bool PageDependent(SysVarType t) {
    return t == SysVarType::PageNo || t == SysVarType::PageNoDesc || t == SysVarType::PageCount ||
           t == SysVarType::PageSet;
}

// Numeric data types start at integer 0, Boolean at false, and the date and time types at DateTime
// 0. Any other type name, an empty one included, starts as an empty string.
ScriptValue InitialValue(const std::string& dataType) {
    static const char* numeric[] = {"dtInteger", "dtLongint", "dtSingle", "dtDouble", "dtExtended",
                                    "dtCurrency", "dtLargeInt"};
    for (const char* n : numeric)
        if (SameText(dataType, n)) return ScriptValue(std::int64_t(0));
    if (SameText(dataType, "dtBoolean")) return ScriptValue(false);
    if (SameText(dataType, "dtDate") || SameText(dataType, "dtTime") || SameText(dataType, "dtDateTime"))
        return ScriptValue(DateTime{0});
    return ScriptValue(std::string());
}

// Positions and sizes report code may set are kept within 100 m, so layout arithmetic cannot
// overflow whatever a script writes.
constexpr Mm kMaxExtent = 100'000'000;
// Clamps to [lo, 100,000,000]. A left of -200,000,000 becomes -100,000,000, and a width of -5
// becomes 0 when lo is 0.
Mm Bound(Mm v, Mm lo = -kMaxExtent) { return std::clamp<Mm>(v, lo, kMaxExtent); }
constexpr double kMaxFontPoints = 1000;

// The vertical extent of an item on its band or page.
void Extent(const PageItem& it, Mm& top, Mm& height) {
    // A line's top is its higher end and its height the distance between its ends, whichever way
    // it is drawn; every other item uses its box.
    std::visit([&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, LineItem>) { top = std::min(item.y1, item.y2); height = std::abs(item.y2 - item.y1); }
        else { top = item.box.y; height = item.box.h; }
    }, it);
}

// Cuts a band's items at a height: text lines that do not end above it go, boxes and lines
// end there.
void CutItems(std::vector<PageItem>& items, std::vector<std::pair<std::size_t, const Component*>>& deferred, Mm limit) {
    // Example with limit 10000: a text line from 9000 to 11000 is dropped, a rectangle at 8000
    // with height 5000 is cut to 2000 high, and any item starting at 10000 or lower goes.
    std::vector<PageItem> kept;
    std::vector<std::size_t> newIndex(items.size(), SIZE_MAX);
    for (std::size_t k = 0; k < items.size(); ++k) {
        PageItem& it = items[k];
        Mm top = 0, h = 0;
        Extent(it, top, h);
        if (top >= limit) continue;
        if (std::holds_alternative<TextItem>(it)) {
            // A text line at the band's very top stays even when it is taller than the limit, so a
            // cut band keeps at least its first line.
            if (top + h > limit && top > 0) continue;
        } else if (auto* l = std::get_if<LineItem>(&it)) {
            l->y1 = std::min(l->y1, limit);
            l->y2 = std::min(l->y2, limit);
        } else {
            std::visit([&](auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (!std::is_same_v<T, LineItem>) item.box.h = std::min(item.box.h, limit - item.box.y);
            }, it);
        }
        newIndex[k] = kept.size();
        kept.push_back(std::move(it));
    }
    items = std::move(kept);
    // Items were dropped, so deferred positions are mapped to their new indices, and those of
    // dropped text lines are removed.
    std::vector<std::pair<std::size_t, const Component*>> d;
    for (auto& [idx, comp] : deferred)
        if (newIndex[idx] != SIZE_MAX) d.emplace_back(newIndex[idx], comp);
    deferred = std::move(d);
}

}  // namespace

// A band's components in layout order, with what each one's place depends on.
struct Band::Plan {
    std::vector<Component*> comps;    // a region's children follow their region
    std::vector<int> parent;          // the region a component is in, or -1
    std::vector<int> rel;             // its ShiftRelativeTo component, or -1
    std::vector<int> sub;             // the subreport it follows down (through ShiftRelativeTo), or -1
    // Each region's direct children by index; a region's growth is worked out from them.
    std::vector<std::vector<int>> children;
    // Nodes 2i (where component i moves to) and 2i+1 (how much it grows), each after what it
    // depends on; a cycle of ShiftRelativeTo is cut where it closes.
    std::vector<int> order;
    bool withParent = false;          // some component follows the band's final height
};

namespace {

// Builds the plan once per band, and LayoutBand keeps it in band.plan. Components are numbered in
// pre-order. ShiftRelativeTo names are matched upper-cased against both name and userName; the
// first component with a given name wins, and a component naming itself or an unknown name gets no
// relation. The dependency nodes are then sorted so each comes after what it needs, and sub is
// filled along that order.
std::shared_ptr<Band::Plan> MakePlan(Band& band) {
    auto plan = std::make_shared<Band::Plan>();
    auto& P = *plan;
    // Pre-order without recursion: regions may nest as deep as a stream allows.
    std::vector<std::pair<std::vector<Component>*, int>> stack;
    // For each list on the stack, the index of its next component.
    std::vector<std::size_t> pos;
    stack.emplace_back(&band.components, -1);
    pos.push_back(0);
    while (!stack.empty()) {
        auto [list, parent] = stack.back();
        std::size_t& k = pos.back();
        if (k >= list->size()) { stack.pop_back(); pos.pop_back(); continue; }
        Component& c = (*list)[k++];
        const int idx = int(P.comps.size());
        P.comps.push_back(&c);
        P.parent.push_back(parent);
        P.children.emplace_back();
        if (parent >= 0) P.children[std::size_t(parent)].push_back(idx);
        if (c.shiftWithParent || c.stretchWithParent) P.withParent = true;
        if (!c.children.empty()) {
            stack.emplace_back(&c.children, idx);
            pos.push_back(0);
        }
    }
    const std::size_t n = P.comps.size();
    P.rel.assign(n, -1);
    P.sub.assign(n, -1);
    bool anyRel = false;
    // Without any ShiftRelativeTo, the name map is not built.
    for (auto* c : P.comps) anyRel = anyRel || !c->shiftRelativeTo.empty();
    if (anyRel) {
        std::unordered_map<std::string, int> byName;
        for (std::size_t i = 0; i < n; ++i) {
            byName.emplace(UpperCase(P.comps[i]->name), int(i));
            byName.emplace(UpperCase(P.comps[i]->userName), int(i));
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (P.comps[i]->shiftRelativeTo.empty()) continue;
            auto it = byName.find(UpperCase(P.comps[i]->shiftRelativeTo));
            if (it != byName.end() && it->second != int(i)) P.rel[i] = it->second;
        }
    }
    auto withParent = [&](int i) { return P.comps[std::size_t(i)]->shiftWithParent || P.comps[std::size_t(i)]->stretchWithParent; };
    // Position node 2i needs its region's position, plus either the ShiftRelativeTo component's
    // position and growth or, when it shifts with its region, the region's growth. A region's
    // growth node needs its own position and its children's positions and growth. Children that
    // follow the region are left out, since they depend on that growth. Other growth nodes need
    // nothing, because text growth is known before placing.
    auto deps = [&](int node, std::vector<int>& out) {
        out.clear();
        const int i = node / 2;
        const std::size_t u = std::size_t(i);
        if (node % 2 == 0) {
            if (P.parent[u] >= 0) out.push_back(2 * P.parent[u]);
            if (P.rel[u] >= 0) { out.push_back(2 * P.rel[u]); out.push_back(2 * P.rel[u] + 1); }
            else if (P.comps[u]->shiftWithParent && P.parent[u] >= 0) out.push_back(2 * P.parent[u] + 1);
        } else if (P.comps[u]->kind == ComponentKind::Region) {
            out.push_back(2 * i);
            for (int k : P.children[u])
                if (!withParent(k)) { out.push_back(2 * k); out.push_back(2 * k + 1); }
        }
    };
    // Depth first, post-order, without recursion: a chain of 20,000 labels is one walk.
    std::vector<char> state(2 * n, 0);  // 0 new, 1 on the path, 2 done
    // The walk's stack: each node with the dependencies it still has to visit.
    std::vector<std::pair<int, std::vector<int>>> path;
    for (int root = 0; root < int(2 * n); ++root) {
        if (state[std::size_t(root)]) continue;
        state[std::size_t(root)] = 1;
        path.emplace_back(root, std::vector<int>{});
        deps(root, path.back().second);
        while (!path.empty()) {
            auto& [node, pending] = path.back();
            if (pending.empty()) {
                state[std::size_t(node)] = 2;
                P.order.push_back(node);
                path.pop_back();
                continue;
            }
            int next = pending.back();
            pending.pop_back();
            // A dependency still on the path closes a cycle; skipping it orders this node before
            // it, which cuts the cycle there.
            if (state[std::size_t(next)]) continue;  // done, or a cycle closing
            state[std::size_t(next)] = 1;
            std::vector<int> d;
            deps(next, d);
            path.emplace_back(next, std::move(d));
        }
    }
    // The order puts a component's ShiftRelativeTo and region positions before its own, so their
    // sub is already set. A label below subreport S gets S, a label below that label gets S too,
    // and a region's children inherit the region's.
    for (int node : P.order) {
        if (node % 2) continue;
        const std::size_t i = std::size_t(node / 2);
        const int r = P.rel[i];
        if (r >= 0) P.sub[i] = P.comps[std::size_t(r)]->kind == ComponentKind::SubReport ? r : P.sub[std::size_t(r)];
        else if (P.parent[i] >= 0) P.sub[i] = P.sub[std::size_t(P.parent[i])];
    }
    return plan;
}

}  // namespace

// An environment value that is not a positive integer leaves the limit at 10000; larger values are
// capped at INT_MAX.
int Generator::MaxPages() {
    if (const char* e = std::getenv("JW_REPORT_MAX_PAGES")) {
        std::int64_t n = 0;
        if (TryStrToInt(e, n) && n > 0) return int(std::min<std::int64_t>(n, INT_MAX));
    }
    return 10000;
}

Pipeline* Generator::PipelineOf(const std::string& name) const {
    return name.empty() ? nullptr : pipelines_.Find(name);
}

// Pre-order over the report's own bands, then each group's header and footer. It does not enter
// subreports (c.child), which callers walk themselves.
void Generator::ForEachComponent(ReportModel& r, const std::function<void(Component&)>& fn) {
    std::function<void(std::vector<Component>&)> walk = [&](std::vector<Component>& list) {
        for (auto& c : list) {
            fn(c);
            walk(c.children);
        }
    };
    for (Band* b : {r.title.get(), r.header.get(), r.detail.get(), r.footer.get(), r.summary.get(), r.columnHeader.get(),
                    r.columnFooter.get()})
        if (b) walk(b->components);
    for (auto& g : r.groups) {
        if (g.header) walk(g.header->components);
        if (g.footer) walk(g.footer->components);
    }
}

Document Generator::Run() {
    printTime_ = Now();
    doc_ = Document{};
    doc_.title = model_.printer.documentName;
    maxPages_ = MaxPages();
    const auto& ps = model_.printer;
    const Mm printable = ps.pageWidth() - ps.marginLeft - ps.marginRight;
    const std::size_t columns = std::size_t(std::clamp(model_.columns, 1, 100));
    // Example: printable 190000, three columns with columnWidth 60000 and a negative columnSpacing
    // give a gap of (190000 - 180000) / 2 = 5000. The columns then start at marginLeft plus 0,
    // 65000 and 130000. Where columnPositions gives an offset, it replaces the computed one.
    const Mm width = model_.columnWidth > 0 ? std::min(model_.columnWidth, printable) : printable / Mm(columns);
    const Mm gap = model_.columnSpacing >= 0 ? model_.columnSpacing
                   : columns > 1 ? std::max<Mm>(0, (printable - width * Mm(columns)) / Mm(columns - 1)) : 0;
    columnX_.clear();
    columnWidth_ = width;
    for (std::size_t i = 0; i < columns; ++i)
        columnX_.push_back(ps.marginLeft + (i < model_.columnPositions.size() ? model_.columnPositions[i] : Mm(i) * (width + gap)));
    // Walks the report and every subreport model. varEvents_ is set only when some variable
    // calculates or resets on an event other than traversal, report start or group start;
    // otherwise every CalcOn and ResetOn walk is skipped. pageReset_ gathers only the root
    // report's traversal variables that reset per page.
    std::function<void(ReportModel&)> init = [&](ReportModel& r) {
        ForEachComponent(r, [&](Component& c) {
            if (c.kind == ComponentKind::Variable) {
                values_[&c] = InitialValue(c.dataType);
                if (c.calcOn != VarEvent::Traversal || (c.resetOn != VarEvent::ReportStart && c.resetOn != VarEvent::GroupStart))
                    varEvents_ = true;
                if (&r == &model_ && c.calcOn == VarEvent::Traversal && c.resetOn == VarEvent::PageStart) pageReset_.push_back(&c);
            }
            if (c.kind == ComponentKind::DBCalc && c.lookAhead) lookAhead_ = true;
            if (c.child) init(*c.child);
        });
    };
    init(model_);
    // Bound before any event, so the report's BeforePrint already reaches report code.
    if (code_) code_->Bind(model_, *this);
    RunReport(model_, true);
    // The last page ends with last = true, so a footer that does not print on the last page is
    // left off.
    if (pageOpen_) FinishPage(true);
    // Each deferred page variable gets its page's number and the page count of that page's
    // numbering run.
    for (const auto& d : deferred_)
        std::get<TextItem>(doc_.pages[d.page].items[d.item]).text =
            SysVarText(*d.comp, pageNo_[d.page], runPages_[std::size_t(pageRun_[d.page])]);
    return std::move(doc_);
}

// Prints one report or subreport in order: BeforePrint, title, records, a subreport's footer,
// summary, AfterPrint. The root report's page footer is printed by FinishPage on every page, not
// here.
void Generator::RunReport(ReportModel& r, bool isRoot) {
    if (isRoot) {
        if (code_) code_->Event("Report", "BeforePrint");
    } else {
        // Each print of a subreport is a run of its own: its calcs and variables start again.
        ForEachComponent(r, [&](Component& c) {
            if (c.kind == ComponentKind::DBCalc) calcs_[&c] = CalcState{};
            if (c.kind == ComponentKind::Variable) values_[&c] = InitialValue(c.dataType);
        });
        if (code_) code_->Event(r.name, "BeforePrint");
    }
    // The first page, the title and a subreport's header print once the first record's
    // calculations have run, so that they show that record's values.
    bool begun = false;
    // Traverse calls this after the first record is accumulated, and RunReport calls it once more
    // after Traverse. begun keeps it to one run, so an empty pipeline still prints the first page
    // and the title.
    auto begin = [&] {
        if (begun) return;
        begun = true;
        if (isRoot) StartPage(r);
        if (r.title) {
            PrintBand(*r.title);
            // A title with NewPage has its page to itself.
            if (isRoot && r.title->newPage && r.title->visible) { FinishPage(); StartPage(model_); }
        }
        if (!isRoot && r.header) PrintBand(*r.header);
    };
    if (varEvents_) CalcOn(r, VarEvent::ReportStart);
    Traverse(r, isRoot, begin);
    begin();
    if (varEvents_) CalcOn(r, VarEvent::ReportEnd);
    // For the root report the footer is the page footer; only a subreport prints its footer, once,
    // at its end.
    if (!isRoot && r.footer) PrintBand(*r.footer);
    if (r.summary) {
        if (isRoot && r.summary->newPage) { FinishPage(); StartPage(model_); }
        PrintBand(*r.summary);
    }
    if (code_) code_->Event(isRoot ? std::string("Report") : r.name, "AfterPrint");
}

// Opens a page laid out by root's printer settings, failing with ReportError once maxPages_ pages
// exist. pageNo_, pageRun_ and runPages_ each record the page: its number, its numbering run, and
// the count of pages in that run. bottom_ leaves room for the page footer and the column footer.
// Then the page header and the headers of open groups that reprint are printed without breaks.
void Generator::StartPage(ReportModel& root) {
    if (int(doc_.pages.size()) >= maxPages_) {
        const std::string& name = root.source.empty() ? root.printer.documentName : root.source;
        throw ReportError("Report " + name + " stopped at " + std::to_string(maxPages_) +
                          " pages, the most one print may make (JW_REPORT_MAX_PAGES sets another limit)");
    }
    const auto& ps = root.printer;
    Page p;
    p.width = ps.pageWidth();
    p.height = ps.pageHeight();
    doc_.pages.push_back(std::move(p));
    // A new run starts on the first page or after RestartPageNumbers(true): numbering goes back to
    // 1 and the run's count starts at 0, raised to 1 below.
    if (pageNo_.empty() || newRun_) {
        runPages_.push_back(0);
        pageNo_.push_back(1);
    } else {
        pageNo_.push_back(pageNo_.back() + 1);
    }
    newRun_ = false;
    pageRun_.push_back(int(runPages_.size()) - 1);
    ++runPages_.back();
    pageOpen_ = true;
    col_ = 0;
    y_ = ps.marginTop;
    const bool first = doc_.pages.size() == 1;
    bottom_ = ps.pageHeight() - ps.marginBottom - (FooterOnThisPage() ? root.footer->height : 0) -
              (root.columnFooter && root.columnFooter->visible ? root.columnFooter->height : 0);
    columnHeaderDue_ = true;
    columnBegun_ = false;
    bodyTop_ = colTop_ = colStart_ = y_;
    if (varEvents_) {
        // Page-start resets come before the pending record is recalculated, so a record that moved
        // to this page counts on it and not on the page it left.
        ResetOn(root, VarEvent::PageStart);
        // The record on its way to this page counts here.
        if (recordPending_ && code_)
            for (Component* c : pageReset_) code_->Calc(*c, values_[c]);
        CalcOn(root, VarEvent::PageStart);
    }
    if (root.header && (!first || root.header->printOnFirstPage)) PrintBand(*root.header, false);
    // bodyTop_ and colTop_ are set again below the page header, so columns and the redo test start
    // beneath it.
    bodyTop_ = colTop_ = colStart_ = y_;
    for (Group* g : openGroups_)
        if (g->reprintOnSubsequentPage && g->header) PrintBand(*g->header, false);
    // colTop_ stays under the page header, while colStart_ and colLow_ sit below the reprinted
    // group headers.
    colStart_ = colLow_ = y_;
}

// With onNextPage it only flags the next StartPage. Otherwise it moves the open page into a run of
// its own. If pages 1 to 3 are run 0 and page 3 restarts, runPages_ goes from [3] to [2, 1] and
// page 3 shows as page 1 of its run.
void Generator::RestartPageNumbers(bool onNextPage) {
    if (onNextPage) {
        newRun_ = true;
        return;
    }
    // The page being filled becomes the first of a numbering of its own.
    if (pageNo_.empty()) return;
    --runPages_[std::size_t(pageRun_.back())];
    runPages_.push_back(1);
    pageRun_.back() = int(runPages_.size()) - 1;
    pageNo_.back() = 1;
}

bool Generator::FooterOnThisPage() const {
    // Space for a footer that does not print on the last page is kept all the same: which page
    // is the last is known only when the data ends.
    return model_.footer && model_.footer->visible && (doc_.pages.size() > 1 || model_.footer->printOnFirstPage);
}

// Closes the open page: column footer, PageEnd calculations, page footer, then PageEnd resets. It
// does nothing when no page is open, so Run can call it after the last band.
void Generator::FinishPage(bool last) {
    if (!pageOpen_) return;
    EndColumn();
    if (varEvents_) CalcOn(model_, VarEvent::PageEnd);
    // When a record that has not printed yet caused the break, the footer shows the page-reset
    // variables as they were before that record. The beforeRecord_ values are swapped in for the
    // footer and swapped back after it. This happens only when beforeRecord_ holds one value per
    // pageReset_ variable.
    const bool without = recordPending_ && beforeRecord_.size() == pageReset_.size();
    auto swapRecord = [&] {
        for (std::size_t i = 0; i < pageReset_.size(); ++i) std::swap(values_[pageReset_[i]], beforeRecord_[i]);
    };
    if (without) swapRecord();
    if (FooterOnThisPage() && (!last || model_.footer->printOnLastPage)) {
        // The footer sits at a fixed place above the bottom margin, whatever space the page's last
        // band left.
        y_ = model_.printer.pageHeight() - model_.printer.marginBottom - model_.footer->height;
        PrintBand(*model_.footer, false);
    }
    if (without) swapRecord();
    if (varEvents_) ResetOn(model_, VarEvent::PageEnd);
    pageOpen_ = false;
}

// Moves to the next column when asked and one is left, otherwise to a fresh page. The column
// footer prints first, colLow_ keeps the lowest point any column reached, and the new column
// starts at colTop_.
void Generator::Advance(bool inColumn) {
    if (inColumn && col_ + 1 < columnX_.size()) {
        EndColumn();
        colLow_ = std::max(colLow_, y_);
        ++col_;
        y_ = colStart_ = colTop_;
        columnHeaderDue_ = true;
    } else {
        FinishPage();
        StartPage(model_);
    }
}

// Prints the column footer once per begun column. With alignToBottom it is pushed down to bottom_,
// the foot of the column.
void Generator::EndColumn() {
    if (!columnBegun_) return;
    columnBegun_ = false;
    Band* f = model_.columnFooter.get();
    if (!f) return;
    if (f->alignToBottom) y_ = std::max(y_, bottom_);
    PrintBand(*f, false);
}

// The title, page header, page footer and summary span the page's printable width; every other
// band uses the column's width.
bool Generator::FullWidth(const Band& band) const {
    return &band == model_.title.get() || &band == model_.header.get() || &band == model_.footer.get() ||
           &band == model_.summary.get();
}

// Everything printing changes, so Restore can rewind a keep-together group to where it began. The
// document is recorded only as counts, and Restore truncates the pages, the last page's items and
// deferred_ back to them.
struct Generator::Mark {
    std::size_t pages = 0, items = 0, deferred = 0, col = 0;
    Mm y = 0, bodyTop = 0, bottom = 0, colTop = 0, colStart = 0, colLow = 0, xBase = 0, placed = 0;
    bool pageOpen = false, newRun = false, atTop = false, columnHeaderDue = true, columnBegun = false;
    // Page numbering only grows at its end: its sizes and last entries say where it stood.
    std::size_t numbered = 0, runs = 0;
    int lastNo = 0, lastRun = 0, lastRunPages = 0;
    // The maps are copied whole, so each Save costs in proportion to the report's variables, calcs
    // and bands.
    std::unordered_map<const Component*, ScriptValue> values;
    std::unordered_map<const Component*, CalcState> calcs;
    std::unordered_map<const Component*, std::pair<std::string, std::size_t>> lastShown;
    std::unordered_map<const Band*, std::size_t> printed;
    std::vector<Group*> openGroups;
};

Generator::Mark Generator::Save() const {
    Mark m;
    m.pages = doc_.pages.size();
    m.items = doc_.pages.empty() ? 0 : doc_.pages.back().items.size();
    m.deferred = deferred_.size();
    m.col = col_;
    m.y = y_; m.bodyTop = bodyTop_; m.bottom = bottom_; m.colTop = colTop_; m.colStart = colStart_;
    m.colLow = colLow_; m.xBase = xBase_; m.placed = placed_;
    m.pageOpen = pageOpen_; m.newRun = newRun_; m.atTop = AtColumnTop();
    m.columnHeaderDue = columnHeaderDue_; m.columnBegun = columnBegun_;
    m.numbered = pageNo_.size();
    m.runs = runPages_.size();
    if (!pageNo_.empty()) {
        m.lastNo = pageNo_.back();
        m.lastRun = pageRun_.back();
        m.lastRunPages = runPages_[std::size_t(m.lastRun)];
    }
    m.values = values_;
    m.calcs = calcs_;
    m.lastShown = lastShown_;
    m.printed = printed_;
    m.openGroups = openGroups_;
    return m;
}

void Generator::Restore(const Mark& m) {
    doc_.pages.resize(m.pages);
    if (!doc_.pages.empty()) {
        auto& items = doc_.pages.back().items;
        items.erase(items.begin() + std::ptrdiff_t(m.items), items.end());
    }
    deferred_.resize(m.deferred);
    col_ = m.col;
    y_ = m.y; bodyTop_ = m.bodyTop; bottom_ = m.bottom; colTop_ = m.colTop; colStart_ = m.colStart;
    colLow_ = m.colLow; xBase_ = m.xBase; placed_ = m.placed;
    pageOpen_ = m.pageOpen; newRun_ = m.newRun;
    columnHeaderDue_ = m.columnHeaderDue; columnBegun_ = m.columnBegun;
    // The numbering vectors are cut back to their size at the mark and their last entries
    // restored, since RestartPageNumbers may have changed those entries in place.
    pageNo_.resize(m.numbered);
    pageRun_.resize(m.numbered);
    runPages_.resize(m.runs);
    if (!pageNo_.empty()) {
        pageNo_.back() = m.lastNo;
        pageRun_.back() = m.lastRun;
        runPages_[std::size_t(m.lastRun)] = m.lastRunPages;
    }
    values_ = m.values;
    calcs_ = m.calcs;
    lastShown_ = m.lastShown;
    printed_ = m.printed;
    openGroups_ = m.openGroups;
}

// Walks the records of r's pipeline. On each record it finds the outermost group whose break value
// changed, prints the footers of closing groups and the headers of opening ones, runs calculations
// and prints the detail. Without a pipeline, the detail prints once after one round of
// calculations. Groups with keepTogether are saved at their start and, when they spill onto
// another column or page, laid out again from a fresh one.
void Generator::Traverse(ReportModel& r, bool isRoot, const std::function<void()>& begin) {
    Pipeline* p = PipelineOf(r.pipeline);
    if (!p) {
        Accumulate(r);
        begin();
        if (r.detail) PrintBand(*r.detail);
        return;
    }
    const std::size_t ng = r.groups.size();
    std::vector<Value> last(ng);
    // Groups kept together: where each started, to lay it out once more from the next column
    // or page when it ran over one that a fresh one would hold.
    struct Kept {
        std::shared_ptr<Mark> mark;
        std::size_t row = 0, breakAt = 0;
        bool first = false;
    };
    std::vector<Kept> kept(ng);
    // The row each group was last laid out again from, so a group that still runs over is not
    // redone endlessly.
    std::vector<std::size_t> laidAgainAt(ng, SIZE_MAX);
    bool first = true;
    std::size_t row = 0;
    std::size_t resumeAt = SIZE_MAX;  // laying a group out again: its break, past the record's calcs
    // Takes group j's mark and decides whether to redo the group. It is not redone when it stayed
    // in its column, started at a column top, was already redone from that row, or has placed more
    // than a fresh column holds. Otherwise the state is rewound, a new column or page begins, and
    // the record loop resumes at the group's first row, past its calculations. Every mark is
    // dropped, since the state they saved is gone.
    auto movedOver = [&](std::size_t j) {
        Kept& k = kept[j];
        if (!k.mark) return false;
        std::shared_ptr<Mark> m = std::move(k.mark);
        const bool moved = doc_.pages.size() != m->pages || col_ != m->col;
        if (!moved || m->atTop || laidAgainAt[j] == k.row || placed_ - m->placed > bottom_ - colTop_) return false;
        laidAgainAt[j] = k.row;
        Restore(*m);
        Advance(true);
        row = k.row;
        first = k.first;
        resumeAt = k.breakAt;
        for (std::size_t i = 0; i < ng; ++i) kept[i].mark.reset();
        return true;
    };
    for (;;) {
        for (; row < std::size_t(p->RecordCount()); ++row) {
            p->MoveTo(row);
            std::size_t breakAt = ng;
            if (resumeAt != SIZE_MAX) {
                breakAt = resumeAt;
                resumeAt = SIZE_MAX;
            } else {
                Value breakValue;
                for (std::size_t i = 0; i < ng; ++i) {
                    Pipeline* gp = PipelineOf(r.groups[i].pipeline);
                    Value v = gp ? gp->FieldValue(r.groups[i].breakName) : Value();
                    // The first record breaks at group 0, so every group opens. After that the
                    // first changed value decides, and all inner groups break with it.
                    if (first || !(v == last[i])) { breakAt = i; breakValue = std::move(v); break; }
                }
                if (breakAt < ng) {
                    if (!first) {
                        // Footers show the last record of their group, so the pipeline steps back
                        // one row while they print.
                        p->MoveTo(row - 1);
                        bool again = false;
                        for (std::size_t j = ng; j-- > breakAt && !again;) {
                            if (varEvents_) CalcOn(r, VarEvent::GroupEnd, &r.groups[j]);
                            if (r.groups[j].footer) PrintBand(*r.groups[j].footer);
                            if (varEvents_) ResetOn(r, VarEvent::GroupEnd, &r.groups[j]);
                            // Closed groups leave openGroups_, so StartPage stops reprinting their
                            // headers.
                            if (isRoot && openGroups_.size() > j) openGroups_.resize(j);
                            again = movedOver(j);
                        }
                        // movedOver set row to the group's first row. continue applies to the
                        // record loop, whose ++row lands back on that row; when it is row 0, the
                        // unsigned wrap through SIZE_MAX is well defined.
                        if (again) { --row; continue; }  // the loop's step brings it back
                        p->MoveTo(row);
                    }
                    // Calcs and variables of the breaking groups reset before the record is
                    // accumulated; then last takes the new break values.
                    ResetFrom(r, breakAt);
                    for (std::size_t j = breakAt; j < ng; ++j) {
                        if (j == breakAt) {
                            last[j] = breakValue;
                        } else {
                            Pipeline* gp = PipelineOf(r.groups[j].pipeline);
                            last[j] = gp ? gp->FieldValue(r.groups[j].breakName) : Value();
                        }
                    }
                }
                // The record's calculations run before any band that shows it: the first page's
                // header, the group headers of a break, headers a new page repeats.
                if (lookAhead_ && (first || breakAt < ng)) LookAhead(r, *p, row, breakAt, first);
                // The page-reset variables as they stood before this record, for the footer
                // FinishPage prints if the record is pushed to the next page.
                if (isRoot && !pageReset_.empty()) {
                    beforeRecord_.clear();
                    for (Component* c : pageReset_) beforeRecord_.push_back(values_[c]);
                    recordPending_ = true;
                }
                Accumulate(r);
                if (varEvents_)
                    for (std::size_t j = breakAt; j < ng; ++j) CalcOn(r, VarEvent::GroupStart, &r.groups[j]);
                begin();
            }
            if (breakAt < ng) {
                // One mark, taken after the record's calculations, serves every kept group that
                // opens here. Resuming at breakAt skips those calculations, since the mark already
                // holds them.
                std::shared_ptr<Mark> mark;
                for (std::size_t j = breakAt; j < ng; ++j) {
                    if (!r.groups[j].keepTogether) continue;
                    if (!mark) mark = std::make_shared<Mark>(Save());
                    kept[j] = Kept{mark, row, breakAt, first};
                }
                for (std::size_t j = breakAt; j < ng; ++j) {
                    Group& g = r.groups[j];
                    // A group's new page is skipped when the page is already fresh: first column,
                    // at its top.
                    const bool newPage = !first && isRoot && g.newPage && (col_ > 0 || !AtColumnTop());
                    // resetPageNo restarts numbering on the new page when one follows, and on the
                    // current page otherwise.
                    if (isRoot && !first && g.resetPageNo) RestartPageNumbers(newPage);
                    if (newPage) { FinishPage(); StartPage(model_); }
                    else if (!first && g.newColumn && !AtColumnTop()) Advance(true);
                    if (g.header) PrintBand(*g.header);
                    if (isRoot) openGroups_.push_back(&g);
                }
            }
            first = false;
            if (r.detail) PrintBand(*r.detail);
            if (isRoot) recordPending_ = false;
        }
        // No records: no group header or footer prints, and RunReport still calls begin.
        if (first) return;
        p->MoveTo(row - 1);
        bool again = false;
        // At the end every group closes, innermost first. A kept group redone here sends the outer
        // loop back through the records.
        for (std::size_t j = ng; j-- > 0 && !again;) {
            if (varEvents_) CalcOn(r, VarEvent::GroupEnd, &r.groups[j]);
            if (r.groups[j].footer) PrintBand(*r.groups[j].footer);
            if (varEvents_) ResetOn(r, VarEvent::GroupEnd, &r.groups[j]);
            again = movedOver(j);
        }
        if (again) continue;
        if (isRoot) openGroups_.clear();
        p->MoveTo(row);
        return;
    }
}

// Adds the current record to one calc. Count counts every record, null fields included; the other
// types skip null values and values that do not convert to a number. Example: 5, null, 3 gives sum
// 8, count 2, minimum 3, maximum 5 and average 4.
void Generator::Add(const Component& c, Pipeline* p, CalcState& s) {
    if (c.calcType == CalcType::Count) { ++s.count; return; }
    if (!p || c.field.empty()) return;
    Value v = p->FieldValue(c.field);
    if (v.isNull()) return;
    double d = 0;
    try { d = v.asFloat(); } catch (const ConvertError&) { return; }
    if (s.count == 0) s.min = s.max = d;
    s.min = std::min(s.min, d);
    s.max = std::max(s.max, d);
    s.sum += d;
    ++s.count;
}

// Runs once per record, or once for a report without a pipeline. Each DBCalc takes the record, and
// each variable calculated on traversal calls report code.
void Generator::Accumulate(ReportModel& r) {
    ForEachComponent(r, [&](Component& c) {
        if (c.kind == ComponentKind::DBCalc) {
            Add(c, PipelineOf(c.pipeline), calcs_[&c]);
        } else if (c.kind == ComponentKind::Variable && code_ && c.calcOn == VarEvent::Traversal) {
            code_->Calc(c, values_[&c]);
        }
    });
}

// Computes a look-ahead calc's final value before its group prints. From row on, records are added
// into ahead_ as long as every break value up to the calc's reset group matches the first row's. A
// report-wide calc runs only on the first record, through to the last row; a group calc runs only
// when that group breaks here. The pipeline is left at row.
void Generator::LookAhead(ReportModel& r, Pipeline& p, std::size_t row, std::size_t fromGroup, bool first) {
    const std::size_t ng = r.groups.size(), rows = std::size_t(p.RecordCount());
    ForEachComponent(r, [&](Component& c) {
        if (c.kind != ComponentKind::DBCalc || !c.lookAhead) return;
        // The group it resets with (ng: the report, counted once from the first row).
        std::size_t g = ng;
        for (std::size_t j = 0; j < ng && !c.resetGroup.empty(); ++j)
            if (r.groups[j].hasName(c.resetGroup)) g = j;
        if (g == ng ? !first : g < fromGroup) return;
        Pipeline* cp = PipelineOf(c.pipeline);
        std::vector<Value> start;
        for (std::size_t j = 0; j < ng && j <= g; ++j) {
            // A group pipeline may be p itself, so p is put back on row before each break value is
            // read.
            p.MoveTo(row);
            Pipeline* gp = PipelineOf(r.groups[j].pipeline);
            start.push_back(gp ? gp->FieldValue(r.groups[j].breakName) : Value());
        }
        CalcState s;
        for (std::size_t k = row; k < rows; ++k) {
            p.MoveTo(k);
            bool same = true;
            // With g == ng no comparison is made, so a report-wide calc reads every remaining row.
            for (std::size_t j = 0; j < start.size() && same && g < ng; ++j) {
                Pipeline* gp = PipelineOf(r.groups[j].pipeline);
                same = (gp ? gp->FieldValue(r.groups[j].breakName) : Value()) == start[j];
            }
            if (!same) break;
            Add(c, cp, s);
        }
        ahead_[&c] = s;
    });
    p.MoveTo(row);
}

// Resets what belongs to a breaking group: calcs whose resetGroup names group groupIndex or an
// inner one, and such variables only when their resetOn is GroupStart.
void Generator::ResetFrom(ReportModel& r, std::size_t groupIndex) {
    ForEachComponent(r, [&](Component& c) {
        if (c.resetGroup.empty() || (c.kind == ComponentKind::Variable && c.resetOn != VarEvent::GroupStart)) return;
        for (std::size_t j = groupIndex; j < r.groups.size(); ++j) {
            if (!r.groups[j].hasName(c.resetGroup)) continue;
            if (c.kind == ComponentKind::DBCalc) calcs_[&c] = CalcState{};
            if (c.kind == ComponentKind::Variable) values_[&c] = InitialValue(c.dataType);
        }
    });
}

// With a group, a variable that has a calcComponent calculates only on that group's event; one
// without calculates on every group's.
void Generator::CalcOn(ReportModel& r, VarEvent ev, const Group* g) {
    if (!code_) return;
    ForEachComponent(r, [&](Component& c) {
        if (c.kind != ComponentKind::Variable || c.calcOn != ev) return;
        if (g && !c.calcComponent.empty() && !g->hasName(c.calcComponent)) return;
        code_->Calc(c, values_[&c]);
    });
}

void Generator::ResetOn(ReportModel& r, VarEvent ev, const Group* g) {
    ForEachComponent(r, [&](Component& c) {
        if (c.kind != ComponentKind::Variable || c.resetOn != ev) return;
        if (g && !g->hasName(c.resetGroup)) return;
        values_[&c] = InitialValue(c.dataType);
    });
}

// Null gives empty text. Numbers honour blankWhenZero and displayFormat (through FormatFloat),
// date-times honour displayFormat, bytes print as they are, and everything else goes through
// asText.
std::string Generator::FormatValue(const Value& v, const Component& c) const {
    if (v.isNull()) return {};
    if (v.isNumeric()) {
        double d = v.asFloat();
        if (c.blankWhenZero && d == 0) return {};
        if (!c.displayFormat.empty()) return FormatFloat(c.displayFormat, d);
        return v.asText();
    }
    if (v.type() == ValueType::DateTime && !c.displayFormat.empty())
        return FormatDateTime(c.displayFormat, v.asDateTime());
    if (v.type() == ValueType::Bytes) return v.bytes().data;
    return v.asText();
}

std::string Generator::SysVarText(const Component& c, int page, int count) const {
    switch (c.varType) {
        case SysVarType::PageNo: return std::to_string(page);
        case SysVarType::PageCount: return std::to_string(count);
        case SysVarType::PageNoDesc: return "Page " + std::to_string(page) + " of " + std::to_string(count);
        case SysVarType::PageSet: return std::to_string(page) + " of " + std::to_string(count);
        case SysVarType::Date:
            return c.displayFormat.empty() ? DateToStr(printTime_) : FormatDateTime(c.displayFormat, printTime_);
        case SysVarType::Time:
            return c.displayFormat.empty() ? TimeToStr(printTime_) : FormatDateTime(c.displayFormat, printTime_);
        case SysVarType::PrintDateTime:
        case SysVarType::DateTime:
            return c.displayFormat.empty() ? DateTimeToStr(printTime_) : FormatDateTime(c.displayFormat, printTime_);
    }
    return {};
}

// A page-dependent system variable returns early with the current page as both number and count,
// marked deferred. It skips GetText and suppressRepeated, and Run replaces its text later.
std::string Generator::TextOf(Component& c, bool& deferred) {
    deferred = false;
    std::string text;
    switch (c.kind) {
        case ComponentKind::Label: text = c.caption; break;
        case ComponentKind::Memo: text = JoinStrings(c.lines, "\n"); break;
        case ComponentKind::RichText: text = RtfToText(c.caption); break;
        case ComponentKind::DBRichText: {
            Pipeline* p = PipelineOf(c.pipeline);
            if (!p) throw ReportError(c.name + " has no data pipeline");
            Value v = p->FieldValue(c.field);
            text = RtfToText(v.type() == ValueType::Bytes ? v.bytes().data : v.isNull() ? std::string() : v.asText());
            break;
        }
        case ComponentKind::DBText:
        case ComponentKind::DBMemo: {
            Pipeline* p = PipelineOf(c.pipeline);
            if (!p) throw ReportError(c.name + " has no data pipeline");
            text = FormatValue(p->FieldValue(c.field), c);
            break;
        }
        case ComponentKind::SystemVariable:
            if (PageDependent(c.varType)) { deferred = true; return SysVarText(c, PageNo(), PageNo()); }
            text = SysVarText(c, PageNo(), 0);
            break;
        case ComponentKind::Variable: {
            const ScriptValue& v = values_[&c];
            if (v.isNull() || v.isUnassigned()) text.clear();
            else if (v.type() == ScriptType::Date) text = FormatValue(Value(v.toDate()), c);
            else if (v.isNumber()) text = FormatValue(v.type() == ScriptType::Integer ? Value(v.intValue()) : Value(v.doubleValue()), c);
            else text = v.asText();
            break;
        }
        case ComponentKind::DBCalc: {
            // A look-ahead calc shows the total LookAhead computed, when there is one, and the
            // running total otherwise.
            auto ahead = c.lookAhead ? ahead_.find(&c) : ahead_.end();
            const auto& s = ahead != ahead_.end() ? ahead->second : calcs_[&c];
            double d = 0;
            switch (c.calcType) {
                case CalcType::Sum: d = s.sum; break;
                case CalcType::Count: d = double(s.count); break;
                case CalcType::Minimum: d = s.min; break;
                case CalcType::Maximum: d = s.max; break;
                case CalcType::Average: d = s.count ? s.sum / double(s.count) : 0; break;
            }
            text = c.calcType == CalcType::Count ? FormatValue(Value(std::int64_t(s.count)), c) : FormatValue(Value(d), c);
            break;
        }
        default: break;
    }
    if (code_) code_->GetText(c, text);
    // Hides text equal to the last text shown. lastShown_ keeps that text and the page count at
    // the time (0 means never shown). Example: "A" shown on page 1, then "A" again on page 1, is
    // hidden. "A" on page 2 is hidden too, unless reprintOnSubsequent is set, which shows it once
    // again on each new page.
    if (c.suppressRepeated) {
        auto& [last, page] = lastShown_[&c];
        const bool seen = page > 0 && text == last && (!c.reprintOnSubsequent || page == doc_.pages.size());
        last = text;
        page = doc_.pages.size();
        if (seen) text.clear();
    }
    return text;
}

// Per-component layout results: whether it prints, its text lines, its line height, its width
// (measured for autoSize), its growth past the design height, and whether it is deferred.
struct Generator::Laid {
    bool shown = false;
    std::vector<std::string> lines;
    Mm lineHeight = 0;
    Mm width = 0;
    Mm growth = 0;
    bool deferred = false;
};

// Both after Laid: the members that hold it need the whole type here.
Generator::Generator(ReportModel& model, PipelineSet& pipelines, TextMeasurer& measurer, ReportCode* code)
    : model_(model), pipelines_(pipelines), measurer_(measurer), code_(code) {}

Generator::~Generator() = default;

// A subreport of a band: where it starts, and the components that follow it down, laid out
// from its bottom, placed when it has printed.
struct Generator::Tail {
    Component* sub = nullptr;
    Mm top = 0, bottom = 0;
    // The deepest bottom, relative to the subreport's bottom, among the components that follow it.
    Mm extent = 0;  // how far below the subreport's bottom the components that follow it reach
    std::vector<PageItem> items;
    std::vector<std::pair<std::size_t, const Component*>> deferred;
};

// Lays one band out relative to its own top-left. It fires BeforePrint and OnPrint per component,
// lays out text, places components by the plan (shift and growth), works out the band's height and
// emits items. Components that follow a subreport down go into that subreport's Tail instead.
// Returns the height, which is the design height for a staticHeight band.
Mm Generator::LayoutBand(Band& band, std::vector<PageItem>& items,
                         std::vector<std::pair<std::size_t, const Component*>>& deferred, std::vector<Tail>& subs) {
    if (!band.plan) band.plan = MakePlan(band);
    const Band::Plan& P = *band.plan;
    const std::size_t n = P.comps.size();
    // The working space is taken while the band lays out (report code it calls may lay out another).
    std::vector<Laid> laid = std::move(laid_);
    std::vector<Mm> S = std::move(shift_), G = std::move(grow_);
    struct GiveBack {
        Generator& g;
        std::vector<Laid>& laid;
        std::vector<Mm>&S, &G;
        ~GiveBack() {
            g.laid_ = std::move(laid);
            g.shift_ = std::move(S);
            g.grow_ = std::move(G);
        }
    } giveBack{*this, laid, S, G};
    laid.resize(n);
    for (auto& l : laid) {
        l.shown = l.deferred = false;
        l.lines.clear();
        l.lineHeight = l.width = l.growth = 0;
    }
    S.assign(n, 0);
    G.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        Component& c = *P.comps[i];
        Laid& p = laid[i];
        // A component in a region that does not print is skipped without its events; pre-order
        // puts the region first.
        if (P.parent[i] >= 0 && !laid[std::size_t(P.parent[i])].shown) continue;
        if (code_) {
            code_->Event(c.userName, "BeforePrint");
            code_->Event(c.userName, "OnPrint");
        }
        // Events run before the visible test, so report code can hide a component or change its
        // size or text.
        if (!c.visible) continue;
        c.left = Bound(c.left);
        c.top = Bound(c.top);
        c.width = Bound(c.width, 0);
        c.height = Bound(c.height, 0);
        // Written so that a NaN size, which fails both tests, becomes 1000 points; a negative one
        // becomes 0.
        if (!(c.font.size >= 0 && c.font.size <= kMaxFontPoints)) c.font.size = c.font.size < 0 ? 0 : kMaxFontPoints;
        p.shown = true;
        p.width = c.width;
        if (IsTextKind(c.kind)) {
            std::string text = TextOf(c, p.deferred);
            p.lineHeight = measurer_.LineHeight(c.font);
            // Deferred page variables are never wrapped, since their final text is not known yet.
            p.lines = LayoutLines(measurer_, c.font, std::move(text), c.width, c.wordWrap && !p.deferred, c.charWrap && !p.deferred);
            if (c.autoSize && !c.wordWrap && !c.charWrap) {
                Mm w = 0;
                for (const auto& l : p.lines) w = std::max(w, measurer_.TextWidth(c.font, l));
                p.width = w;
            }
            // Example: 3 lines of 4233 with leading 500 need 3·4233 + 2·500 = 13699, which in a
            // 10000-high stretching memo is growth 3699.
            Mm natural = Mm(p.lines.size()) * p.lineHeight + Mm(p.lines.size() - 1) * c.leading;
            if (c.stretch && natural > c.height) p.growth = natural - c.height;
        }
    }

    // Where each component moves to (shift) and how much it grows, in the plan's order: below
    // what it shifts relative to, with its region, with the band when it follows the band.
    auto follows = [&](std::size_t i) { return P.comps[i]->shiftWithParent || P.comps[i]->stretchWithParent; };
    // Fills S and G in plan order, so each value reads only values already settled. bandGrowth
    // goes to components that shift with the band itself.
    auto place = [&](Mm bandGrowth) {
        for (int node : P.order) {
            const std::size_t i = std::size_t(node / 2);
            const Component& c = *P.comps[i];
            const int parent = P.parent[i], rel = P.rel[i];
            if (node % 2 == 0) {
                const Mm base = parent >= 0 ? S[std::size_t(parent)] : 0;
                if (rel >= 0) S[i] = std::max(base, S[std::size_t(rel)] + G[std::size_t(rel)]);
                else if (c.shiftWithParent) S[i] = base + (parent >= 0 ? G[std::size_t(parent)] : bandGrowth);
                else S[i] = base;
            } else if (c.kind == ComponentKind::Region) {
                G[i] = 0;
                if (!c.stretch || !laid[i].shown) continue;
                const Mm bottom = c.top + S[i] + c.height;
                for (int k : P.children[i]) {
                    const std::size_t u = std::size_t(k);
                    if (!laid[u].shown || follows(u)) continue;
                    // A stretching region grows to hold its lowest child that does not follow it;
                    // its growth is never negative.
                    G[i] = std::max(G[i], P.comps[u]->top + S[u] + P.comps[u]->height + G[u] - bottom);
                }
            } else {
                G[i] = laid[i].shown ? laid[i].growth : 0;
            }
        }
    };
    // The band's height is at least its design height. Otherwise it is the lowest component
    // bottom, leaving out components that follow the band or sit below a printed subreport.
    auto lowest = [&] {
        Mm h = band.height;
        for (std::size_t i = 0; i < n; ++i)
            if (laid[i].shown && !follows(i) && (P.sub[i] < 0 || !laid[std::size_t(P.sub[i])].shown)) h = std::max(h, P.comps[i]->top + S[i] + P.comps[i]->height + G[i]);
        return h;
    };
    place(0);
    Mm height = band.staticHeight ? band.height : lowest();
    // Components that follow the band are placed again once the band's growth is known, which may
    // lower the band further.
    if (P.withParent && height > band.height) {
        place(height - band.height);
        if (!band.staticHeight) height = std::max(height, lowest());
    }
    const Mm bandGrowth = height - band.height;

    for (std::size_t i = 0; i < n; ++i) {
        if (!laid[i].shown) continue;
        Component& c = *P.comps[i];
        Box box{c.left, c.top + S[i], laid[i].width, c.height + G[i]};
        if (c.stretchWithParent) box.h += P.parent[i] >= 0 ? G[std::size_t(P.parent[i])] : bandGrowth;
        // parentWidth and parentHeight apply only outside regions. Full-width bands give the
        // printable width, all other bands the column width.
        if (c.parentWidth && P.parent[i] < 0) {
            box.x = 0;
            box.w = FullWidth(band) ? model_.printer.pageWidth() - model_.printer.marginLeft - model_.printer.marginRight
                                    : columnWidth_;
        }
        if (c.parentHeight && P.parent[i] < 0) {
            box.y = 0;
            box.h = height;
        }
        // An autoSized text keeps its designed right edge or centre as its measured width changes.
        if (c.autoSize && c.align == Align::Right) box.x = c.left + c.width - laid[i].width;
        if (c.autoSize && c.align == Align::Center) box.x = c.left + (c.width - laid[i].width) / 2;
        if (c.kind == ComponentKind::SubReport) {
            Tail t;
            t.sub = &c;
            t.top = box.y;
            t.bottom = box.y + box.h;
            subs.push_back(std::move(t));
        } else if (auto t = P.sub[i] < 0 ? subs.end() : std::find_if(subs.begin(), subs.end(), [&](const Tail& x) {
                       return x.sub == P.comps[std::size_t(P.sub[i])];
                   });
                   t != subs.end()) {
            // Printed below its subreport once that has printed: laid out from the subreport's
            // bottom. Below a subreport that does not print, it stays where the band puts it.
            box.y -= t->bottom;
            t->extent = std::max(t->extent, box.y + box.h);
            EmitComponent(c, laid[i], box, t->items, t->deferred);
        } else {
            EmitComponent(c, laid[i], box, items, deferred);
        }
        if (code_) code_->Event(c.userName, "AfterPrint");
    }
    // A static band drops or cuts whatever reaches below its design height.
    if (band.staticHeight) CutItems(items, deferred, height);
    return height;
}

// Turns one laid-out component into page items in band coordinates, then adds its border lines on
// top of the content.
void Generator::EmitComponent(Component& c, const Laid& p, const Box& box, std::vector<PageItem>& items,
                              std::vector<std::pair<std::size_t, const Component*>>& deferred) {
    switch (c.kind) {
        case ComponentKind::Line: {
            const Mm w = PointsToMm(c.penWidth);
            // A double line is two lines of the weight, a weight apart, on the side of the box it names.
            const Mm step = c.lineStyle == LineStyle::Double ? 2 * w : 0;
            auto add = [&](Mm x1, Mm y1, Mm x2, Mm y2) { items.push_back(LineItem{x1, y1, x2, y2, c.penWidth, c.penColor, c.penStyle}); };
            switch (c.linePosition) {
                case LinePosition::Top:
                    add(box.x, box.y, box.x + box.w, box.y);
                    if (step) add(box.x, box.y + step, box.x + box.w, box.y + step);
                    break;
                case LinePosition::Bottom:
                    add(box.x, box.y + box.h, box.x + box.w, box.y + box.h);
                    if (step) add(box.x, box.y + box.h - step, box.x + box.w, box.y + box.h - step);
                    break;
                case LinePosition::Left:
                    add(box.x, box.y, box.x, box.y + box.h);
                    if (step) add(box.x + step, box.y, box.x + step, box.y + box.h);
                    break;
                case LinePosition::Right:
                    add(box.x + box.w, box.y, box.x + box.w, box.y + box.h);
                    if (step) add(box.x + box.w - step, box.y, box.x + box.w - step, box.y + box.h);
                    break;
            }
            break;
        }
        case ComponentKind::Shape:
        case ComponentKind::Region: {
            RectItem r{box, c.shapeType, c.penWidth, c.penColor, c.penClear, c.brushColor, c.brushClear};
            r.penStyle = c.penStyle;
            items.push_back(r);
            break;
        }
        case ComponentKind::Image:
        case ComponentKind::DBImage: {
            std::string bytes;
            if (c.kind == ComponentKind::Image) {
                bytes = c.picture;
            } else if (Pipeline* pl = PipelineOf(c.pipeline)) {
                Value v = pl->FieldValue(c.field);
                if (v.type() == ValueType::Bytes) bytes = v.bytes().data;
                else if (v.isText()) bytes = v.text();
            }
            // No bytes: nothing is drawn.
            if (!bytes.empty()) {
                ImageItem im;
                im.box = box;
                im.bytes = std::make_shared<const std::string>(std::move(bytes));
                im.stretch = c.stretchImage;
                im.maintainAspect = c.maintainAspect;
                im.hAlign = c.imageAlign;
                im.vAlign = c.imageVAlign;
                items.push_back(std::move(im));
            }
            break;
        }
        case ComponentKind::BarCode:
        case ComponentKind::DBBarCode: {
            std::string data = c.data;
            if (c.kind == ComponentKind::DBBarCode)
                if (Pipeline* pl = PipelineOf(c.pipeline)) data = FormatValue(pl->FieldValue(c.field), c);
            if (code_) code_->GetText(c, data);
            // Empty data draws nothing; an unsupported type or refused data throws from
            // AppendBarcode.
            if (!data.empty()) AppendBarcode(items, c, data, box);
            break;
        }
        case ComponentKind::SubReport:
            break;
        default: {
            if (!c.transparent)
                items.push_back(RectItem{box, ShapeType::Rectangle, 0, 0, true, c.color, false});
            // Text stays inside its box unless the box grows or wraps to fit it.
            const bool clipped = !(c.autoSize || c.wordWrap || c.charWrap || c.stretch);
            for (std::size_t i = 0; i < p.lines.size(); ++i) {
                Mm ly = box.y + Mm(i) * (p.lineHeight + c.leading);
                // Lines that do not fit a box that does not stretch are cut, as on paper.
                if (i > 0 && ly + p.lineHeight > box.y + box.h + p.lineHeight / 4) break;
                // The index of the item about to be pushed, so Run can rewrite its text.
                if (p.deferred) deferred.emplace_back(items.size(), &c);
                // clip is measured from the line's top-left, so its y is negative for lines after
                // the first and it covers the whole component box.
                items.push_back(TextItem{Box{box.x, ly, box.w, p.lineHeight}, p.lines[i], c.font, c.align, clipped,
                                         Box{0, box.y - ly, box.w, std::max(box.h, p.lineHeight)}});
            }
            break;
        }
    }
    // Border lines are added for every kind, after the content.
    const auto& b = c.border;
    if (b.visible && b.style != PenStyle::Clear) {
        auto add = [&](Mm x1, Mm y1, Mm x2, Mm y2) { items.push_back(LineItem{x1, y1, x2, y2, b.weight, b.color, b.style}); };
        if (b.top) add(box.x, box.y, box.x + box.w, box.y);
        if (b.bottom) add(box.x, box.y + box.h, box.x + box.w, box.y + box.h);
        if (b.left) add(box.x, box.y, box.x, box.y + box.h);
        if (b.right) add(box.x + box.w, box.y, box.x + box.w, box.y + box.h);
    }
}

// Prints a band at y_ in the current column or page. With allowBreak false (page and column
// headers and footers, reprinted group headers) it prints where it is, never moving on or
// splitting. Otherwise the band may move to a fresh column or page before and after layout, and is
// sliced across pages when taller than one. The band's subreports then run from their place,
// followed by the components that follow them down.
void Generator::PrintBand(Band& band, bool allowBreak) {
    band.height = Bound(band.height, 0);
    const bool full = FullWidth(band);
    const bool columnBand = &band == model_.columnHeader.get() || &band == model_.columnFooter.get();
    // A band across the page starts below every column, after the last column's footer.
    if (full && allowBreak) EndColumn();
    // A full-width band starts below the lowest column, back in column 0.
    if (full && allowBreak && (col_ > 0 || colLow_ > y_)) {
        y_ = std::max(y_, colLow_);
        col_ = 0;
    }
    // A band that cannot fit even at its design height goes to the next column or page before
    // its code runs, so that the code sees the page the band prints on.
    if (allowBreak && band.visible && y_ + band.height > bottom_ && !AtColumnTop()) Advance(!full);
    if (!full && !columnBand) {
        columnBegun_ = true;
        // The column header prints before the first column band of each column. When it printed at
        // the column top, colStart_ moves below it, so the header counts as part of the top.
        if (columnHeaderDue_) {
            columnHeaderDue_ = false;
            if (model_.columnHeader) {
                const bool atTop = AtColumnTop();
                PrintBand(*model_.columnHeader, false);
                if (atTop) colStart_ = y_;
            }
        }
    }
    if (code_) code_->Event(band.userName, "BeforePrint");
    // BeforePrint fires for invisible bands too, so code can make a band visible.
    if (!band.visible) return;
    std::vector<PageItem> items;
    std::vector<Tail> subs;
    std::vector<std::pair<std::size_t, const Component*>> deferred;
    Mm h = LayoutBand(band, items, deferred, subs);
    {
        // The band's fill, under everything it holds.
        const bool second = band.kind == BandKind::Detail && band.background[1].given && printed_[&band]++ % 2 == 1;
        const Band::Fill& f = band.background[second ? 1 : 0];
        if (!f.clear && f.color != 0xFFFFFF) {
            const Mm w = full ? model_.printer.pageWidth() - model_.printer.marginLeft - model_.printer.marginRight : columnWidth_;
            items.insert(items.begin(), RectItem{Box{0, 0, w, h}, ShapeType::Rectangle, 0, 0, true, f.color, false});
            // The fill is inserted first, so every deferred index moves up by one.
            for (auto& d : deferred) ++d.first;
        }
    }
    // A band that fits a fresh column is kept together; a taller one starts here and continues,
    // or, when its height is static, is cut at the foot of a fresh one.
    if (allowBreak && y_ + h > bottom_ && !AtColumnTop() && (h <= bottom_ - colTop_ || band.staticHeight)) Advance(!full);
    if (&band == model_.detail.get()) recordPending_ = false;
    // A static band still too tall at a fresh top is cut at the page foot.
    if (allowBreak && band.staticHeight && h > bottom_ - y_) {
        h = std::max<Mm>(0, bottom_ - y_);
        CutItems(items, deferred, h);
    }
    auto noRoom = [&] {
        const std::string& name = model_.source.empty() ? model_.printer.documentName : model_.source;
        return ReportError("Report " + name + ": the page header and footer leave no room for " + band.name);
    };
    // The band's slices, one per column or page: a band taller than the room left on a fresh
    // one (a long memo) continues on the next ones below their headers. A slice ends above a
    // text line that the end would cut, so lines move whole.
    struct Slice { std::size_t page; Mm top, from, left; };
    auto leftOf = [&] { return full ? model_.printer.marginLeft : columnX_[col_] + xBase_; };
    std::vector<Slice> slices{{doc_.pages.size() - 1, y_, 0, leftOf()}};
    if (allowBreak) {
        // While the band runs past the current slice's room, a new slice starts on the next column
        // or page. Example: room 20000 from 0 and a line from 18000 to 22000; since 18000 ≥ 10000,
        // the cut moves to 18000 and that line starts the next slice. A crossing line that starts
        // above 10000 does not move the cut.
        while (slices.back().from + (bottom_ - slices.back().top) < h) {
            const Mm from = slices.back().from, room = std::max<Mm>(bottom_ - slices.back().top, 0);
            Mm cut = from + room;
            // At least half the room is used, so every page takes a good part of the band.
            for (const auto& it : items) {
                if (!std::holds_alternative<TextItem>(it)) continue;
                Mm t = 0, ht = 0;
                Extent(it, t, ht);
                if (t >= from + room / 2 && t > from && t < cut && t + ht > cut) cut = t;
            }
            Advance(!full);
            // No room left below the headers of a fresh page means the band could never be placed,
            // so it fails instead of adding pages without end.
            if (bottom_ - y_ <= 0) throw noRoom();
            slices.push_back({doc_.pages.size() - 1, y_, cut, leftOf()});
        }
    }
    // Each item goes to the last slice starting at or above its top and keeps its offset within
    // that slice. Deferred items are recorded in deferred_ with their page and index.
    auto put = [&](std::vector<PageItem>& list, const std::vector<std::pair<std::size_t, const Component*>>& defs,
                   const std::vector<Slice>& sl) {
        for (std::size_t k = 0; k < list.size(); ++k) {
            auto& it = list[k];
            Mm relTop = 0, height = 0;
            Extent(it, relTop, height);
            std::size_t si = 0;
            while (si + 1 < sl.size() && sl[si + 1].from <= relTop) ++si;
            const Slice& s = sl[si];
            const Mm dy = s.top - s.from, dx = s.left;
            std::visit([&](auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, LineItem>) {
                    item.x1 += dx; item.x2 += dx; item.y1 += dy; item.y2 += dy;
                } else {
                    item.box.x += dx;
                    item.box.y += dy;
                }
            }, it);
            auto& page = doc_.pages[s.page];
            for (auto& [idx, comp] : defs)
                if (idx == k) deferred_.push_back({s.page, page.items.size(), comp});
            page.items.push_back(std::move(it));
        }
    };
    put(items, deferred, slices);
    const Slice& last = slices.back();
    // y_ ends up just below the band's end on the last slice.
    y_ = last.top + (h - last.from);
    // placed_ sums the heights of breakable bands; movedOver compares it with a fresh column's
    // room to tell whether a group fits in one.
    if (allowBreak) placed_ += h;
    const Mm top = slices.front().top;
    for (auto& t : subs) {
        const Mm after = y_;
        const std::size_t pageBefore = doc_.pages.size(), colBefore = col_;
        // The subreport starts at its place in the band when the band fit in one slice, and right
        // after the band otherwise.
        y_ = slices.size() == 1 ? top + t.top : y_;
        const Mm base = xBase_;
        // xBase_ shifts the subreport's columns by its left and is restored after it.
        xBase_ += t.sub->left;
        RunReport(*t.sub->child, false);
        xBase_ = base;
        if (!t.items.empty()) {
            // What follows the subreport down prints right below where it ended.
            const Mm tailH = t.extent;
            if (y_ + tailH > bottom_ && !AtColumnTop()) Advance(!full);
            put(t.items, t.deferred, {{doc_.pages.size() - 1, y_, 0, leftOf()}});
            y_ += tailH;
        }
        // When the subreport stayed in the same column, printing continues below both the band and
        // the subreport.
        if (doc_.pages.size() == pageBefore && col_ == colBefore) y_ = std::max(after, y_);
    }
    colLow_ = std::max(colLow_, y_);
    // After a full-width band, every column starts again below it.
    if (full && allowBreak) colTop_ = colStart_ = colLow_ = y_;
    if (code_) code_->Event(band.userName, "AfterPrint");
}

}  // namespace jw::report
