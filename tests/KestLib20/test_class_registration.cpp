// Classes registered with DECLARE_KEST_CLASS / IMPLEMENT_KEST_CLASS under a root of this
// program's own: records built at load, objects listed while they live, factories.
#include "KestLib20/ClassRtc.h"
#include "KestLib20/KestRtcMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Log shared by every test object: destructors and DeactiveInstance append to it, and the tests
// clear it before the steps whose order they compare. It is a function-local static, so it exists
// before the first object writes to it.
std::vector<std::string> &Events()
{
    static std::vector<std::string> events;
    return events;
}

// Returns the single manager that the root record is built with. It is a function-local static, so
// it already exists when GetClassID first runs, including while the classes are registered at
// load.
CKestRtcMgr &Manager()
{
    static CKestRtcMgr manager; // this module's class manager, in service slot 2
    return manager;
}

// The root of this program's class tree, as CClassA is libKest20's.
class CTestObject : public IClassA {
public:
    // Builds the root record once, on the first call, with no father record. The tests expect this
    // record to list no objects, to make none and to refuse deletion.
    static iRtc *GetClassID()
    {
        static CKestRtc root(&Manager(), nullptr, "CTestObject", "CTestObject", "Test.Object",
                             sizeof(CTestObject), 0, nullptr, nullptr, nullptr);
        return &root;
    }
    // As the base destructor it runs last, so "destroy" always follows any entry that a more
    // derived destructor has logged.
    virtual ~CTestObject() { Events().push_back("destroy " + name); }

    // Every query fails: the out pointer is cleared and E_NOINTERFACE is returned.
    HRESULT QueryInterface(const GUID *, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // No reference counting. An object ends by leaving its scope or through Suicide.
    uint32_t AddRef() override { return 0; }
    uint32_t Release() override { return 0; }
    // Reports the root record. The tests expect each registered class to report its own record
    // instead, for example a gadget reporting the gadget record.
    iRtc *GetObjectRtc() override { return GetClassID(); }
    int32_t IsValid() override { return 1; }
    // Passes itself to its class record's DeleteInstance as an IClassA pointer, the same form the
    // record lists. The factory tests expect this to log a killing deactivation and then the
    // destructors, and to return 1.
    int32_t Suicide() override
    {
        return GetObjectRtc()->DeleteInstance(static_cast<IClassA *>(this));
    }
    IClassA **GetActivePtr() override { return nullptr; }
    // Logs "deactivate <name>", adding " kill" when kill is nonzero, and returns 1. The factory
    // tests expect this entry before any destructor entry.
    int32_t DeactiveInstance(int32_t kill)
    {
        Events().push_back("deactivate " + name + (kill ? " kill" : ""));
        return 1;
    }

    // Label that appears in the logged messages; the tests set it after the factory has made the
    // object.
    std::string name;
};

// Has a copy constructor and a copy assignment, so the listing test can check that a copy gets an
// entry of its own and that assignment leaves both entries in place.
class CTestWidget : public CTestObject {
    DECLARE_KEST_CLASS(CTestWidget)

    CTestWidget() = default;
    CTestWidget(const CTestWidget &other) : CTestObject(other) {}
    CTestWidget &operator=(const CTestWidget &other) = default;
};

// Registered with only its class and father. The first test expects its description and registered
// name to both be "CTestGadget".
class CTestGadget : public CTestWidget {
    DECLARE_KEST_CLASS(CTestGadget)
};

// Cannot be made, because Shape is pure. The factory test expects its record to return null from
// CreateInstance.
class CTestAbstract : public CTestObject {
    DECLARE_KEST_CLASS(CTestAbstract)
    virtual void Shape() = 0;
};

// A widget that stays abstract until the final class it names as Made completes it: its
// record makes that class, whose destructor runs before any part of the widget goes.
template <class T> class CTestFinal final : public T {
public:
    // Runs before CTestObject's destructor, so the log reads "final c" before "destroy c".
    ~CTestFinal() override { Events().push_back("final " + this->name); }

private:
    // Overrides the one pure method of CTestCompleted, so CTestFinal<CTestCompleted> can be made
    // even though CTestCompleted cannot.
    void Complete() final {}
};

// Abstract through Complete. The factory test still expects its record to make an object and to
// list it under this class.
class CTestCompleted : public CTestWidget {
    DECLARE_KEST_CLASS(CTestCompleted)
    template <class T> using Made = CTestFinal<T>;

private:
    virtual void Complete() = 0;
};

// A widget whose constructor waits, up to 5 s, until the test lets it end.
std::atomic<int> g_slowStage{0}; // 1 in the constructor, 2 let go

// Lets a test observe an object while its factory is still inside the constructor, after the bases
// are already built.
class CTestSlow : public CTestWidget {
    DECLARE_KEST_CLASS(CTestSlow)

