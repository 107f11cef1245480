// The device base: status records and their texts, devices found by name, kind and type,
// opening by instance name from settings files mounted in the resource tree, the per-thread
// last device error and the class descriptions.
#include "devext/device/CDeviceA.h"
#include "devext/device/DeviceDescription.h"

#include "Kest20/InstanceRegistry.h"
#include "tests/kit/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A device whose open the test decides; a failed open sets the device's own status.
class CTestDevice : public CDeviceA {
    DECLARE_KEST_CLASS(CTestDevice)

    CTestDevice() : CDeviceA("LVSRC_TEST") {}
    // Counts every call in opens, so a test can tell a device that was reused from one opened
    // twice; on failure it writes its own status (code DEVSTATUS_COM_OPEN_FAILED, text "port
    // busy"), which OpenDev then hands to the caller as code 3.
    int DevOpen() override
    {
        ++opens;
        if (s_openResult) return 1;
        SetDevStatus(DEVSTATUS_COM_OPEN_FAILED, "port busy");
        return 0;
    }
    int DevClose() override { return 1; }

    // Shared by all CTestDevice instances, so each test that sets it to 0 sets it back to 1 right
    // after the failing call, before any assertion can end the test and leave later opens failing.
    static inline int s_openResult = 1; // for every test device
    int opens = 0;
};

// A device class beside the test devices.
class COtherDevice : public CDeviceA {
    DECLARE_KEST_CLASS(COtherDevice)

    COtherDevice() : CDeviceA("LVAUX_ECHG") {}
    int DevOpen() override { return 1; }
    int DevClose() override { return 1; }
};

// A device whose open fails without a word: its own status stays normal.
class CQuietDevice : public CDeviceA {
    DECLARE_KEST_CLASS(CQuietDevice)

    CQuietDevice() : CDeviceA("LVSRC_QUIET") {}
    // Fails without calling SetDevStatus, so the device's own record stays at code 0 and OpenDev
    // has to supply a failure code itself (code 5 in AFailedOpenNeverReadsAsNormal).
    int DevOpen() override { return 0; }
    int DevClose() override { return 1; }
};

// A registered class without a factory.
class CAbstractDevice : public CDeviceA {
    // Registered like the others, but the pure virtual member means no instance can be built,
    // which OpenDev reports as code 2 with the text "Dev Create failed".
    DECLARE_KEST_CLASS(CAbstractDevice)

    virtual void Unbuildable() = 0;
};

// Deletes what a test created, whatever the test's outcome.
class Created {
public:
    // Runs even when an ASSERT returns early from the test, so devices created by OpenDev never
    // outlive the test that made them.
    ~Created() { glDeleteObjects(m_objects); }
    // Returns its argument unchanged, so a creating call can be wrapped inline; a null result is
    // not recorded and nothing is deleted for it.
    template <class T> T *operator()(T *object)
    {
        // Stored as the common base pointer because the array is untyped and glDeleteObjects is
        // handed the whole array.
        if (object) m_objects.Add(static_cast<CClassA *>(object));
        return object;
    }

private:
    CPtrArray m_objects;
};

using kit::MountedSettings;

// Builds one settings section with CRLF line ends, for example Section("A", "B") gives
// "[A]\r\nclass=B\r\n"; several sections are joined with + into one file.
std::string Section(const std::string &name, const std::string &cls)
{
    return "[" + name + "]\r\nclass=" + cls + "\r\n";
}

// Copies GetText into a std::string so that expectations compare text contents, which also shows
// where GetText stops reading the 28-byte field.
std::string TextOf(const tagDevStatus &status)
{
    return std::string(status.GetText());
}

} // namespace

IMPLEMENT_KEST_CLASS(CTestDevice, CDeviceA)
IMPLEMENT_KEST_CLASS(COtherDevice, CDeviceA)
IMPLEMENT_KEST_CLASS(CQuietDevice, CDeviceA)
IMPLEMENT_KEST_CLASS(CAbstractDevice, CDeviceA)

