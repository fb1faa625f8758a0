// The library's compact tables: one per eye slot of the exported state, derived at set-up and by
// the frame path when the host replaced a table (remap/compact_table.h).
#include "nuvrel.h"
#include "remap/compact_table.h"

namespace nuvrel {

namespace {

CompactTables g_library;

}  // namespace

CompactTables& LibraryCompactTables() { return g_library; }

void ReleaseLibraryCompactTables() {
    for (CompactEye& eye : g_library.eyes) {
        ReleaseCompactEye(eye);
    }
}

bool DeriveLibraryCompactEye(int eye, const int* x, const int* y) {
    if (!CompactServes(width, height)) {
        return true;
    }
    CompactEye& compact = g_library.eyes[eye];
    if (!AssignCompactEye(compact, x, y, width, height)) {
        return false;
    }
    for (int band = 0; band < kBandCount; ++band) {
        if (!DeriveCompactBand(compact, band)) {
            return false;
        }
    }
    return true;
}

}  // namespace nuvrel
