#pragma once

#include "ScopeLink.h"

#include <array>
#include <string>

// The text shown for one capture: three settings, an empty line and the first
// 21 samples, with a TAB between label and value.
using TReportLines = std::array<std::string, 25>;

// Builds the report afresh from slots 0 to 23 of the record.
TReportLines FormatChannelReport(const TCaptureRecord& record);
