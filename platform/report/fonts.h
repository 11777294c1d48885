#pragma once
// The installed face each Windows font name of a template is drawn with.
//
// Templates were laid out with the Windows faces' advance widths. Each name maps to the installed
// face nearest to it in metrics, at the size scale that brings the two to the same widths (the
// Thai faces of fonts-thai-tlwg are drawn larger at the same point size than Angsana New or
// Cordia New: fontconfig's own aliases scale them by 0.65..0.68). Where the face's digit width,
// so scaled, is not within 8% of the Windows face's, the face is also stretched horizontally.
#include <string>
#include <string_view>
#include <vector>

namespace jw::report {

struct WindowsFace {
    const char* name;        // as templates name it (compared case-insensitively)
    const char* face;        // installed face
    double sizeScale;        // point size factor
    double digitEm;          // the Windows face's digit advance in em (units per em scaled)
    const char* source;      // where the figure comes from
};

// The map; names not in it are drawn with their own name (fontconfig's match) and Thai fallback.
const std::vector<WindowsFace>& WindowsFaces();

struct FaceChoice {
    std::string family;       // installed face
    double sizeScale = 1;     // times the template's point size
    int stretch = 100;        // horizontal stretch in percent (100 = none)
};

// The face, size scale and stretch for a template's font name. The stretch is measured once per
// name with Qt (needs a QGuiApplication) and kept.
FaceChoice ChooseFace(std::string_view windowsName);

// The installed face's digit width (em) at its size scale, divided by the Windows face's: the
// ratio before any stretch.
double MeasuredDigitRatio(const WindowsFace& f);

}  // namespace jw::report
