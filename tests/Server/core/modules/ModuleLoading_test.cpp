// Tests of the module phase: every message and result code, the call order of the modules'
// exports and what stays loaded, against test modules in a temporary installation.
#include "modules/ModuleLoading.h"

#include "CDynamicLibrary.h"
#include "ServerTestInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using KvrTest::CServerTestInstall;

const std::string kPressQ = "Press Q to shut down the server!\n";
// Built from kPressQ, which has to stay defined above it: globals in one source file are
// initialised in the order of their definitions.
const std::string kIncompatibleTail = kPressQ + "\n\n\n(If this is a custom build,\n"
                                                " 1. Update source to latest\n"
                                                " 2. Get latest net module (run install-data)\n"
                                                " 3. Check KVRDX_VERSION_TYPE in version is set correctly)\n";

bool EndsWith(const std::string& strText, const std::string& strTail)
{
    // The length is tested first, because the subtraction would wrap around for a text shorter
    // than the tail and compare would throw.
    return strText.size() >= strTail.size() &&
           strText.compare(strText.size() - strTail.size(), strTail.size(), strTail) == 0;
}

std::string FixtureBytes(const char* szName)
{
    return KvrTest::ReadTextFile(std::string(KVR_FIXTURE_DIR) + "/" + szName);
}

// A real library with its ELF machine field changed: the loader refuses it as foreign.
std::string ForeignArchitectureLibrary()
{
    // Starting from a working library leaves the machine field as the sole reason for a refusal.
    std::string strBytes = FixtureBytes("net_compatible.so");
    // e_machine at offset 18: pick one that is neither x86-64 (62) nor AArch64 (183).
    strBytes[18] = 8; // MIPS
    // The field is two bytes, low byte first, so 8 followed by 0 reads as 8.
    strBytes[19] = 0;
    return strBytes;
}

struct SPhaseRun
{
    int iResult;
    std::string strOut; // what the phase printed, the installation's folder shown as <base>
};

// The module phase over an installation, for tests that look only at its result and text.
SPhaseRun RunModulePhase(const CServerTestInstall& install)
{
    CDynamicLibrary netLibrary, xmlLibrary;
    CNetInterface* pNet = nullptr;
    CXmlInterface* pXml = nullptr;
    testing::internal::CaptureStdout();
    // The phase runs with fresh library objects and null interfaces. The temporary folder's name
    // changes from run to run, so ShowBase replaces it and callers can compare with fixed text.
    const int iResult = LoadServerModules({netLibrary, xmlLibrary, pNet, pXml}, install.Base(),
                                          install.Base() + "/mods/dozidudize");
    return {iResult, install.ShowBase(testing::internal::GetCapturedStdout())};
}

