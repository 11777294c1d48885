/*
 * Connects a report model to a script interpreter. Bind walks the main report and every child
 * report reached through components, concatenating their code and exposing bands, components,
 * pipelines and the report as host objects that read and write the live model through pointers.
 * After loading the code, Bind maps components to their OnGetText and OnCalc routines and
 * "NAME|EVENT" keys to print-event routines. Event, GetText and Calc are then called while the
 * report is generated, and they do nothing unless the last Bind loaded code. Lengths are converted
 * between thousandths of a millimetre and the report's unit name.
 */
#include "platform/report/script_bridge.h"

#include <cmath>
#include <ostream>

#include "platform/core/strings.h"

namespace jw::report {

// Mm counts thousandths of a millimetre, since utMMThousandths returns it unchanged. For example,
// 25400 gives 25.4 mm, 1.0 inch, 96 screen pixels or 600 printer pixels. Any other unit name is
// treated as inches.
double MmToUnits(Mm v, const std::string& units) {
    if (SameText(units, "utMillimeters")) return double(v) / 1000.0;
    if (SameText(units, "utMMThousandths")) return double(v);
    if (SameText(units, "utScreenPixels")) return double(v) / 25400.0 * 96.0;
    if (SameText(units, "utPrinterPixels")) return double(v) / 25400.0 * 600.0;
    return double(v) / 25400.0;  // inches
}

// The inverse of MmToUnits, rounded to the nearest whole thousandth; for example, 1 screen pixel
// is 264.58, which becomes 265.
Mm UnitsToMm(double v, const std::string& units) {
    double mm;
    if (SameText(units, "utMillimeters")) mm = v * 1000.0;
    else if (SameText(units, "utMMThousandths")) mm = v;
    else if (SameText(units, "utScreenPixels")) mm = v / 96.0 * 25400.0;
    else if (SameText(units, "utPrinterPixels")) mm = v / 600.0 * 25400.0;
    else mm = v * 25400.0;
    return Mm(std::llround(mm));
}

namespace {

// Delphi colours are $00BBGGRR.
std::int64_t ToDelphiColor(Rgb c) { return std::int64_t(SwapRB(c)); }
// Only the low 32 bits of the script integer are used.
Rgb FromDelphiColor(std::int64_t v) { return SwapRB(std::uint32_t(v)); }

// Wraps a line vector it does not own, so every edit changes the component's lines directly.
class StringsObject : public HostObject {
public:
    explicit StringsObject(std::vector<std::string>* lines) : lines_(lines) {}
    std::string ClassName() const override { return "TStrings"; }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (SameText(n, "Count")) { out = ScriptValue(std::int64_t(lines_->size())); return true; }
        if (SameText(n, "Text")) {
            std::string t;
            // Each line, including the last, is followed by CRLF; for example {"a","b"} gives
            // "a\r\nb\r\n".
            for (const auto& l : *lines_) { t += l; t += "\r\n"; }
            out = ScriptValue(t);
            return true;
        }
        return false;
    }
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        if (!SameText(n, "Text")) return false;
        lines_->clear();
        // CR is dropped and LF ends a line, and a trailing piece is kept only if it is non-empty.
        // For example, "a\r\nb\r\n" gives {"a","b"}, matching what Text returns, and "" gives an
        // empty list.
        std::string t = v.asText(), cur;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r') continue;
            if (t[i] == '\n') { lines_->push_back(cur); cur.clear(); } else cur += t[i];
        }
        if (!cur.empty()) lines_->push_back(cur);
        return true;
    }
    bool CallMethod(std::string_view n, CallArgs& args, ScriptValue& result) override {
        if (SameText(n, "Add")) {
            args.require(1, "Add");
            lines_->push_back(args[0].asText());
            // Returns the index of the new line.
            result = ScriptValue(std::int64_t(lines_->size() - 1));
            return true;
        }
        if (SameText(n, "Clear")) { lines_->clear(); return true; }
        if (SameText(n, "Delete")) {
            args.require(1, "Delete");
            auto i = args[0].toInt();
            if (i < 0 || std::size_t(i) >= lines_->size()) throw HostError("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
            lines_->erase(lines_->begin() + i);
            return true;
        }
        if (SameText(n, "Insert")) {
            args.require(2, "Insert");
            auto i = args[0].toInt();
            // Unlike Delete, an index equal to the size is allowed, which appends the line.
            if (i < 0 || std::size_t(i) > lines_->size()) throw HostError("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
            lines_->insert(lines_->begin() + i, args[1].asText());
            return true;
        }
        return false;
    }
    bool GetIndexed(std::string_view n, const std::vector<ScriptValue>& idx, ScriptValue& out) override {
        // Answers both the default indexed property (an empty name) and Strings, with exactly one
        // index.
        if (!(n.empty() || SameText(n, "Strings")) || idx.size() != 1) return false;
        auto i = idx[0].toInt();
        if (i < 0 || std::size_t(i) >= lines_->size()) throw HostError("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
        out = ScriptValue((*lines_)[std::size_t(i)]);
        return true;
    }
    bool SetIndexed(std::string_view n, const std::vector<ScriptValue>& idx, const ScriptValue& v) override {
        if (!(n.empty() || SameText(n, "Strings")) || idx.size() != 1) return false;
        auto i = idx[0].toInt();
        if (i < 0 || std::size_t(i) >= lines_->size()) throw HostError("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
        (*lines_)[std::size_t(i)] = v.asText();
        return true;
    }

private:
    std::vector<std::string>* lines_;
};

// Reads and writes a FontSpec in place through its pointer.
class FontObject : public HostObject {
public:
    explicit FontObject(FontSpec* f) : f_(f) {}
    std::string ClassName() const override { return "TFont"; }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (SameText(n, "Name")) out = ScriptValue(f_->name);
        else if (SameText(n, "Size")) out = ScriptValue(f_->size);
        else if (SameText(n, "Color")) out = ScriptValue(ToDelphiColor(f_->color));
        else if (SameText(n, "Bold")) out = ScriptValue(f_->bold);
        else if (SameText(n, "Italic")) out = ScriptValue(f_->italic);
        else if (SameText(n, "Underline")) out = ScriptValue(f_->underline);
        else if (SameText(n, "Style")) {
            std::vector<ScriptValue> items;
            // The style numbers match the fsBold..fsStrikeOut globals that Bind registers.
            if (f_->bold) items.emplace_back(0);
            if (f_->italic) items.emplace_back(1);
            if (f_->underline) items.emplace_back(2);
            if (f_->strikeOut) items.emplace_back(3);
            out = ScriptValue::Array(std::move(items));
        }
        else return false;
        return true;
    }
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        if (SameText(n, "Name")) f_->name = v.asText();
        else if (SameText(n, "Size")) f_->size = v.toFloat();
        else if (SameText(n, "Color")) f_->color = FromDelphiColor(v.toInt());
        else if (SameText(n, "Bold")) f_->bold = v.toBool();
        else if (SameText(n, "Italic")) f_->italic = v.toBool();
        else if (SameText(n, "Underline")) f_->underline = v.toBool();
        else if (SameText(n, "Style")) {
            // [fsBold, fsItalic] arrives as an array of the style constants (0..3).
            if (!v.isArray()) throw HostError("EConvertError", "Font.Style takes a list such as [fsBold]");
            // All four flags are cleared before the loop, so an empty array clears every style. A
            // value outside 0..3 throws after the earlier items have already been applied.
            f_->bold = f_->italic = f_->underline = f_->strikeOut = false;
            for (std::size_t i = 0; i < v.arraySize(); ++i) {
                switch (v.arrayItem(i).toInt()) {
                    case 0: f_->bold = true; break;
                    case 1: f_->italic = true; break;
                    case 2: f_->underline = true; break;
                    case 3: f_->strikeOut = true; break;
                    default: throw HostError("ERangeError", "Font style out of range");
                }
            }
        }
        else return false;
        return true;
    }

private:
    FontSpec* f_;
};

class ComponentObject : public HostObject {
public:
    ComponentObject(Component* c, Generator* gen, const std::string* units) : c_(c), gen_(gen), units_(units) {}
    std::string ClassName() const override { return c_->className; }
    bool InheritsFrom(std::string_view n) const override {
        // Besides its own class name, answers to TppComponent and TObject.
        return SameText(n, c_->className) || SameText(n, "TppComponent") || SameText(n, "TObject");
    }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        Component& c = *c_;
        if (SameText(n, "Caption") || SameText(n, "Text")) {
            // Memo lines are joined with CRLF with no trailing break, unlike Lines.Text, which
            // ends every line with one.
            if (c.kind == ComponentKind::Memo) out = ScriptValue(JoinStrings(c.lines, "\r\n"));
            else out = ScriptValue(c.caption);
        }
        else if (SameText(n, "Visible")) out = ScriptValue(c.visible);
        else if (SameText(n, "Left")) out = ScriptValue(MmToUnits(c.left, *units_));
        else if (SameText(n, "Top")) out = ScriptValue(MmToUnits(c.top, *units_));
        else if (SameText(n, "Width")) out = ScriptValue(MmToUnits(c.width, *units_));
        else if (SameText(n, "Height")) out = ScriptValue(MmToUnits(c.height, *units_));
        else if (SameText(n, "Lines")) out = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<StringsObject>(&c.lines)));
        else if (SameText(n, "Font")) out = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<FontObject>(&c.font)));
        else if (SameText(n, "Value") && c.kind == ComponentKind::Variable) out = gen_->VariableValue(c);
        else if (SameText(n, "DataField")) out = ScriptValue(c.field);
        else if (SameText(n, "DisplayFormat")) out = ScriptValue(c.displayFormat);
        else if (SameText(n, "UserName")) out = ScriptValue(c.userName);
        else if (SameText(n, "Name")) out = ScriptValue(c.name);
        else if (SameText(n, "Color")) out = ScriptValue(ToDelphiColor(c.color));
        else if (SameText(n, "Transparent")) out = ScriptValue(c.transparent);
        else if (SameText(n, "Data")) out = ScriptValue(c.data);
        else return false;
        return true;
    }
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        Component& c = *c_;
        if (SameText(n, "Caption") || SameText(n, "Text")) {
            // Parses the assigned text into lines the same way Lines.Text does.
            if (c.kind == ComponentKind::Memo) StringsObject(&c.lines).SetProperty("Text", v);
            else c.caption = v.asText();
        }
        else if (SameText(n, "Visible")) c.visible = v.toBool();
        else if (SameText(n, "Left")) c.left = UnitsToMm(v.toFloat(), *units_);
        else if (SameText(n, "Top")) c.top = UnitsToMm(v.toFloat(), *units_);
        else if (SameText(n, "Width")) c.width = UnitsToMm(v.toFloat(), *units_);
        else if (SameText(n, "Height")) c.height = UnitsToMm(v.toFloat(), *units_);
        else if (SameText(n, "Value") && c.kind == ComponentKind::Variable) gen_->VariableValue(c) = v;
        else if (SameText(n, "DataField")) c.field = v.asText();
        else if (SameText(n, "DisplayFormat")) c.displayFormat = v.asText();
        else if (SameText(n, "Color")) c.color = FromDelphiColor(v.toInt());
        else if (SameText(n, "Transparent")) c.transparent = v.toBool();
        else if (SameText(n, "Data")) c.data = v.asText();
        else return false;
        return true;
    }

