// The one place where the table builder is chosen: the vector builder, or the reference when
// platform/cpu_features.h says the reference is forced (NUVREL_KERNEL=c). Chosen once.
#include "mapping/fisheye_tables.h"
#include "platform/cpu_features.h"

namespace nuvrel {

TableBuilder ActiveTableBuilder() {
    static const TableBuilder chosen = ReferenceForced() ? BuildFisheyeTables_c : BuildFisheyeTables_hwy;
    return chosen;
}

TableRowsBuilder ActiveTableRowsBuilder() {
    static const TableRowsBuilder chosen = ReferenceForced() ? BuildTableRows_c : BuildTableRows_hwy;
    return chosen;
}

}  // namespace nuvrel