    CTestSlow()
    {
        // Tells the waiting test that the constructor has been reached.
        g_slowStage = 1;
        // Polls once a millisecond, at most 5000 times, so a test that never sets stage 2 still
        // finishes within about 5 s.
        for (int i = 0; i < 5000 && g_slowStage != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

namespace shapes {
// Registered from inside a namespace; the first test finds it by the qualified name
// "shapes::CCircle".
class CCircle : public CTestObject {
    DECLARE_KEST_CLASS(CCircle)
};
} // namespace shapes

// The arguments are class, father, description and registered name: the test reads "部件" back as
// the description and finds the record by "Test.Widget".
IMPLEMENT_KEST_CLASS(CTestWidget, CTestObject, "部件", "Test.Widget")
IMPLEMENT_KEST_CLASS(CTestGadget, CTestWidget)
IMPLEMENT_KEST_CLASS(CTestAbstract, CTestObject, "abstract")
IMPLEMENT_KEST_CLASS(shapes::CCircle, CTestObject)
IMPLEMENT_KEST_CLASS(CTestSlow, CTestWidget)
IMPLEMENT_KEST_CLASS(CTestCompleted, CTestWidget)

TEST(ClassRegistration, ClassesAreInTheTreeFromLoadWithTheirNamesAndSize)
{
    iRtc *root = CTestObject::GetClassID();
    // The record built with Manager() is the one that manager reports as its root.
    ASSERT_EQ(Manager().GetRootRtc(), root);
    iRtc *widget = root->FindByNames("Test.Widget");
    ASSERT_EQ(widget, CTestWidget::GetClassID());
    const tagClassInfo *info = widget->GetClassInfoA();
    EXPECT_STREQ(info->lpszClassName, "CTestWidget");
    EXPECT_STREQ(info->lpszDescription, "部件");
    EXPECT_EQ(info->nObjectSize, static_cast<int32_t>(sizeof(CTestWidget)));
    // No class id was supplied at registration, so the field stays null.
    EXPECT_EQ(info->pClassId, nullptr);

    const tagClassInfo *gadget = CTestGadget::GetClassID()->GetClassInfoA();
    EXPECT_STREQ(gadget->lpszDescription, "CTestGadget") << "names default to the class name";
    EXPECT_STREQ(gadget->lpszRegisteredName, "CTestGadget");
    EXPECT_EQ(CTestGadget::GetClassID()->GetFatherRtc(), widget);
    EXPECT_EQ(root->FindByNames("shapes::CCircle"), shapes::CCircle::GetClassID());

    // A dotted path is resolved from name to name down the tree, with no starting record given.
    EXPECT_EQ(iRtc::vFindByNames("CTestWidget.CTestGadget"), CTestGadget::GetClassID());
    EXPECT_EQ(iRtc::vFind(widget, iRtc::FIND_RTC), widget);
    // An unknown name yields null rather than a record.
    EXPECT_EQ(iRtc::vFindByNames("CNowhere"), nullptr);
}

TEST(ClassRegistration, ObjectsAreListedByEveryRegisteringClassWhileTheyLive)
{
    iRtc *widgets = CTestWidget::GetClassID();
    iRtc *gadgets = CTestGadget::GetClassID();
    {
        // A gadget is listed by its own record and by its father's, each at index 0.
        CTestGadget gadget;
        IClassA *asObject = &gadget;
        EXPECT_EQ(gadgets->GetInstanceCount(), 1);
        EXPECT_EQ(gadgets->GetInstance(0), asObject);
        EXPECT_EQ(widgets->GetInstance(0), asObject);
        EXPECT_EQ(gadget.GetObjectRtc(), gadgets);
        EXPECT_TRUE(gadget.IsKindOf(widgets));
        EXPECT_FALSE(gadget.IsKindOf(CTestAbstract::GetClassID()));
        EXPECT_EQ(CTestObject::GetClassID()->GetInstanceCount(), 0) << "the root does not list";

        CTestWidget plain;
        CTestWidget copy(plain);
        // Three widgets live here: the gadget, plain and copy.
        EXPECT_EQ(widgets->GetInstanceCount(), 3) << "a copy is listed on its own";
        copy = plain;
        EXPECT_EQ(widgets->GetInstanceCount(), 3) << "assignment keeps both entries";
    }
    // Leaving the scope removes every entry, so the later tests start from empty lists.
    EXPECT_EQ(widgets->GetInstanceCount(), 0);
    EXPECT_EQ(gadgets->GetInstanceCount(), 0);
}

TEST(ClassRegistration, FactoryMakesTheClassAndDeleteDeactivatesBeforeDestroying)
{
    iRtc *gadgets = CTestGadget::GetClassID();
    void *made = gadgets->CreateInstance(nullptr);
    ASSERT_NE(made, nullptr);
    // The factory's void pointer is an IClassA pointer, so it is cast to that type first and only
    // then down to the class.
    auto *gadget = static_cast<CTestGadget *>(static_cast<IClassA *>(made));
    EXPECT_EQ(gadgets->GetInstance(0), made);
    gadget->name = "g";

    // Clearing the log means only the entries written by Suicide are compared.
    Events().clear();
    EXPECT_EQ(gadget->Suicide(), 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"deactivate g kill", "destroy g"}));
    EXPECT_EQ(gadgets->GetInstanceCount(), 0);

    EXPECT_EQ(CTestAbstract::GetClassID()->CreateInstance(nullptr), nullptr) << "no factory";
    // The root was built without a delete function, so it returns 0.
    EXPECT_EQ(CTestObject::GetClassID()->DeleteInstance(made), 0) << "no delete function";
}

TEST(ClassRegistration, AFactoryMakesTheFinalClassTheClassNamesAsMade)
{
    iRtc *completed = CTestCompleted::GetClassID();
    void *made = completed->CreateInstance(nullptr);
    ASSERT_NE(made, nullptr) << "a factory although the class itself is abstract";
    auto *object = static_cast<CTestCompleted *>(static_cast<IClassA *>(made));
    EXPECT_EQ(completed->GetInstance(0), made);
    object->name = "c";

    Events().clear();
    EXPECT_EQ(object->Suicide(), 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"deactivate c kill", "final c", "destroy c"}));
    EXPECT_EQ(completed->GetInstanceCount(), 0);
}