private:
    Component* c_;
    Generator* gen_;
    const std::string* units_;
};

class BandObject : public HostObject {
public:
    BandObject(Band* b, const std::string* units) : b_(b), units_(units) {}
    std::string ClassName() const override { return "TppBand"; }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (SameText(n, "Visible")) out = ScriptValue(b_->visible);
        else if (SameText(n, "Height")) out = ScriptValue(MmToUnits(b_->height, *units_));
        else return false;
        return true;
    }
    bool SetProperty(std::string_view n, const ScriptValue& v) override {
        if (SameText(n, "Visible")) b_->visible = v.toBool();
        else if (SameText(n, "Height")) b_->height = UnitsToMm(v.toFloat(), *units_);
        else return false;
        return true;
    }

private:
    Band* b_;
    const std::string* units_;
};

class FieldObject : public HostObject {
public:
    // Holds the value read when FieldByName was called, so it does not follow later record moves.
    explicit FieldObject(Value v) : v_(std::move(v)) {}
    std::string ClassName() const override { return "TField"; }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        try {
            if (SameText(n, "AsString") || SameText(n, "Text") || SameText(n, "DisplayText")) out = ScriptValue(v_.asText());
            else if (SameText(n, "AsInteger")) out = ScriptValue(v_.isNull() ? std::int64_t(0) : v_.asInt());
            else if (SameText(n, "AsFloat") || SameText(n, "AsCurrency")) out = ScriptValue(v_.isNull() ? 0.0 : v_.asFloat());
            else if (SameText(n, "AsDateTime")) out = ScriptValue(v_.isNull() ? DateTime{0} : v_.asDateTime());
            else if (SameText(n, "AsBoolean")) out = ScriptValue(v_.isNull() ? false : v_.asBool());
            else if (SameText(n, "Value") || SameText(n, "AsVariant")) out = ScriptValue(v_);
            else if (SameText(n, "IsNull")) out = ScriptValue(v_.isNull());
            else return false;
        } catch (const ConvertError& e) {
            throw HostError("EConvertError", e.what());
        }
        return true;
    }

