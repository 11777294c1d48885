#include "platform/report/generator.h"

#include <algorithm>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/report/barcode.h"
#include "platform/report/text_layout.h"
#include "platform/script/delphi_format.h"

namespace jw::report {

namespace {

bool IsTextKind(ComponentKind k) {
    switch (k) {
        case ComponentKind::Label: case ComponentKind::DBText: case ComponentKind::Memo:
        case ComponentKind::DBMemo: case ComponentKind::SystemVariable: case ComponentKind::Variable:
        case ComponentKind::DBCalc:
            return true;
        default:
            return false;
    }
}

bool PageDependent(SysVarType t) {
    return t == SysVarType::PageNo || t == SysVarType::PageNoDesc || t == SysVarType::PageCount ||
           t == SysVarType::PageSet;
}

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

}  // namespace

Generator::Generator(ReportModel& model, PipelineSet& pipelines, TextMeasurer& measurer, ReportCode* code)
    : model_(model), pipelines_(pipelines), measurer_(measurer), code_(code) {}

Pipeline* Generator::PipelineOf(const std::string& name) const {
    return name.empty() ? nullptr : pipelines_.Find(name);
}

void Generator::ForEachComponent(ReportModel& r, const std::function<void(Component&)>& fn) {
    std::function<void(std::vector<Component>&)> walk = [&](std::vector<Component>& list) {
        for (auto& c : list) {
            fn(c);
            walk(c.children);
        }
    };
    for (Band* b : {r.title.get(), r.header.get(), r.detail.get(), r.footer.get(), r.summary.get()})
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
    std::function<void(ReportModel&)> init = [&](ReportModel& r) {
        ForEachComponent(r, [&](Component& c) {
            if (c.kind == ComponentKind::Variable) values_[&c] = InitialValue(c.dataType);
            if (c.child) init(*c.child);
        });
    };
    init(model_);
    if (code_) code_->Bind(model_, *this);
    RunReport(model_, true);
    if (pageOpen_) FinishPage(true);
    const int count = int(doc_.pages.size());
    for (const auto& d : deferred_)
        std::get<TextItem>(doc_.pages[d.page].items[d.item]).text = SysVarText(*d.comp, int(d.page) + 1, count);
    return std::move(doc_);
}

void Generator::RunReport(ReportModel& r, bool isRoot) {
    if (isRoot) {
        if (code_) code_->Event("Report", "BeforePrint");
        StartPage(r);
    } else {
        // Each print of a subreport is a run of its own: its calcs and variables start again.
        ForEachComponent(r, [&](Component& c) {
            if (c.kind == ComponentKind::DBCalc) calcs_[&c] = CalcState{};
            if (c.kind == ComponentKind::Variable) values_[&c] = InitialValue(c.dataType);
        });
        if (code_) code_->Event(r.name, "BeforePrint");
    }
    if (r.title) PrintBand(*r.title);
    if (!isRoot && r.header) PrintBand(*r.header);
    Traverse(r, isRoot);
    if (!isRoot && r.footer) PrintBand(*r.footer);
    if (r.summary) {
        if (isRoot && r.summary->newPage) { FinishPage(); StartPage(model_); }
        PrintBand(*r.summary);
    }
    if (code_) code_->Event(isRoot ? std::string("Report") : r.name, "AfterPrint");
}

void Generator::StartPage(ReportModel& root) {
    const auto& ps = root.printer;
    Page p;
    p.width = ps.pageWidth();
    p.height = ps.pageHeight();
    doc_.pages.push_back(std::move(p));
    pageOpen_ = true;
    y_ = ps.marginTop;
    const bool first = doc_.pages.size() == 1;
    bottom_ = ps.pageHeight() - ps.marginBottom - (FooterOnThisPage() ? root.footer->height : 0);
    bodyTop_ = y_;
    if (root.header && (!first || root.header->printOnFirstPage)) PrintBand(*root.header, false);
    bodyTop_ = y_;
    for (Group* g : openGroups_)
        if (g->reprintOnSubsequentPage && g->header) PrintBand(*g->header, false);
    bodyTop_ = y_;
}

bool Generator::FooterOnThisPage() const {
    // Space for a footer that does not print on the last page is kept all the same: which page
    // is the last is known only when the data ends.
    return model_.footer && model_.footer->visible && (doc_.pages.size() > 1 || model_.footer->printOnFirstPage);
}

void Generator::FinishPage(bool last) {
    if (!pageOpen_) return;
    if (FooterOnThisPage() && (!last || model_.footer->printOnLastPage)) {
        y_ = model_.printer.pageHeight() - model_.printer.marginBottom - model_.footer->height;
        PrintBand(*model_.footer, false);
    }
    pageOpen_ = false;
}

void Generator::Traverse(ReportModel& r, bool isRoot) {
    Pipeline* p = PipelineOf(r.pipeline);
    if (!p) {
        Accumulate(r);
        if (r.detail) PrintBand(*r.detail);
        return;
    }
    const std::size_t ng = r.groups.size();
    std::vector<Value> last(ng);
    bool first = true;
    std::size_t row = 0;
    for (; row < std::size_t(p->RecordCount()); ++row) {
        p->MoveTo(row);
        std::size_t breakAt = ng;
        Value breakValue;
        for (std::size_t i = 0; i < ng; ++i) {
            Pipeline* gp = PipelineOf(r.groups[i].pipeline);
            Value v = gp ? gp->FieldValue(r.groups[i].breakName) : Value();
            if (first || !(v == last[i])) { breakAt = i; breakValue = std::move(v); break; }
        }
        if (breakAt < ng) {
            if (!first) {
                p->MoveTo(row - 1);
                for (std::size_t j = ng; j-- > breakAt;) {
                    if (r.groups[j].footer) PrintBand(*r.groups[j].footer);
                    if (isRoot && openGroups_.size() > j) openGroups_.resize(j);
                }
                p->MoveTo(row);
            }
            ResetFrom(r, breakAt);
            for (std::size_t j = breakAt; j < ng; ++j) {
                if (j == breakAt) {
                    last[j] = breakValue;
                } else {
                    Pipeline* gp = PipelineOf(r.groups[j].pipeline);
                    last[j] = gp ? gp->FieldValue(r.groups[j].breakName) : Value();
                }
                if (!first && isRoot && r.groups[j].newPage && y_ > bodyTop_) { FinishPage(); StartPage(model_); }
                if (r.groups[j].header) PrintBand(*r.groups[j].header);
                if (isRoot) openGroups_.push_back(&r.groups[j]);
            }
        }
        first = false;
        Accumulate(r);
        if (r.detail) PrintBand(*r.detail);
    }
    if (!first) {
        p->MoveTo(row - 1);
        for (std::size_t j = ng; j-- > 0;)
            if (r.groups[j].footer) PrintBand(*r.groups[j].footer);
        if (isRoot) openGroups_.clear();
        p->MoveTo(row);
    }
}

void Generator::Accumulate(ReportModel& r) {
    ForEachComponent(r, [&](Component& c) {
        if (c.kind == ComponentKind::DBCalc) {
            auto& s = calcs_[&c];
            if (c.calcType == CalcType::Count) { ++s.count; return; }
            Pipeline* p = PipelineOf(c.pipeline);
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
        } else if (c.kind == ComponentKind::Variable && code_) {
            code_->Calc(c, values_[&c]);
        }
    });
}

void Generator::ResetFrom(ReportModel& r, std::size_t groupIndex) {
    ForEachComponent(r, [&](Component& c) {
        if (c.resetGroup.empty()) return;
        for (std::size_t j = groupIndex; j < r.groups.size(); ++j) {
            if (!r.groups[j].hasName(c.resetGroup)) continue;
            if (c.kind == ComponentKind::DBCalc) calcs_[&c] = CalcState{};
            if (c.kind == ComponentKind::Variable) values_[&c] = InitialValue(c.dataType);
        }
    });
}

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

std::string Generator::TextOf(Component& c, bool& deferred) {
    deferred = false;
    std::string text;
    switch (c.kind) {
        case ComponentKind::Label: text = c.caption; break;
        case ComponentKind::Memo: text = JoinStrings(c.lines, "\n"); break;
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
            const auto& s = calcs_[&c];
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
    return text;
}

struct Generator::Placed {
    Component* c;
    std::vector<std::string> lines;
    Mm lineHeight = 0;
    Mm width = 0, height = 0;
    Mm growth = 0, shift = 0;
    bool deferred = false;
};

Mm Generator::LayoutBand(Band& band, std::vector<PageItem>& items, std::vector<std::pair<Component*, Mm>>& subs,
                         std::vector<std::pair<std::size_t, const Component*>>& deferred) {
    std::vector<Placed> placed;
    std::function<void(std::vector<Component>&)> collect = [&](std::vector<Component>& list) {
        for (auto& c : list) {
            if (code_) {
                code_->Event(c.userName, "BeforePrint");
                code_->Event(c.userName, "OnPrint");
            }
            if (!c.visible) continue;
            Placed p{&c, {}, 0, c.width, c.height};
            if (IsTextKind(c.kind)) {
                std::string text = TextOf(c, p.deferred);
                p.lineHeight = measurer_.LineHeight(c.font);
                p.lines = LayoutLines(measurer_, c.font, std::move(text), c.width, c.wordWrap && !p.deferred, c.charWrap && !p.deferred);
                if (c.autoSize && !c.wordWrap && !c.charWrap) {
                    Mm w = 0;
                    for (const auto& l : p.lines) w = std::max(w, measurer_.TextWidth(c.font, l));
                    p.width = w;
                }
                Mm natural = Mm(p.lines.size()) * p.lineHeight + Mm(p.lines.size() - 1) * c.leading;
                if (c.stretch && natural > c.height) {
                    p.height = natural;
                    p.growth = natural - c.height;
                }
            }
            placed.push_back(std::move(p));
            if (c.kind == ComponentKind::Region) collect(c.children);
        }
    };
    collect(band.components);

    Mm growth = 0;
    if (!band.staticHeight)
        for (const auto& p : placed)
            if (p.growth > 0) growth = std::max(growth, p.c->top + p.height - band.height);
    for (auto& p : placed) {
        if (!p.c->shiftRelativeTo.empty()) {
            for (const auto& q : placed)
                if (&q != &p && q.c->hasName(p.c->shiftRelativeTo)) p.shift = q.shift + q.growth;
        } else if (p.c->shiftWithParent) {
            p.shift = growth;
        }
        if (p.c->stretchWithParent) p.height += growth;
    }
    Mm height = band.height + growth;
    if (!band.staticHeight)
        for (const auto& p : placed) height = std::max(height, p.c->top + p.shift + p.height);

    for (auto& p : placed) {
        Component& c = *p.c;
        Box box{c.left, c.top + p.shift, p.width, p.height};
        if (c.autoSize && c.align == Align::Right) box.x = c.left + c.width - p.width;
        if (c.autoSize && c.align == Align::Center) box.x = c.left + (c.width - p.width) / 2;
        switch (c.kind) {
            case ComponentKind::Line: {
                LineItem l;
                switch (c.linePosition) {
                    case LinePosition::Top: l = {box.x, box.y, box.x + box.w, box.y, c.penWidth, c.penColor}; break;
                    case LinePosition::Bottom: l = {box.x, box.y + box.h, box.x + box.w, box.y + box.h, c.penWidth, c.penColor}; break;
                    case LinePosition::Left: l = {box.x, box.y, box.x, box.y + box.h, c.penWidth, c.penColor}; break;
                    case LinePosition::Right: l = {box.x + box.w, box.y, box.x + box.w, box.y + box.h, c.penWidth, c.penColor}; break;
                }
                items.push_back(l);
                break;
            }
            case ComponentKind::Shape:
            case ComponentKind::Region:
                items.push_back(RectItem{box, c.shapeType, c.penWidth, c.penColor, c.penClear, c.brushColor, c.brushClear});
                break;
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
                if (!bytes.empty())
                    items.push_back(ImageItem{box, std::make_shared<const std::string>(std::move(bytes)), c.stretchImage,
                                              c.center, c.maintainAspect});
                break;
            }
            case ComponentKind::BarCode:
            case ComponentKind::DBBarCode: {
                std::string data = c.data;
                if (c.kind == ComponentKind::DBBarCode)
                    if (Pipeline* pl = PipelineOf(c.pipeline)) data = FormatValue(pl->FieldValue(c.field), c);
                if (code_) code_->GetText(c, data);
                if (!data.empty()) AppendBarcode(items, c, data, box);
                break;
            }
            case ComponentKind::SubReport:
                subs.emplace_back(&c, box.y);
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
                    if (p.deferred) deferred.emplace_back(items.size(), &c);
                    items.push_back(TextItem{Box{box.x, ly, box.w, p.lineHeight}, p.lines[i], c.font, c.align, clipped,
                                             Box{0, box.y - ly, box.w, std::max(box.h, p.lineHeight)}});
                }
                break;
            }
        }
        if (code_) code_->Event(c.userName, "AfterPrint");
    }
    return height;
}

