// Starting the framework: the start list, the program's settings file and the keys of its
// System setting, each in a probe process of its own.
#include "ProbeProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using apptest::ProbeDir;
using apptest::ProbeOptions;
using apptest::ProbeResult;
using apptest::RunProbe;
using apptest::Section;
using Lines = std::vector<std::string>;

// The probe ran every step and came back through its exit handlers.
void ExpectClean(const ProbeResult &result)
{
    // A probe killed at the time-out leaves ended false, so a hang fails here instead of showing
    // up only as a wrong exit code; the line dump on the next check shows how far the steps got.
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.exitCode, 3) << ::testing::PrintToString(result.lines);
}

TEST(StartList, CreatesEachClassOnceAndInitialisesAllBeforeActivatingAny)
{
    ProbeDir dir;
    // Of the nine names only ProbeA and CProbeB survive: "probea" and "CProbeA" name the same
    // class as ProbeA, which suggests a leading C and letter case are both ignored, and the spaces
    // around " CProbeB " are trimmed.
    const ProbeResult result = RunProbe(
        dir, {"start:ProbeA, CProbeB ,probea,CProbeA,Bogus,Kestnut,Net,System,KestApp", "close"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("start=2")) << "duplicates, unknown names and the system's own "
                                          "classes are skipped";
    EXPECT_EQ(result.Starting("init "), (Lines{"init CProbeA", "init CProbeB"}));
    const Lines &lines = result.lines;
    // Gives the index of the first equal line, or lines.size() when the line is absent.
    const auto at = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // The last init comes before the first activation, and the activations keep the order of the
    // start list.
    EXPECT_LT(at("init CProbeB"), at("active CProbeA"));
    EXPECT_LT(at("active CProbeA"), at("active CProbeB"));
}

TEST(StartList, WithoutClassesTheSystemStillStartsWithItsAutoObjects)
{
    ProbeDir dir;
    // The System setting's Object key lists Obj1, and Obj1's own section names its class;
    // "start-null" passes no class list at all.
    dir.Settings(Section("System", {{"Object", "{\"Obj1\"}"}}) +
                 Section("Obj1", {{"class", "CProbeC"}}));
    ProbeResult result = RunProbe(dir, {"start-null", "status", "close"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("start=0"));
    EXPECT_TRUE(result.Has("status=5")) << "the system object is active";
    EXPECT_TRUE(result.Has("active CProbeC Obj1"));

    result = RunProbe(dir, {"start:Kestnut", "close"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("start=0")) << "the retry with C finds CKestnut itself";
}

TEST(SettingsFile, IsLookedForBesideTheProgramThenInTheSystemDirectoryThenInTheParent)
{
    // "status" builds the system object, which mounts the file.
    const std::vector<std::string> read{"status", "read:/etc/tvx/Where|Found"};
    // At first only the system directory holds a file, so that is the one read; each later step
    // adds a file at a place searched earlier.
    ProbeDir dir;
    dir.Write("system/probe.CLSID", Section("Where", {{"Found", "system"}}));
    ProbeOptions options;
    options.env["KEST_SYSTEM_DIR"] = dir.Root() + "/system";
    EXPECT_TRUE(RunProbe(dir, read, options).Has("read=system"));

    dir.Settings(Section("Where", {{"Found", "program"}}));
    EXPECT_TRUE(RunProbe(dir, read, options).Has("read=program"));

    ProbeDir nested("bin");
    nested.Write("probe.CLSID", Section("Where", {{"Found", "parent"}}));
    // Resetting the options also drops KEST_SYSTEM_DIR, so only the parent is left to find the
    // file at the root, one level above the program in bin.
    options = {};
    options.cwd = "work";
    // The file is written only so that the work directory exists to start the probe in; Write
    // makes directories as needed.
    nested.Write("work/.keep", "");
    EXPECT_TRUE(RunProbe(nested, read, options).Has("read=parent"))
        << "\"../\" is taken from the current directory";
}

TEST(SettingsFile, OneInTheCurrentDirectoryIsNeverTaken)
{
    // A stray file where the program is started from, beside the system directory's, beside
    // none, and beside the parent's.
    const std::vector<std::string> read{"status", "read:/etc/tvx/Where|Found"};
    ProbeDir dir;
    dir.Write("work/probe.CLSID", Section("Where", {{"Found", "current"}}));
    ProbeOptions options;
    options.cwd = "work";
    options.env["KEST_SYSTEM_DIR"] = dir.Root() + "/system";
    // No file sits beside the program or in the system directory, and the one in work is passed
    // over, so the read finds no value.
    EXPECT_TRUE(RunProbe(dir, read, options).Has("read=<none>"));

    dir.Write("system/probe.CLSID", Section("Where", {{"Found", "system"}}));
    EXPECT_TRUE(RunProbe(dir, read, options).Has("read=system"));

    ProbeDir nested("bin");
    nested.Write("probe.CLSID", Section("Where", {{"Found", "parent"}}));
    nested.Write("work/probe.CLSID", Section("Where", {{"Found", "current"}}));
    options = {};
    options.cwd = "work";
    // Here the parent is the directory above work, which holds the file; the file in work itself
    // is still ignored.
    EXPECT_TRUE(RunProbe(nested, read, options).Has("read=parent"));
}

// With no subdirectory the program directory is the root, so ReadFile("probe.CLSID") reads the
// file beside the program.
TEST(SettingsFile, IsMountedEvenWhenMissingSoTheFirstWriteCreatesItBesideTheProgram)
{
    ProbeDir dir;
    const ProbeResult result =
        RunProbe(dir, {"status", "read:/etc/tvx/New|Key", "write:/etc/tvx/New|Key|42",
                       "read:/etc/tvx/New|Key"});
    EXPECT_EQ(result.Starting("read="), (Lines{"read=<none>", "read=42"}));
    const std::string file = dir.ReadFile("probe.CLSID");
    EXPECT_NE(file.find("[New]"), std::string::npos) << file;
    EXPECT_NE(file.find("42"), std::string::npos) << file;
}

TEST(SystemSetting, ConfigMountsFilesNamedRelativeToTheProgram)
{
    ProbeDir dir;
    // Config names three keys: Dev has a Path and a File with a backslash separator, NoFile has a
    // Path only, and Absent has no key at all; only Dev's file holds the section that is read
    // back.
    dir.Settings(Section("System", {{"Config", "{\"Dev\",\"NoFile\",\"Absent\"}"},
                                    {"Dev", "<Path=\"/etc/dev\" File=\"conf\\dev.cfg\">"},
                                    {"NoFile", "<Path=\"/etc/nf\">"}}));
    dir.Write("conf/dev.cfg", Section("VTR1", {{"class", "CProbeA"}}));
    const ProbeResult result = RunProbe(dir, {"start:", "read:/etc/dev/VTR1|class", "close"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("read=CProbeA"));
}

TEST(SystemSetting, DllLoadsLibrariesByNameOrThroughTheKeyOfThatName)
{
    ProbeDir dir;
    // The same steps are run under each settings file, so only the DLL key changes the outcome.
    const std::vector<std::string> steps{"start:PluginThing", "close"};
    EXPECT_TRUE(RunProbe(dir, steps).Has("start=0")) << "unknown before its library is loaded";

    dir.Settings(Section("System", {{"DLL", "{\"kest_app_plugin\"}"}}));
    ProbeResult result = RunProbe(dir, steps);
    ExpectClean(result);
    EXPECT_TRUE(result.Has("start=1"));
    EXPECT_TRUE(result.Has("active CPluginThing"));

    dir.Settings(Section("System", {{"DLL", "{\"Plugin\"}"}, {"Plugin", "kest_app_plugin"}}));
    EXPECT_TRUE(RunProbe(dir, steps).Has("start=1"));

    // Emptying the settings removes the DLL key; the using step loads libraries from its own list,
    // and of its three entries only kest_app_plugin counts, so it reports 1.
    dir.Settings("");
    result = RunProbe(dir, {"using:kest_app_plugin,NoSuchLibrary,", "start:PluginThing", "close"});
    EXPECT_TRUE(result.Has("using=1"));
    EXPECT_TRUE(result.Has("start=1"));
}

TEST(SystemSetting, DebugIsOnFromTheSystemObjectsConstructionUntilTheKeySaysOtherwise)
{
    ProbeDir dir;
    // debug is read before any system object exists, after status builds one, and after start has
    // applied the System keys.
    const std::vector<std::string> steps{"debug", "status", "debug", "start:", "debug", "close"};
    EXPECT_EQ(RunProbe(dir, steps).Starting("debug="), (Lines{"debug=0", "debug=1", "debug=1"}))
        << "off without a system object";

    dir.Settings(Section("System", {{"Debug", "false"}}));
    EXPECT_EQ(RunProbe(dir, steps).Starting("debug="), (Lines{"debug=0", "debug=1", "debug=0"}));
}

TEST(SystemSetting, TaskPoolSizesTheApartmentsAndTheTraceGoesToTheDebugLog)
{
    // Normal tasks take at most half the apartments: (TaskPool / 4 + TaskPool * 2) / 2.
    ProbeDir dir;
    dir.Settings(Section("System", {{"TaskPool", "10"}}));
    // With TaskPool 10, (10 / 4 + 10 * 2) / 2 = (2 + 20) / 2 = 11 tasks run at once, and all 40
    // still finish.
    ProbeResult result = RunProbe(dir, {"start:", "pool:40", "close"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("pool=11")) << ::testing::PrintToString(result.Starting("pool"));
    EXPECT_TRUE(result.Has("pooldone=40"));
    EXPECT_TRUE(
        result.Has("log:LOG_TASKPOOL:trace@SmartCreateThread; Start a new apartment(total=1)"));

    dir.Settings("");
    result = RunProbe(dir, {"start:", "pool:40", "close"});
    // Without the key, 36 matches a TaskPool of 32 under the same formula: (8 + 64) / 2.
    EXPECT_TRUE(result.Has("pool=36")) << ::testing::PrintToString(result.Starting("pool"));
}

TEST(AutoObjects, ObjectListsComponentsCreatedAfterTheStartListAndOnlyOnce)
{
    ProbeDir dir;
    // The Object list holds a name with spaces, an empty entry and a name with no section, so only
    // Obj1 and Obj2 are built, in list order after the start list's ProbeB.
    dir.Settings(Section("System", {{"Object", "{\" Obj1 \",\"\",\"Obj2\",\"Missing\"}"}}) +
                 Section("Obj1", {{"class", "CProbeC"}}) + Section("Obj2", {{"class", "CProbeA"}}));
    const ProbeResult result =
        RunProbe(dir, {"start:ProbeB", "auto", "autocreate:Obj1, ,Missing,Obj1", "close"});
    ExpectClean(result);
    EXPECT_EQ(result.Starting("init "),
              (Lines{"init CProbeB", "init CProbeC Obj1", "init CProbeA Obj2"}));
    EXPECT_EQ(result.Starting("active "),
              (Lines{"active CProbeB", "active CProbeC Obj1", "active CProbeA Obj2"}));
    EXPECT_TRUE(result.Has("auto=0")) << "a second call while the list holds objects";
    EXPECT_TRUE(result.Has("autocreate=2")) << "Obj1 found twice";
}

TEST(DistributedSystem, PublishesTheProgramToTheStationWhileActive)
{
    ProbeDir dir;
    dir.Settings(Section("DSystem", {{"Group", "{\"Studio\"}"}, {"Title", "Probe Title"}}));
    const ProbeResult result =
        RunProbe(dir, {"kernel", "start:Net,DSystem", "kernel", "read:/etc/net/#My|P_NAME",
                       "read:/etc/net/#My|P_TITLE", "read:/etc/net/#My|GROUP", "close", "kernel"});
    ExpectClean(result);
    EXPECT_TRUE(result.Has("start=1")) << "Net has no class yet";
    EXPECT_EQ(result.Starting("kernel="), (Lines{"kernel=0", "kernel=1", "kernel=0"}));
    // GROUP joins the configured Studio with further names and ends with the program's name,
    // probe.
    EXPECT_EQ(result.Starting("read="),
              (Lines{"read=probe", "read=Probe Title", "read=Studio;Kest;probe"}));
}

} // namespace