TEST(DevStatus, CodesTakeTheirDefaultTextsAndReportChanges)
{
    // Default texts for codes 0 to 6, indexed by code.
    const char *expected[] = {"设备正常",     "设备名有冲突", "设备设置非法", "COM口打开失败",
                              "网络连接失败", "设备运行失败", "未知错误"};
    tagDevStatus status;
    EXPECT_EQ(status.nCode, 0);
    // A fresh record has code 0 but an empty text: a default text appears only through SetStatus.
    EXPECT_EQ(TextOf(status), "");
    for (int code = 0; code < 7; ++code) {
        status.SetStatus(code);
        EXPECT_EQ(TextOf(status), expected[code]) << code;
    }
    // SetStatus returns 1 when the code changes; code 7 has no default, so with a null text the
    // text is empty.
    EXPECT_EQ(status.SetStatus(7, nullptr), 1);
    EXPECT_EQ(status.nCode, 7);
    EXPECT_EQ(TextOf(status), "") << "a code without a default has an empty text";
    EXPECT_EQ(status.SetStatus(3, "x"), 1);
    EXPECT_EQ(TextOf(status), "x");
    // Setting the same code again returns 0, even with a different text.
    EXPECT_EQ(status.SetStatus(3, "y"), 0) << "same code";
}

TEST(DevStatus, LongTextsFillTheFieldAndAreReadWithinIt)
{
    tagDevStatus status;
    // 34 characters into the 28-byte field: exactly the first 28 are stored and no terminator
    // follows them.
    status.SetStatus(5, "0123456789012345678901234567890123");
    EXPECT_EQ(std::memcmp(status.szText, "0123456789012345678901234567", 28), 0);
    EXPECT_EQ(TextOf(status), "0123456789012345678901234567") << "28 bytes, no terminator";

    // 27 ASCII bytes and a two-byte character: the character does not fit and is left out.
    status.SetStatus(5, "012345678901234567890123456设备");
    EXPECT_EQ(TextOf(status), "012345678901234567890123456");
    // The two-byte character would start at byte 27 and end past the field, so byte 27 is zeroed
    // instead of holding half of it.
    EXPECT_EQ(status.szText[27], '\0');

    // A field written by hand that ends in half a character is read without it.
    std::memset(status.szText, 'a', sizeof status.szText);
    // A lone first byte of a two-byte character in the last slot; GetText stops before it, giving
    // the 27 'a' bytes.
    status.szText[27] = '\xC9';
    EXPECT_EQ(TextOf(status), std::string(27, 'a'));

    // Plain struct assignment; the 28 bytes are compared with memcmp because the field has no
    // terminator.
    tagDevStatus copy = status;
    EXPECT_EQ(std::memcmp(copy.szText, status.szText, 28), 0) << "copied byte for byte";
}

TEST(DevStatus, DefaultTextsAreCopiedWhenSet)
{
    char text[] = "own default";
    // Code 40 has no built-in text (GetStockText returns null), so the only text it has is the one
    // set here; overwriting the buffer afterwards shows the text was copied when it was set.
    tagDevStatus::SetDefaultDevStatus(40, text);
    std::strcpy(text, "overwritten");
    tagDevStatus status;
    status.SetStatus(40);
    EXPECT_EQ(TextOf(status), "own default");
    EXPECT_EQ(std::string(tagDevStatus::GetDefaultText(40)), "own default");
    EXPECT_STREQ(tagDevStatus::GetStockText(40), nullptr);
}

TEST(DevStatus, DefaultsAreSafeToUseFromManyThreads)
{
    // Eight threads each make 200 SetStatus calls over codes 0 to 6, and on i = 0, 50, 100 and 150
    // each sets a default for its own code 100 + t; afterwards the code 2 default must still read
    // as it did.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            tagDevStatus status;
            for (int i = 0; i < 200; ++i) {
                status.SetStatus(i % 7);
                if (i % 50 == 0) tagDevStatus::SetDefaultDevStatus(100 + t, "row");
            }
        });
    for (auto &thread : threads) thread.join();
    tagDevStatus status;
    status.SetStatus(2);
    EXPECT_EQ(TextOf(status), "设备设置非法");
}