private:
    Value v_;
};

class PipelineObject : public HostObject {
public:
    explicit PipelineObject(Pipeline* p) : p_(p) {}
    std::string ClassName() const override { return "TppDBPipeline"; }
    Value Field(std::string_view name) const {
        try {
            // Pipeline errors are turned into script-level EReportError exceptions.
            return p_->FieldValue(name);
        } catch (const ReportError& e) {
            throw HostError("EReportError", e.what());
        }
    }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        if (SameText(n, "RecordCount")) out = ScriptValue(std::int64_t(p_->RecordCount()));
        else if (SameText(n, "RecNo")) out = ScriptValue(std::int64_t(p_->RecNo() + 1));
        else if (SameText(n, "EOF")) out = ScriptValue(p_->Eof());
        else if (SameText(n, "UserName") || SameText(n, "Name")) out = ScriptValue(p_->Name());
        else return false;
        return true;
    }
    bool CallMethod(std::string_view n, CallArgs& args, ScriptValue& result) override {
        if (SameText(n, "FieldByName")) {
            args.require(1, "FieldByName");
            result = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<FieldObject>(Field(args[0].asText()))));
            return true;
        }
        if (SameText(n, "GetFieldValue") || SameText(n, "GetFieldAsString")) {
            args.require(1, std::string(n));
            Value v = Field(args[0].asText());
            // GetFieldValue returns the raw value and GetFieldAsString returns its text.
            result = SameText(n, "GetFieldAsString") ? ScriptValue(v.asText()) : ScriptValue(v);
            return true;
        }
        if (SameText(n, "FieldExists")) {
            args.require(1, "FieldExists");
            result = ScriptValue(p_->HasField(args[0].asText()));
            return true;
        }
        return false;
    }
    bool GetIndexed(std::string_view n, const std::vector<ScriptValue>& idx, ScriptValue& out) override {
        // Supports both Pipeline['Field'] and Pipeline.FieldValues['Field'].
        if (!(n.empty() || SameText(n, "FieldValues")) || idx.size() != 1) return false;
        out = ScriptValue(Field(idx[0].asText()));
        return true;
    }

