// The drivers' protocol classes made by name through their run-time class records: each record
// makes the final retiring class over its protocol, so an object made by name leaves the
// lookups, closes its port and waits for its holders before any member of its class goes.
#include "devext/device/CSerialIO.h"
#include "drivers/sources/robot/CSerialTapeRobot.h"
#include "drivers/sources/vdcp/CVDCP.h"
#include "drivers/sources/vtr/CSerialUVW.h"
#include "drivers/sources/vtr/VtrProtocol.h"
#include "drivers/switchers/aa2/CSerialIO_AA2.h"

#include <gtest/gtest.h>

#include <typeinfo>

TEST(ProtocolRecords, EachMakesItsProtocolAsTheRetiringClass)
{
    struct Case {
        const char *name;
        const std::type_info &made;
    };
    const Case cases[] = {
        {"CVDCP", typeid(CRetiring<CVDCP>)},
        {"CSerialVTR", typeid(CRetiring<CSerialVTR>)},
        {"CSerialUVW", typeid(CRetiring<CSerialUVW>)},
        {"CSerialTapeRobot", typeid(CRetiring<CSerialTapeRobot>)},
        {"CSerialIO_AA2", typeid(CRetiring<CSerialIO_AA2>)},
        {"CSerialIO_VRS1620", typeid(CRetiring<CSerialIO_VRS1620>)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        iRtc *rtc = CSerialIO::GetClassID()->Find(c.name, iRtc::FIND_CLASSNAME);
        ASSERT_NE(rtc, nullptr);
        void *made = rtc->CreateInstance(nullptr);
        ASSERT_NE(made, nullptr) << "a record without a factory";
        auto *object = static_cast<IClassA *>(made);
        EXPECT_EQ(typeid(*object), c.made);
        EXPECT_EQ(object->GetObjectRtc(), rtc);
        EXPECT_EQ(rtc->GetInstanceCount(), 1);
        EXPECT_EQ(object->Suicide(), 1);
        EXPECT_EQ(rtc->GetInstanceCount(), 0);
    }
}