TEST(DeviceBase, TypesHandlersAndEmbeddedDevices)
{
    // IsThisType on "LVSRC_DEC_VDCP" matches "LVSRC" and the empty string but not "lvsrc"; a
    // default-built device matches the type "UnkownDevType" as spelled there.
    CDeviceA source("LVSRC_DEC_VDCP");
    EXPECT_EQ(source.IsThisType("LVSRC"), 1);
    EXPECT_EQ(source.IsThisType(""), 1);
    EXPECT_EQ(source.IsThisType("lvsrc"), 0) << "case-sensitive";
    EXPECT_EQ(CDeviceA("LVAUX_ECHG").IsThisType("LVSRC"), 0);
    EXPECT_EQ(CDeviceA().IsThisType("UnkownDevType"), 1);
    EXPECT_EQ(std::string(source.GetDescription()), "所有设备的父类");

    const char bytes[] = "abc";
    pointer_t data{bytes, 3};
    // With no handler bound, DoDevInt returns 0 without touching the data.
    EXPECT_EQ(source.DoDevInt(1, data), 0) << "no handler";

    struct Receiver {
        int OnData(int code, pointer_t &d)
        {
            lastCode = code;
            lastLength = d.length;
            return 7;
        }
        int lastCode = 0, lastLength = 0;
    } receiver;
    // Binds a member function to an object; DoDevInt passes the code and the data through and
    // returns the handler's own result, 7 here.
    source.SetDevIntHandler(&receiver, &Receiver::OnData);
    EXPECT_EQ(source.DoDevInt(4, data), 7);
    EXPECT_EQ(receiver.lastCode, 4);
    EXPECT_EQ(receiver.lastLength, 3);
    // The template argument is written out because two null pointers leave nothing to deduce
    // Receiver from; unbinding makes DoDevInt return 0 again.
    source.SetDevIntHandler<Receiver>(nullptr, nullptr);
    EXPECT_EQ(source.DoDevInt(4, data), 0);

    CStringArray names;
    names.Add("left over");
    // The array is pre-filled to show GetEmbenddedDev empties it first; the base class reports no
    // embedded devices and returns 0.
    EXPECT_EQ(source.GetEmbenddedDev(names), 0);
    EXPECT_TRUE(names.IsEmpty());
    EXPECT_EQ(source.DevTest(nullptr), 1);
    EXPECT_EQ(source.DevOpen(), 0);
}

TEST(DeviceBase, LiveDevicesAreFoundByDeviceNameAndType)
{
    CTestDevice source;
    source.SetDevName("DevBaseCom7");
    COtherDevice aux;
    // FindByDevProp matches the device name without regard to case.
    EXPECT_EQ(CDeviceA::FindByDevProp("devbasecom7"), &source);
    EXPECT_EQ(CDeviceA::FindByDevProp("DevBaseCom8"), nullptr);

    CArray<CDeviceA *, CDeviceA *> list;
    // The null entry shows that GetDeviceList replaces the list's contents; the total is only at
    // least 2 because devices from elsewhere in the process may be alive.
    list.Add(nullptr);
    const int all = CDeviceA::GetDeviceList(list);
    EXPECT_GE(all, 2);
    // The type filter keeps just the matching live devices: "LVSRC_TEST" finds the source, and
    // "LVAUX" finds the aux device, whose type is "LVAUX_ECHG".
    CDeviceA::GetDeviceList(list, "LVSRC_TEST");
    ASSERT_EQ(list.GetSize(), 1) << "only the devices of that type";
    EXPECT_EQ(list[0], &source);
    CDeviceA::GetDeviceList(list, "LVAUX");
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0], &aux);
}

TEST(OpenDev, CreatesFromTheFirstRootThatHoldsTheName)
{
    // Four settings roots, searched in the order /etc/dev, /etc/tvx/dev, /etc/system/dev,
    // /etc/tvx; OpenRoot1 and OpenRoot3 also appear in a later root as COtherDevice, so a
    // CTestDevice result for them shows the earlier root won.
    MountedSettings dev("/etc/dev", Section("OpenRoot1", "CTestDevice"));
    MountedSettings tvxDev("/etc/tvx/dev", Section("OpenRoot2", "CTestDevice") +
                                               Section("OpenRoot1", "COtherDevice"));
    MountedSettings system("/etc/system/dev", Section("OpenRoot3", "CTestDevice"));
    MountedSettings tvx("/etc/tvx",
                        Section("OpenRoot4", "CTestDevice") + Section("OpenRoot3", "COtherDevice"));
    Created created;
    const char *expected[] = {"/etc/dev/OpenRoot1", "/etc/tvx/dev/OpenRoot2",
                              "/etc/system/dev/OpenRoot3", "/etc/tvx/OpenRoot4"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "OpenRoot" + std::to_string(i + 1);
        tagDevStatus status;
        // Preset to code 6 so that a success visibly overwrites it with code 0.
        status.SetStatus(6);
        CDeviceA *device =
            created(CDeviceA::OpenDev(name.c_str(), CDeviceA::GetClassID(), &status));
        ASSERT_NE(device, nullptr) << name;
        EXPECT_EQ(device->GetObjectRtc(), CTestDevice::GetClassID()) << name;
        // The setting info is the root the section was found in, a slash, and the section name.
        EXPECT_STREQ(device->GetSettingInfo(), expected[i]);
        EXPECT_EQ(device->GetObjectStatus(), OBJ_ACTIVE);
        EXPECT_EQ(status.nCode, 0);
        EXPECT_EQ(TextOf(status), "设备正常");
    }
}