void Generator::PrintBand(Band& band, bool allowBreak) {
    // A band that cannot fit even at its design height goes to the next page before its code
    // runs, so that the code sees the page the band prints on.
    if (allowBreak && band.visible && y_ + band.height > bottom_ && y_ > bodyTop_) {
        FinishPage();
        StartPage(model_);
    }
    if (code_) code_->Event(band.userName, "BeforePrint");
    if (!band.visible) return;
    std::vector<PageItem> items;
    std::vector<std::pair<Component*, Mm>> subs;
    std::vector<std::pair<std::size_t, const Component*>> deferred;
    Mm h = LayoutBand(band, items, subs, deferred);
    // A band that fits a fresh page is kept together; a taller one starts here and continues.
    if (allowBreak && y_ + h > bottom_ && y_ > bodyTop_ && h <= bottom_ - bodyTop_) {
        FinishPage();
        StartPage(model_);
    }
    // The band's slices, one per page: a band taller than the room left on a fresh page (a
    // long memo) continues on the next pages below their headers. A slice ends above a text
    // line that the page's end would cut, so lines move whole.
    auto extent = [](const PageItem& it, Mm& top, Mm& height) {
        std::visit([&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, LineItem>) { top = std::min(item.y1, item.y2); height = std::abs(item.y2 - item.y1); }
            else { top = item.box.y; height = item.box.h; }
        }, it);
    };
    struct Slice { std::size_t page; Mm top; Mm from; };
    std::vector<Slice> slices{{doc_.pages.size() - 1, y_, 0}};
    if (allowBreak) {
        while (slices.back().from + (bottom_ - slices.back().top) < h) {
            const Mm from = slices.back().from;
            Mm cut = from + std::max<Mm>(bottom_ - slices.back().top, 1);
            for (const auto& it : items) {
                if (!std::holds_alternative<TextItem>(it)) continue;
                Mm t = 0, ht = 0;
                extent(it, t, ht);
                if (t > from && t < cut && t + ht > cut) cut = t;
            }
            FinishPage();
            StartPage(model_);
            slices.push_back({doc_.pages.size() - 1, y_, cut});
        }
    }
    const Mm left = model_.printer.marginLeft;
    for (std::size_t k = 0; k < items.size(); ++k) {
        auto& it = items[k];
        Mm relTop = 0, height = 0;
        extent(it, relTop, height);
        std::size_t si = 0;
        while (si + 1 < slices.size() && slices[si + 1].from <= relTop) ++si;
        const Slice& sl = slices[si];
        const Mm dy = sl.top - sl.from;
        std::visit([&](auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, LineItem>) {
                item.x1 += left; item.x2 += left; item.y1 += dy; item.y2 += dy;
            } else {
                item.box.x += left;
                item.box.y += dy;
            }
        }, it);
        auto& page = doc_.pages[sl.page];
        for (auto& [idx, comp] : deferred)
            if (idx == k) deferred_.push_back({sl.page, page.items.size(), comp});
        page.items.push_back(std::move(it));
    }
    const Slice& last = slices.back();
    y_ = last.top + (h - last.from);
    const Mm top = slices.front().top;
    for (auto& [sub, relTop] : subs) {
        const Mm after = y_;
        const std::size_t pageBefore = doc_.pages.size();
        y_ = slices.size() == 1 ? top + relTop : y_;
        RunReport(*sub->child, false);
        if (doc_.pages.size() == pageBefore) y_ = std::max(after, y_);
    }
    if (code_) code_->Event(band.userName, "AfterPrint");
}

}  // namespace jw::report
