// The comparison as one self-contained HTML page: the machine, the builds, the table
// (sortable by any column) and the chart inline as SVG. It loads nothing from anywhere.
#pragma once

#include <iosfwd>
#include <string>

#include "comparison.h"

namespace opcost_compare {

// chart_svg is an SVG document, as draw_chart writes it; its XML prologue is dropped.
// Where no_chart says why there is none, the page says so in its place.
void write_html(std::ostream& out, const Comparison& comparison, const std::string& chart_svg,
                const std::string& no_chart = "");

}  // namespace opcost_compare