private:
    Pipeline* p_;
};

class ReportObject : public HostObject {
public:
    ReportObject(Generator* gen, ReportModel* m) : gen_(gen), m_(m) {}
    std::string ClassName() const override { return "TppReport"; }
    bool GetProperty(std::string_view n, ScriptValue& out) override {
        // PageNo and AbsolutePageNo both report the generator's current page.
        if (SameText(n, "PageNo") || SameText(n, "AbsolutePageNo")) out = ScriptValue(std::int64_t(gen_->PageNo()));
        else if (SameText(n, "Name")) out = ScriptValue(m_->name);
        else return false;
        return true;
    }

private:
    Generator* gen_;
    ReportModel* m_;
};

}  // namespace

ScriptBridge::ScriptBridge(PipelineSet& pipelines, const FunctionRegistry& functions,
                           std::function<void(Interpreter&)> setup)
    : pipelines_(pipelines), functions_(functions), setup_(std::move(setup)) {}

ScriptBridge::~ScriptBridge() = default;

void ScriptBridge::Bind(ReportModel& runtime, Generator& gen) {
    // All bindings from a previous call are cleared first, so loaded_ stays false if this call
    // returns early or Load throws, and the other methods become no-ops.
    loaded_ = false;
    known_.clear();
    getText_.clear();
    calc_.clear();
    events_.clear();
    componentNames_.clear();
    std::string code;
    std::vector<std::pair<std::string, ScriptValue>> globals;
    std::vector<Component*> textComps, variables;
    std::vector<const CodeHandler*> handlers;
    std::unordered_map<std::string, Component*> compByName;
    std::unordered_map<std::string, Band*> bandByName;
    // Reports by name: "Report" is the main one; a child report answers to its name with or
    // without "pp", and its events are raised under its component name.
    std::unordered_map<std::string, const ReportModel*> reportByName{{"REPORT", &runtime}};
    const std::string* units = &runtime.units;
    // Recursive because child reports are reached through components; their code is appended in
    // walk order.
    std::function<void(ReportModel&)> walk = [&](ReportModel& r) {
        code += r.code;
        for (const auto& h : r.handlers) handlers.push_back(&h);
        reportByName.emplace(UpperCase(r.name), &r);
        // A name such as "ppSub" is also registered as "SUB"; emplace keeps the first report found
        // under a name.
        if (r.name.size() > 2 && (r.name[0] == 'p' || r.name[0] == 'P') && (r.name[1] == 'p' || r.name[1] == 'P'))
            reportByName.emplace(UpperCase(r.name.substr(2)), &r);
        auto addBand = [&](Band* b) {
            if (!b) return;
            // Registered under both user name and name in upper case; on duplicates, the first
            // band walked keeps the key.
            bandByName.emplace(UpperCase(b->userName), b);
            bandByName.emplace(UpperCase(b->name), b);
            auto obj = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<BandObject>(b, units)));
            globals.emplace_back(b->userName, obj);
            if (!SameText(b->userName, b->name)) globals.emplace_back(b->name, obj);
            std::function<void(std::vector<Component>&)> comps = [&](std::vector<Component>& list) {
                for (auto& c : list) {
                    compByName.emplace(UpperCase(c.userName), &c);
                    compByName.emplace(UpperCase(c.name), &c);
                    // Only user names go here; Event uses this set to limit name-based fallbacks
                    // for components.
                    componentNames_.insert(UpperCase(c.userName));
                    auto co = ScriptValue(std::shared_ptr<HostObject>(std::make_shared<ComponentObject>(&c, &gen, units)));
                    globals.emplace_back(c.userName, co);
                    if (!SameText(c.userName, c.name)) globals.emplace_back(c.name, co);
                    // Variables look for OnCalc handlers and every other kind looks for OnGetText.
                    if (c.kind == ComponentKind::Variable) variables.push_back(&c);
                    else textComps.push_back(&c);
                    comps(c.children);
                    if (c.child) walk(*c.child);
                }
            };
            comps(b->components);
        };
        // Null bands are skipped inside addBand, and group header and footer bands follow the five
        // fixed bands.
        for (Band* b : {r.title.get(), r.header.get(), r.detail.get(), r.footer.get(), r.summary.get()}) addBand(b);
        for (auto& g : r.groups) { addBand(g.header.get()); addBand(g.footer.get()); }
    };
    walk(runtime);
    // Code that is empty or only whitespace creates no interpreter, so no script runs for this
    // report.
    if (Trim(code).empty()) return;

    // A fresh interpreter is made on each Bind, and setup_ runs on it before any function or
    // global is added.
    in_ = std::make_unique<Interpreter>();
    if (setup_) setup_(*in_);
    if (interrupt_) in_->SetInterrupt(interrupt_);
    for (const auto& f : functions_.Functions()) {
        ReportFunction fn = f;
        // fn is copied into the closure so it outlives the loop. Parameters the function wrote are
        // copied back into args, up to both argCount and the number of arguments passed, so the
        // script sees var parameters change.
        in_->RegisterFunction(f.name, [fn](CallArgs& args) {
            ParamList pl(args.values(), fn.argCount);
            fn.execute(pl);
            for (std::size_t i = 0; i < fn.argCount && i < args.size(); ++i)
                if (pl.Written(i)) args.set(i, pl.GetParamValue(i));
            return pl.Result();
        });
    }
    for (const auto& p : pipelines_.All())
        in_->SetGlobal(p->Name(), ScriptValue(std::shared_ptr<HostObject>(std::make_shared<PipelineObject>(p.get()))));
    // Font styles and the platform's colour names ($00BBGGRR).
    const std::pair<const char*, std::int64_t> styles[] = {{"fsBold", 0}, {"fsItalic", 1}, {"fsUnderline", 2}, {"fsStrikeOut", 3}};
    for (const auto& [name, value] : styles) in_->SetGlobal(name, ScriptValue(value));
    for (const auto& [name, rgb] : kNamedColors) in_->SetGlobal(name, ScriptValue(ToDelphiColor(rgb)));
    in_->SetGlobal("Report", ScriptValue(std::shared_ptr<HostObject>(std::make_shared<ReportObject>(&gen, &runtime))));
    // Model objects are added after pipelines, constants and Report, and each gets every name
    // collected during the walk.
    for (auto& [name, v] : globals) in_->SetGlobal(name, v);

    in_->Load(code, "ReportCode");
    // Tries user name and then name, each followed by the event, for example "Label1OnGetText";
    // the first routine found is bound.
    auto handler = [&](Component* c, const char* event, std::unordered_map<const Component*, std::string>& to) {
        for (const std::string& nm : {c->userName, c->name})
            if (in_->HasRoutine(nm + event)) { to[c] = nm + event; return; }
    };
    for (Component* c : textComps) handler(c, "OnGetText", getText_);
    for (Component* c : variables) handler(c, "OnCalc", calc_);
    // Handlers the designer bound by object and event, whatever their routines' names.
    for (const CodeHandler* h : handlers) {
        auto skip = [&](const char* why) {
            if (warnings_)
                *warnings_ << "report code: handler " << h->program << " of " << h->component << "." << h->event << " " << why << "\n";
        };
        if (!in_->HasRoutine(h->program)) { skip("has no routine of that name and was skipped"); continue; }
        const std::string ev = UpperCase(h->event);
        const std::string key = UpperCase(h->component);
        // These are the only events that can be bound through events_.
        const bool printEvent = ev == "ONPRINT" || ev == "BEFOREPRINT" || ev == "AFTERPRINT";
        // Lookup goes component, then band, then report, so a name present in several maps binds
        // to the first match.
        if (auto it = compByName.find(key); it != compByName.end()) {
            Component* c = it->second;
            if (ev == "ONCALC" && c->kind == ComponentKind::Variable) calc_[c] = h->program;
            else if (ev == "ONGETTEXT") getText_[c] = h->program;
            else if (printEvent) events_[UpperCase(c->userName) + "|" + ev] = h->program;
            else skip("is an event the engine does not raise; not bound");
        } else if (auto bt = bandByName.find(key); bt != bandByName.end()) {
            if (printEvent) events_[UpperCase(bt->second->userName) + "|" + ev] = h->program;
            else skip("is an event the engine does not raise; not bound");
        } else if (auto rt = reportByName.find(key); rt != reportByName.end() && printEvent && ev != "ONPRINT") {
            events_[(rt->second == &runtime ? std::string("REPORT") : UpperCase(rt->second->name)) + "|" + ev] = h->program;
        } else {
            skip("is an event the engine does not raise; not bound");
        }
    }
    // Set only after loading and binding have finished.
    loaded_ = true;
}

