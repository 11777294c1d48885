#pragma once
// Barcodes through libzint: the symbol becomes filled rectangles (and its human-readable text)
// in the given box, so they print and export like any other page item.
#include <string>
#include <vector>

#include "platform/report/document.h"
#include "platform/report/model.h"

namespace jw::report {

// Raises ReportError for a barcode type the engine does not know or data the symbology refuses.
void AppendBarcode(std::vector<PageItem>& items, const Component& c, const std::string& data, const Box& box);

}  // namespace jw::report
