#include "platform/report/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/core/strings.h"

namespace jw::report {

namespace {

// Sources of the figures. The Latin faces' digit advances are their published hmtx widths over
// 2048 units per em. The Thai faces' are fontconfig's calibration of fonts-thai-tlwg (the
// scale its synthetic aliases give the Thai face for that Windows name) applied to the Thai
// face's own digits, checked on templates: a dd/mm/yyyy date or a 13-digit id in a box sized to
// it at the template's font and size holds its text.
constexpr const char* kTlwg = "fontconfig alias of fonts-thai-tlwg, size scale of its synthetic match";
constexpr const char* kUpc = "UPC face of the same design size as its New face";
constexpr const char* kHmtx = "digit advance of the Windows face (hmtx / units per em)";

}  // namespace

const std::vector<WindowsFace>& WindowsFaces() {
    static const std::vector<WindowsFace> faces = {
        {"Angsana New", "Kinnari", 0.67, 0.360, kTlwg},
        {"AngsanaUPC", "Kinnari", 0.67, 0.360, kUpc},
        {"Cordia New", "Umpush", 0.65, 0.361, kTlwg},
        {"CordiaUPC", "Umpush", 0.65, 0.361, kUpc},
        {"Browallia New", "Garuda", 0.68, 0.378, kTlwg},
        {"BrowalliaUPC", "Garuda", 0.68, 0.378, kUpc},
        {"TH SarabunPSK", "Laksaman", 0.66, 0.359, kTlwg},
        {"TH Sarabun New", "Laksaman", 0.66, 0.359, kTlwg},
        {"TH SarabunIT9", "Laksaman", 0.66, 0.359, kTlwg},
        {"DilleniaUPC", "Kinnari", 0.67, 0.360, kUpc},
        {"EucrosiaUPC", "Kinnari", 0.67, 0.360, kUpc},
        {"JasmineUPC", "Kinnari", 0.67, 0.360, kUpc},
        {"KodchiangUPC", "Kinnari", 0.67, 0.360, kUpc},
        {"FreesiaUPC", "Garuda", 0.68, 0.378, kUpc},
        {"IrisUPC", "Garuda", 0.68, 0.378, kUpc},
        {"LilyUPC", "Umpush", 0.65, 0.361, kUpc},
        {"Tahoma", "Loma", 1.0, 1118.0 / 2048, kHmtx},
        {"MS Sans Serif", "Loma", 1.0, 1139.0 / 2048, "printed as Microsoft Sans Serif; its digit advance (hmtx)"},
        {"Microsoft Sans Serif", "Loma", 1.0, 1139.0 / 2048, kHmtx},
        {"Arial", "Nimbus Sans", 1.0, 1139.0 / 2048, kHmtx},
        {"Times New Roman", "Nimbus Roman", 1.0, 1024.0 / 2048, kHmtx},
        {"Courier New", "Nimbus Mono PS", 1.0, 1229.0 / 2048, kHmtx},
        {"Verdana", "DejaVu Sans", 1.0, 1302.0 / 2048, kHmtx},
    };
    return faces;
}

namespace {

const WindowsFace* Find(std::string_view name) {
    for (const auto& f : WindowsFaces())
        if (SameText(f.name, name)) return &f;
    return nullptr;
}

double DigitEm(const char* family) {
    QFont f;
    f.setFamilies({QString::fromUtf8(family)});
    f.setPixelSize(1000);
    f.setHintingPreference(QFont::PreferNoHinting);
    QFontMetricsF m(f);
    return m.horizontalAdvance(QStringLiteral("0123456789")) / 10000.0;
}

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

double MeasuredDigitRatio(const WindowsFace& f) {
    if (!HaveGui()) return 1;
    return DigitEm(f.face) * f.sizeScale / f.digitEm;
}

FaceChoice ChooseFace(std::string_view windowsName) {
    static std::mutex mutex;
    static std::map<std::string, FaceChoice> chosen;
    std::lock_guard lock(mutex);
    std::string key = UpperCase(std::string(windowsName));
    if (auto it = chosen.find(key); it != chosen.end()) return it->second;
    FaceChoice c;
    c.family = std::string(windowsName);
    if (const WindowsFace* f = Find(windowsName)) {
        c.family = f->face;
        c.sizeScale = f->sizeScale;
        // Not within 8% of the widths the layout assumed: stretched to them.
        const double ratio = MeasuredDigitRatio(*f);
        if (ratio > 0 && std::abs(ratio - 1) > 0.08) c.stretch = int(std::lround(100 / ratio));
    }
    if (HaveGui()) chosen.emplace(key, c);
    return c;
}

}  // namespace jw::report