TEST(OpenDev, AnActiveDeviceIsReturnedAgain)
{
    MountedSettings tvx("/etc/tvx", Section("OpenTwice", "CTestDevice"));
    Created created;
    auto *first = created(CDeviceA::OpenDev("OpenTwice", CTestDevice::GetClassID()));
    ASSERT_NE(first, nullptr);
    tagDevStatus status;
    // The name is looked up without regard to case; the live device comes back without a second
    // DevOpen, and the status still reads as normal.
    EXPECT_EQ(CDeviceA::OpenDev("OPENTWICE", CDeviceA::GetClassID(), &status), first);
    EXPECT_EQ(static_cast<CTestDevice *>(first)->opens, 1) << "not opened twice";
    EXPECT_EQ(status.nCode, 0);
    EXPECT_EQ(TextOf(status), "设备正常");
}

TEST(OpenDev, FailuresReportTheirReason)
{
    MountedSettings tvx("/etc/tvx", Section("OpenAbstract", "CAbstractDevice") +
                                        Section("OpenWrongKind", "COtherDevice"));
    Created created;
    tagDevStatus status;

    // A name in no root, a class that cannot be built, and a class of the wrong kind all give code
    // 2, the first two with different texts.
    EXPECT_EQ(CDeviceA::OpenDev("OpenNowhere", CDeviceA::GetClassID(), &status), nullptr);
    EXPECT_EQ(status.nCode, 2);
    EXPECT_EQ(TextOf(status), "设备设置非法");

    EXPECT_EQ(CDeviceA::OpenDev("OpenAbstract", CDeviceA::GetClassID(), &status), nullptr);
    EXPECT_EQ(status.nCode, 2);
    EXPECT_EQ(TextOf(status), "Dev Create failed");

    EXPECT_EQ(CDeviceA::OpenDev("OpenWrongKind", CTestDevice::GetClassID(), &status), nullptr)
        << "the setting names a class of another kind";
    EXPECT_EQ(status.nCode, 2);

    // Code 5 is set beforehand so that an untouched record can be seen.
    status.SetStatus(5);
    EXPECT_EQ(CDeviceA::OpenDev(nullptr, CDeviceA::GetClassID(), &status), nullptr);
    EXPECT_EQ(status.nCode, 5) << "a null name leaves the status alone";
    EXPECT_EQ(CDeviceA::OpenDev("OpenNowhere", CDeviceA::GetClassID()), nullptr)
        << "no status record is needed";
}

TEST(OpenDev, ANameBorneByAnotherKindIsAConflict)
{
    // The aux device is only named here, not opened from settings; any open of that name for
    // another class is a conflict, code 1.
    COtherDevice aux;
    aux.SetInstanceName("OpenConflict");
    tagDevStatus status;
    EXPECT_EQ(CDeviceA::OpenDev("openconflict", CTestDevice::GetClassID(), &status), nullptr);
    EXPECT_EQ(status.nCode, 1);
    EXPECT_EQ(TextOf(status), "设备名有冲突");
    EXPECT_EQ(CDeviceA::FindByDevName("OpenConflict", CTestDevice::GetClassID()), nullptr);
    EXPECT_EQ(CDeviceA::FindByDevName("OpenConflict", COtherDevice::GetClassID()), &aux);
}

