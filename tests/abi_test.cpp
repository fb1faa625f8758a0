// The shared library's binary interface: exactly the pinned symbol set is exported, every pinned
// name resolves, and every exported variable reads zero right after load.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads one name per line, skipping empty lines and those that start with '#'. A file that cannot
// be opened yields an empty set, not an error.
std::set<std::string> PinnedSymbols() {
    std::ifstream list(NUVREL_EXPORTED_SYMBOLS_FILE);
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#') {
            names.insert(line);
        }
    }
    return names;
}

// The defined, global or weak symbols of an ELF64 shared object's dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A missing or truncated library ends here with no names, so the export test then reports each
    // pinned symbol as missing.
    if (image.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr header;
    // Headers and symbols are copied out with memcpy because a char buffer promises no alignment
    // for the ELF structures.
    std::memcpy(&header, image.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) {
            continue;
        }
        // For a dynamic symbol table, sh_link is the section index of its string table, and
        // st_name is an offset into that table.
        const char* strings = image.data() + sections[section.sh_link].sh_offset;
        const std::size_t count = section.sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is the reserved undefined symbol.
        for (std::size_t i = 1; i < count; ++i) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // SHN_UNDEF marks a symbol the library imports from elsewhere, which is no part of its
            // own interface.
            if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK)) {
                names.insert(strings + symbol.st_name);
            }
        }
    }
    return names;
}

TEST(Abi, ExportsExactlyThePinnedSymbols) {
    const std::set<std::string> pinned = PinnedSymbols();
    // An unreadable or empty list would otherwise show up only as a long list of extra symbols.
    ASSERT_FALSE(pinned.empty());
    std::set<std::string> exported = DefinedDynamicSymbols(NUVREL_SHARED_LIBRARY);
    // Version-node names that the linker adds for a versioned library are not our interface.
    for (auto it = exported.begin(); it != exported.end();) {
        // erase returns the iterator after the removed name, so the loop header has no increment;
        // rfind from position 0 can match only at the start, which makes it a prefix test.
        it = (it->rfind("NUVREL_", 0) == 0) ? exported.erase(it) : std::next(it);
    }
    std::vector<std::string> missing, extra;
    // set_difference needs both ranges in the same sorted order, which std::set provides. The two
    // calls differ only in direction: pinned but not exported, then exported but not pinned.
    std::set_difference(pinned.begin(), pinned.end(), exported.begin(), exported.end(), std::back_inserter(missing));
    std::set_difference(exported.begin(), exported.end(), pinned.begin(), pinned.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "exported but not pinned: " << ::testing::PrintToString(extra);
}

TEST(Abi, PinnedNamesResolveAndVariablesStartAtZero) {
    // RTLD_NOW resolves the library's undefined functions at once, so one that cannot be found
    // fails the load here and not at a later call.
    void* library = dlopen(NUVREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : PinnedSymbols()) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    struct Variable {
        const char* name;
        std::size_t size;
    };
    // dlsym yields an address without a type or size, so the byte counts are spelled out here and
    // must follow the library's definitions: too small a size leaves bytes unchecked, too large a
    // one reads past the variable.
    const Variable variables[] = {
        {"t", 4 * sizeof(pthread_t)}, {"thread_index", 4 * sizeof(int)},
        {"gMapxx_L", sizeof(void*)},  {"gMapyy_L", sizeof(void*)},
        {"gMapxx_R", sizeof(void*)},  {"gMapyy_R", sizeof(void*)},
        {"lmap_yx", sizeof(void*)},   {"lmap_yy", sizeof(void*)},
        {"rmap_yx", sizeof(void*)},   {"rmap_yy", sizeof(void*)},
        {"img_l", sizeof(void*)},     {"img_r", sizeof(void*)},
        {"gSrc_L", sizeof(void*)},    {"gDst_L", sizeof(void*)},
        {"gSrc_R", sizeof(void*)},    {"gDst_R", sizeof(void*)},
        {"gDst", sizeof(void*)},      {"width", sizeof(int)},
        {"height", sizeof(int)},
    };
    for (const Variable& variable : variables) {
        const auto* bytes = static_cast<const unsigned char*>(dlsym(library, variable.name));
        // Stops the test before a null address reaches all_of.
        ASSERT_NE(bytes, nullptr) << variable.name;
        // The test calls none of the library's functions before this, so the bytes are as loading
        // left them.
        EXPECT_TRUE(std::all_of(bytes, bytes + variable.size, [](unsigned char b) { return b == 0; }))
            << variable.name << " is not zero at load";
    }
    dlclose(library);
}

}  // namespace