TEST(ModulePhase, MessagesResultsAndCallOrder)
{
    enum class EOutput
    {
        Exact,         // the output is exactly szOutput
        LoaderThenTail // a loader message naming the module, then szOutput
    };
    struct SCase
    {
        const char* szName;
        const char* szNet;      // fixture installed as net.so (null: none)
        const char* szNetBytes; // or these bytes as net.so
        const char* szXml;      // fixture installed as xmll.so (null: none)
        // In the cases below, 0 means that both modules are ready, 1 that a library could not be
        // loaded, and 2 that the libraries loaded but were incompatible, lacked an initialiser or
        // failed in one.
        int iResult;
        EOutput eOutput;
        std::string strOutput;
        // The calls that both modules together must have recorded, in order. An empty list means
        // that no export was reached.
        std::vector<std::string> record;
        // False just for the two cases in which net.so itself cannot be loaded. A later failure,
        // even an incompatible answer, leaves the library open.
        bool bNetStaysLoaded;
    };
    // The second question put to a network module that gave the wrong answer. The first passes
    // 171, which is the 0xab of the message; the answer 170 is the 0xaa.
    const std::string kVersionQuery = "CheckCompatibility 1 <version address>";
    // Read together, the cases fix the order: load net.so, check it, load xmll.so, find both
    // initialisers, then run both. A missing XML initialiser leaves InitNetServerInterface
    // uncalled, so both are looked up before either runs. Once they run, a null from the network
    // one does not stop the XML one.
    const SCase cases[] = {
        {"no network module",
         nullptr,
         nullptr,
         "xml_ok",
         1,
         EOutput::LoaderThenTail,
         "ERROR: Loading network library (net.so) failed!\n" + kPressQ,
         {},
         false},
        {"network module not an ELF file",
         nullptr,
         "\x7f"
         "ELF truncated",
         "xml_ok",
         1,
         EOutput::LoaderThenTail,
         "ERROR: Loading network library (net.so) failed!\n" + kPressQ,
         {},
         false},
        {"network module answers 170",
         "net_incompatible",
         nullptr,
         "xml_ok",
         2,
         EOutput::Exact,
         "Network module not compatible! (Expected 0xab, got 0xaa)\n" + kIncompatibleTail,
         {"CheckCompatibility 171 1", kVersionQuery},
         true},
        {"network module without a check",
         "net_without_check",
         nullptr,
         "xml_ok",
         2,
         EOutput::Exact,
         "Network module not compatible! (Expected 0xab, got 0x0)\n" + kIncompatibleTail,
         {},
         true},
        {"no XML module",
         "net_compatible",
         nullptr,
         nullptr,
         1,
         EOutput::LoaderThenTail,
         "ERROR: Loading XML library (xmll.so) failed!\n" + kPressQ,
         {"CheckCompatibility 171 1"},
         true},
        {"XML module without initialiser",
         "net_compatible",
         nullptr,
         "xml_without_init",
         2,
         EOutput::Exact,
         "ERROR: No suitable initialization functions found!\n" + kPressQ,
         {"CheckCompatibility 171 1"},
         true},
        {"network module without initialiser",
         "net_without_init",
         nullptr,
         "xml_ok",
         2,
         EOutput::Exact,
         "ERROR: No suitable initialization functions found!\n" + kPressQ,
         {"CheckCompatibility 171 1"},
         true},
        {"network initialiser fails, XML one still runs",
         "net_init_null",
         nullptr,
         "xml_ok",
         2,
         EOutput::Exact,
         "ERROR: Initialization functions failed!\n" + kPressQ,
         {"CheckCompatibility 171 1", "InitNetServerInterface", "InitXMLInterface <base>/mods/dozidudize"},
         true},
        {"XML initialiser fails",
         "net_compatible",
         nullptr,
         "xml_init_null",
         2,
         EOutput::Exact,
         "ERROR: Initialization functions failed!\n" + kPressQ,
         {"CheckCompatibility 171 1", "InitNetServerInterface", "InitXMLInterface <base>/mods/dozidudize"},
         true},
        {"both modules good",
         "net_compatible",
         nullptr,
         "xml_ok",
         0,
         EOutput::Exact,
         "",
         {"CheckCompatibility 171 1", "InitNetServerInterface", "InitXMLInterface <base>/mods/dozidudize"},
         true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Every case gets its own installation, so neither modules nor recorded calls carry over
        // from the case before.
        CServerTestInstall install;
        install.Install(c.szNet, "net.so");
        if (c.szNetBytes)
            install.WriteModule("net.so", c.szNetBytes);
        install.Install(c.szXml, "xmll.so");

        CDynamicLibrary netLibrary, xmlLibrary;
        CNetInterface* pNet = nullptr;
        CXmlInterface* pXml = nullptr;
        // A trailing "/" on the base directory must not matter: the join conforms the path.
        SString strModDirectory = install.Base() + "/mods/dozidudize";
        testing::internal::CaptureStdout();
        int iResult =
            LoadServerModules({netLibrary, xmlLibrary, pNet, pXml}, install.Base() + "/", strModDirectory);
        // Unlike in RunModulePhase the text is kept raw, so the path check below uses the real
        // base. The messages compared exactly contain no path.
        std::string strOut = testing::internal::GetCapturedStdout();

        EXPECT_EQ(iResult, c.iResult);
        if (c.eOutput == EOutput::Exact)
            EXPECT_EQ(strOut, c.strOutput);
        else
        {
            // The tail alone is compared because the wording in front of it belongs to the loader.
            EXPECT_TRUE(EndsWith(strOut, c.strOutput)) << strOut;
            // The loader message names the path that was tried.
            bool bXml = c.strOutput.find("XML") != std::string::npos;
            // The base was passed with a trailing "/", so finding the path with a single slash
            // also shows that the join conformed it.
            EXPECT_NE(strOut.find(install.Base() + (bXml ? "/arm64/xmll.so" : "/arm64/net.so")),
                      std::string::npos)
                << strOut;
            EXPECT_GT(strOut.size(), c.strOutput.size()) << "no loader message";
        }
        EXPECT_EQ(install.RecordLines(), c.record);
        EXPECT_EQ(netLibrary.IsLoaded(), c.bNetStaysLoaded);
        // Both interfaces are set exactly when the phase succeeds. After a failure one of them may
        // still be set, so callers have to go by the result.
        EXPECT_EQ(pNet != nullptr && pXml != nullptr, c.iResult == 0);
    }
}

TEST(ModulePhase, ForeignArchitectureModuleIsNotLoadable)
{
    CServerTestInstall install;
    install.WriteModule("net.so", ForeignArchitectureLibrary());
    // The XML module is a good one, so result 1 can come from the network module alone.
    install.Install("xml_ok", "xmll.so");
    const SPhaseRun run = RunModulePhase(install);
    EXPECT_EQ(run.iResult, 1);
    EXPECT_TRUE(EndsWith(run.strOut, "ERROR: Loading network library (net.so) failed!\n" + kPressQ))
        << run.strOut;
}

// A module file cut short (an interrupted upload) would crash the loader; it fails the load with
// the path and the reason instead, like any module that cannot be loaded.
TEST(ModulePhase, TruncatedModuleFailsWithAReason)
{
    const std::string strWhole = FixtureBytes("net_compatible.so");
    // Makes certain that cutting to 3000 bytes really removes something; otherwise the cases would
    // install a whole library.
    ASSERT_GT(strWhole.size(), 3000u);
    struct
    {
        const char* szTruncated; // the module installed cut to 3000 bytes
        std::string strOutput;
        std::vector<std::string> record;
    } cases[] = {
        {"net.so",
         "<base>/arm64/net.so: file is truncated\nERROR: Loading network library (net.so) failed!\n" +
             kPressQ,
         {}},
        {"xmll.so",
         "<base>/arm64/xmll.so: file is truncated\nERROR: Loading XML library (xmll.so) failed!\n" + kPressQ,
         {"CheckCompatibility 171 1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szTruncated);
        CServerTestInstall install;
        install.Install("net_compatible", "net.so");
        install.Install("xml_ok", "xmll.so");
        // Replaces one of the two good modules. The bytes are from the network fixture in the
        // xmll.so case too, which does not matter, as the load fails before any export is looked
        // up.
        install.WriteModule(c.szTruncated, strWhole.substr(0, 3000));
        const SPhaseRun run = RunModulePhase(install);
        EXPECT_EQ(run.iResult, 1);
        // The entire output is compared, reason included. The path can be part of it because the
        // run shows the folder as <base>.
        EXPECT_EQ(run.strOut, c.strOutput);
        // With xmll.so cut short, net.so has already been loaded and checked, so its one call is
        // on record.
        EXPECT_EQ(install.RecordLines(), c.record);
    }
}

TEST(ModulePhase, ARepeatedPhaseReopensAndInitialisesAgain)
{
    CServerTestInstall install;
    install.Install("net_compatible", "net.so");
    install.Install("xml_ok", "xmll.so");
    // The same library objects and interface pointers go through both runs, so the second starts
    // with both already filled.
    CDynamicLibrary netLibrary, xmlLibrary;
    CNetInterface* pNet = nullptr;
    CXmlInterface* pXml = nullptr;
    SString strModDirectory = install.Base() + "/mods/dozidudize";
    ASSERT_EQ(LoadServerModules({netLibrary, xmlLibrary, pNet, pXml}, install.Base(), strModDirectory), 0);
    ASSERT_EQ(LoadServerModules({netLibrary, xmlLibrary, pNet, pXml}, install.Base(), strModDirectory), 0);
    std::vector<std::string> once = {"CheckCompatibility 171 1", "InitNetServerInterface",
                                     "InitXMLInterface <base>/mods/dozidudize"};
    // The second run must repeat the check and both initialisers in full, which makes six recorded
    // calls; an open library is no reason to skip them.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(install.RecordLines(), twice);
}
} // namespace