// Caches HasRoutine by exact routine name until the next Bind clears known_.
bool ScriptBridge::Has(const std::string& routine) {
    auto it = known_.find(routine);
    if (it != known_.end()) return it->second;
    bool has = in_->HasRoutine(routine);
    known_.emplace(routine, has);
    return has;
}

void ScriptBridge::Event(std::string_view objectName, std::string_view event) {
    if (!loaded_) return;
    if (!events_.empty()) {
        // Keys are built the same way as in Bind: the upper-cased object name, '|', and the
        // upper-cased event.
        auto it = events_.find(UpperCase(std::string(objectName)) + "|" + UpperCase(std::string(event)));
        if (it != events_.end()) {
            in_->Call(it->second);
            return;
        }
    }
    // A component's BeforePrint and AfterPrint run only when the designer bound them.
    if (!SameText(event, "OnPrint") && componentNames_.count(UpperCase(std::string(objectName)))) return;
    // The fallback routine is the object name followed by the event, for example
    // "DetailBeforePrint".
    std::string name = std::string(objectName) + std::string(event);
    if (Has(name)) in_->Call(name);
}

void ScriptBridge::GetText(const Component& c, std::string& text) {
    if (!loaded_) return;
    auto it = getText_.find(&c);
    if (it == getText_.end()) return;
    // The handler's var parameter comes back in args.
    std::vector<ScriptValue> args{ScriptValue(text)};
    // Called with an empty self; the routine may replace args[0], which is then read back as the
    // new text.
    in_->CallMethodByRef(it->second, ScriptValue(), args);
    text = args[0].asText();
}

void ScriptBridge::Calc(const Component& c, ScriptValue& value) {
    if (!loaded_) return;
    auto it = calc_.find(&c);
    if (it == calc_.end()) return;
    // The current value goes in as the var parameter and whatever the routine leaves in it is
    // written back.
    std::vector<ScriptValue> args{value};
    in_->CallMethodByRef(it->second, ScriptValue(), args);
    value = args[0];
}

}  // namespace jw::report
