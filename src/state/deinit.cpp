// Tear-down: releases what set-up allocated, in a fixed order, and clears the pointers so that a
// repeated tear-down releases nothing and a frame after it takes the pass-through path.
#include <cstdlib>

#include "nuvrel.h"
#include "remap/compact_table.h"

namespace {

void ReleaseTable(int*& table) {
    if (table != nullptr) {
        delete[] table;
        table = nullptr;
    }
}

void ReleaseImage(unsigned char*& image) {
    if (image != nullptr) {
        std::free(image);
        image = nullptr;
    }
}

}  // namespace

int nuvrel_deinit() {
    ReleaseTable(lmap_yx);
    ReleaseTable(lmap_yy);
    ReleaseTable(rmap_yx);
    ReleaseTable(rmap_yy);
    ReleaseImage(img_l);
    ReleaseImage(img_r);
    // The frame path's compact copy of the tables goes with them.
    nuvrel::ReleaseLibraryCompactTables();
    // width and height stay: they describe the last geometry given to set-up.
    return 0;
}