TEST(OpenDev, AFailedOpenKeepsTheDeviceForTheNextTry)
{
    MountedSettings tvx("/etc/tvx", Section("OpenRetry", "CTestDevice"));
    Created created;
    // The first open fails inside DevOpen, so the caller gets the device's own status, code 3 with
    // "port busy", rather than a default text.
    CTestDevice::s_openResult = 0;
    tagDevStatus status;
    EXPECT_EQ(CDeviceA::OpenDev("OpenRetry", CTestDevice::GetClassID(), &status), nullptr);
    CTestDevice::s_openResult = 1;
    EXPECT_EQ(status.nCode, 3) << "the device's own status";
    EXPECT_EQ(TextOf(status), "port busy");

    // The device from the failed open is still registered and initialised but not active; Created
    // deletes it at the end.
    auto *device = created(static_cast<CTestDevice *>(
        CDeviceA::FindByDevName("OpenRetry", CTestDevice::GetClassID())));
    ASSERT_NE(device, nullptr) << "the device stays registered";
    EXPECT_EQ(device->GetObjectStatus(), OBJ_INITIALISED);

    // The second open reuses the same object and calls its DevOpen again, which now succeeds and
    // makes it active.
    EXPECT_EQ(CDeviceA::OpenDev("OpenRetry", CTestDevice::GetClassID(), &status), device);
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(device->GetObjectStatus(), OBJ_ACTIVE);
    EXPECT_EQ(status.nCode, 0);

    // After deactivation, the status set here (code 5, "gone") is replaced by the one the failing
    // DevOpen writes, so the caller gets code 3.
    device->SetDevStatus(5, "gone");
    CTestDevice::s_openResult = 0;
    device->DeactiveInstance(0);
    EXPECT_EQ(CDeviceA::OpenDev("OpenRetry", CTestDevice::GetClassID(), &status), nullptr);
    CTestDevice::s_openResult = 1;
    EXPECT_EQ(status.nCode, 3) << "a live device that fails to open again";
}

TEST(OpenDev, AFailedOpenNeverReadsAsNormal)
{
    MountedSettings tvx("/etc/tvx", Section("OpenQuiet", "CQuietDevice"));
    Created created;
    // The first open creates the device, the second finds it live.
    for (const char *attempt : {"new device", "live device"}) {
        // Preset to code 6; the failed open must replace it with code 5 and its default text in
        // both rounds.
        tagDevStatus status;
        status.SetStatus(6);
        EXPECT_EQ(CDeviceA::OpenDev("OpenQuiet", CQuietDevice::GetClassID(), &status), nullptr);
        EXPECT_EQ(status.nCode, 5) << attempt;
        EXPECT_EQ(TextOf(status), "设备运行失败") << attempt;
    }
    auto *device = created(CDeviceA::FindByDevName("OpenQuiet", CQuietDevice::GetClassID()));
    ASSERT_NE(device, nullptr);
    // Only the caller's record shows the failure; the device itself never set one.
    EXPECT_EQ(device->GetDevStatus().nCode, 0) << "the device's own record is left alone";
}

TEST(LastDevError, IsKeptPerThread)
{
    // The last error is kept per thread: code 3 takes its built-in text.
    CDeviceA::SetLastDevError(3);
    EXPECT_EQ(CDeviceA::GetLastDevErrorCode(), 3);
    EXPECT_STREQ(CDeviceA::GetLastDevErrorMsg(), "COM口打开失败");

    std::thread([] {
        CDeviceA::SetLastDevError(77);
        EXPECT_EQ(CDeviceA::GetLastDevErrorCode(), 77);
        EXPECT_STREQ(CDeviceA::GetLastDevErrorMsg(), "") << "no built-in text for 77";
        CDeviceA::SetLastDevError(5, std::string(300, 'z').c_str());
        // A 300-character text is cut to 127 characters.
        EXPECT_EQ(std::strlen(CDeviceA::GetLastDevErrorMsg()), 127u);
    }).join();
    EXPECT_STREQ(CDeviceA::GetLastDevErrorMsg(), "COM口打开失败") << "other threads' errors";

    // The last-error text comes from the built-in table, not from the defaults; the default is
    // restored afterwards because later tests in the same process read it.
    tagDevStatus::SetDefaultDevStatus(3, "changed default");
    CDeviceA::SetLastDevError(3);
    EXPECT_STREQ(CDeviceA::GetLastDevErrorMsg(), "COM口打开失败") << "the built-in table";
    tagDevStatus::SetDefaultDevStatus(3, "COM口打开失败");
}

TEST(DeviceDescription, IsRecordedPerClassNameWithoutCase)
{
    // An unknown class name gives an empty string, and the first set returns 0.
    EXPECT_STREQ(GetDeviceDescription("CDescribedDevice"), "");
    EXPECT_EQ(SetDeviceDescription("CDescribedDevice", "第一"), 0);
    // Lookups ignore case, and setting through another spelling replaces the same entry.
    const char *first = GetDeviceDescription("cdescribeddevice");
    EXPECT_STREQ(first, "第一");
    SetDeviceDescription("CDESCRIBEDDEVICE", "second");
    EXPECT_STREQ(GetDeviceDescription("CDescribedDevice"), "second");
    // The pointer read before the replacement still points at the old text.
    EXPECT_STREQ(first, "第一") << "a replaced text stays readable";
}
