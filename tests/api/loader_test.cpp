/*
 * Checks the platform loader against the core library. It tests which spellings of the module name
 * open it, and requires that an export looked up by ordinal or by name has the same address as the
 * function this test links against. Unknown names, missing ordinals and null arguments must all
 * give null. The last two tests read the built library's dynamic symbol table with nm. They
 * require that only Cmi and Global names are exported, and that each exported Cmi name has an
 * ordinal-table entry that reaches it. Loaded ties a loadModule result to a scope, so freeModule
 * runs even when an assertion ends a test early.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/orvocore.h"
#include "orvo/orvocore_ordinals.h"
#include "platform/loader.h"

namespace {

using orvo::platform::exportName;
using orvo::platform::findFunction;
using orvo::platform::freeModule;
using orvo::platform::loadModule;
using orvo::platform::Module;

// Owns a module for the length of a test.
struct Loaded {
    explicit Loaded(const char *name) : module(loadModule(name)) {}
    ~Loaded() { freeModule(module); }
    // Copying is deleted so that two owners never free the same module.
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    Module *module;
};

class LoaderModuleName : public testing::TestWithParam<const char *> {};

// Each spelling must open the library and also find an export in it, so a spelling that opens
// something other than the core library still fails.
TEST_P(LoaderModuleName, OpensTheCoreLibrary) {
    Loaded core(GetParam());
    ASSERT_NE(core.module, nullptr);
    EXPECT_NE(findFunction(core.module, "CmiInquireFileFormat"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Spellings, LoaderModuleName,
                         testing::Values("Orvocore.dll", "ORVOCORE.DLL", "orvocore", "OrvoCore"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so each dot is replaced: "Orvocore.dll" becomes "Orvocore_dll".
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

TEST(Loader, UnknownModuleNamesGiveNull) {
    // These must all be refused: null, empty, a bare extension, other platforms' file names, a
    // doubled or misspelt name, and a different system library. None of them may have an export
    // name for ordinal 2 either, although the core library does have one.
    const char *names[] = {nullptr, "", ".dll", "orvocore.so", "liborvocore.so.0",
                           "orvocore.dll.dll", "orvocor.dll", "kernel32.dll"};
    for (const char *name : names) {
        // The trace names the failing entry; a null pointer cannot be streamed as a string, hence
        // the placeholder.
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(loadModule(name), nullptr);
        EXPECT_EQ(exportName(name, 2), nullptr);
    }
}

TEST(Loader, OrdinalAndNameReachTheLinkedFunction) {
    Loaded core("Orvocore.dll");
    ASSERT_NE(core.module, nullptr);
    // The explicit uint16_t selects the ordinal lookup rather than the name lookup.
    void *byOrdinal = findFunction(core.module, uint16_t{2});
    void *byName = findFunction(core.module, "CmiInquireFileFormat");
    ASSERT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal, byName);
    // The address must equal the function linked into this test binary, so the loaded module has
    // to be that same image rather than a second copy.
    EXPECT_EQ(byOrdinal, reinterpret_cast<void *>(&CmiInquireFileFormat));
}

TEST(Loader, MissingExportsGiveNull) {
    Loaded core("orvocore");
    ASSERT_NE(core.module, nullptr);
    // Ordinals at both ends of the 16-bit range, and ones in between, that have no entry; the same
    // ordinals must have no name either.
    for (uint16_t ordinal : {0, 1, 50, 65535}) {
        SCOPED_TRACE(ordinal);
        EXPECT_EQ(findFunction(core.module, ordinal), nullptr);
        EXPECT_EQ(exportName("Orvocore.dll", ordinal), nullptr);
    }
    EXPECT_EQ(findFunction(core.module, "CmiNoSuchFunction"), nullptr);
    // nullptr converts to the name parameter, not to an ordinal.
    EXPECT_EQ(findFunction(core.module, nullptr), nullptr);
    // Reachable through the library's dependencies, but not its export.
    EXPECT_EQ(findFunction(core.module, "malloc"), nullptr);
    // A null module gives null for both kinds of lookup, and freeing a null module must simply
    // return.
    EXPECT_EQ(findFunction(nullptr, "CmiInquireFileFormat"), nullptr);
    EXPECT_EQ(findFunction(nullptr, uint16_t{2}), nullptr);
    freeModule(nullptr);
}

TEST(Loader, ExportNameFollowsTheOrdinalTable) {
    // Each ordinal maps to its name whatever spelling of the module is given, here with and
    // without the extension and in capitals.
    EXPECT_STREQ(exportName("Orvocore.dll", 43), "CmiImportAndParse");
    EXPECT_STREQ(exportName("ORVOCORE", 2), "CmiInquireFileFormat");
    EXPECT_STREQ(exportName("orvocore.dll", 48), "CmiGenerateAndWriteAndControl");
}

// --- The library's dynamic symbol table ------------------------------------

struct DynamicSymbol {
    // The letter nm prints for the symbol, such as 'A' for an absolute symbol.
    char type;
    std::string name;
};

// Defined dynamic symbols of `library` as `nm -D --defined-only` lists them;
// false when nm cannot be run.
bool readDynamicSymbols(const char *library, std::vector<DynamicSymbol> &symbols) {
    // Probing nm first means the pipe is never opened when nm cannot run, and the caller skips
    // instead of failing.
    if (std::system("nm --version >/dev/null 2>&1") != 0) return false;
    // LC_ALL=C keeps nm's output in its plain form; the path is single-quoted so that spaces in it
    // survive the shell.
    const std::string command = std::string("LC_ALL=C nm -D --defined-only '") + library + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "<address> <type> <name>[@version]"
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields are skipped.
        if (!(fields >> address >> type >> name)) continue;
        // A versioned name keeps only the part before its first '@'; symbols are appended to
        // whatever the vector already holds.
        symbols.push_back({type[0], name.substr(0, name.find('@'))});
    }
    // pclose gives nm's exit status, so an nm that ran but failed also yields false and the test
    // is skipped.
    return pclose(pipe) == 0;
}

TEST(Loader, LibraryExportsOnlyCmiAndGlobalNames) {
    std::vector<DynamicSymbol> symbols;
    if (!readDynamicSymbols(ORVO_LIBRARY_FILE, symbols)) GTEST_SKIP() << "nm is not available";

    // Version nodes are absolute symbols; the rest are linker housekeeping
    // some toolchains leave in the dynamic table.
    const std::set<std::string> housekeeping = {"_init", "_fini", "_edata", "_end",
                                                "__bss_start"};
    bool exportsGlobalAlloc = false;
    for (const DynamicSymbol &s : symbols) {
        // Absolute symbols and the listed housekeeping names are left out of the check.
        if (s.type == 'A' || housekeeping.count(s.name)) continue;
        // rfind from position 0 matches only at the start, so this is a prefix test.
        EXPECT_TRUE(s.name.rfind("Cmi", 0) == 0 || s.name.rfind("Global", 0) == 0)
            << s.type << ' ' << s.name;
        exportsGlobalAlloc |= s.name == "GlobalAlloc";
    }
    // GlobalAlloc must actually be exported, not merely allowed by its prefix.
    EXPECT_TRUE(exportsGlobalAlloc);
}

// Every exported Cmi name has an ordinal, and the ordinal reaches it.
TEST(Loader, EveryExportedCmiFunctionHasItsOrdinal) {
    std::vector<DynamicSymbol> symbols;
    if (!readDynamicSymbols(ORVO_LIBRARY_FILE, symbols)) GTEST_SKIP() << "nm is not available";
    struct Entry {
        uint16_t ordinal;
        const char *name;
    };
    // ORVO_CMI_EXPORTS expands the macro once per export, giving each ordinal together with its
    // name spelt as a string.
    static constexpr Entry table[] = {
#define ORVO_TABLE_ENTRY(number, name) {number, #name},
        ORVO_CMI_EXPORTS(ORVO_TABLE_ENTRY)
#undef ORVO_TABLE_ENTRY
    };

    Loaded core("Orvocore.dll");
    ASSERT_NE(core.module, nullptr);
    for (const DynamicSymbol &s : symbols) {
        if (s.name.rfind("Cmi", 0) != 0) continue;
        SCOPED_TRACE(s.name);
        const Entry *entry = nullptr;
        // A linear scan; if a name appears twice, the last entry wins.
        for (const Entry &e : table)
            if (s.name == e.name) entry = &e;
        // ASSERT ends the whole test at the first exported name with no ordinal.
        ASSERT_NE(entry, nullptr) << "exported without an ordinal";
        void *byName = findFunction(core.module, s.name.c_str());
        EXPECT_NE(byName, nullptr);
        // The table's ordinal must reach the same address as the name.
        EXPECT_EQ(findFunction(core.module, entry->ordinal), byName);
    }
}

}  // namespace