TEST(ClassRegistration, AnObjectAFactoryIsMakingIsListedOnlyOnceItIsWhole)
{
    iRtc *slow = CTestSlow::GetClassID();
    iRtc *widgets = CTestWidget::GetClassID();
    g_slowStage = 0;
    void *made = nullptr;
    // CreateInstance runs on its own thread, while this thread polls until the constructor sets
    // stage 1.
    std::thread maker([&] { made = slow->CreateInstance(nullptr); });
    for (int i = 0; i < 5000 && g_slowStage != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the constructor was never reached, the test stops here, before the checks that depend on
    // it.
    ASSERT_EQ(g_slowStage, 1);
    // Its bases are made and its records have it, but no enumeration hands it out yet.
    EXPECT_EQ(slow->GetInstanceCount(), 0);
    EXPECT_EQ(widgets->GetInstanceCount(), 0);
    EXPECT_EQ(widgets->GetInstance(0), nullptr);
    // Lets the constructor return; join then waits for CreateInstance to finish.
    g_slowStage = 2;
    maker.join();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(slow->GetInstanceCount(), 1);
    EXPECT_EQ(widgets->GetInstance(0), made);
    // A negative index gives null rather than an entry.
    EXPECT_EQ(widgets->GetInstance(-1), nullptr);
    // Deletes the object so the widget list is empty again for the tests that follow.
    static_cast<IClassA *>(made)->Suicide();
    EXPECT_EQ(widgets->GetInstanceCount(), 0);
}
