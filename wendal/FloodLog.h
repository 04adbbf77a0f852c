#pragma once

#include "base/FloodLog.h"

// The sites that a caller's or a neighbour's flood can reach (a read of a property, a serial
// write, a settings change, a failing board call), each named by a literal of its own. A count
// goes out with the site's next line after its second, in the words "<site>: <n> more lines like
// it in the last second". Loop thread only, like the sites.
base::FloodLog& SiteLog();
