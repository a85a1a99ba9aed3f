// User clients: opened on a service by its "IOUserClientClass", with the opening task's
// credentials; selector dispatch through a method table with its count and size checks; close
// and termination.
#include "IOUserClient.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises user clients from opening to termination, using a stub service and a stub client
// class. The fixture publishes a service that names the client class in a property; the tests ask
// newUserClient for a client and drive it with callMethod, which reaches the client's
// externalMethod and, when the checks pass, one of its static handlers. The handlers count their
// runs in g_calls, so a test can tell a request refused beforehand from one that ran. Those
// counters are shared between tests and depend on SetUp to zero them.
class TestService : public IOService {
    OSDeclareDefaultStructors(TestService)
};
OSDefineMetaClassAndStructors(TestService, IOService)

int g_calls[3];

// A user client shaped like the driver's: three selectors in a static table, 0 open, 1 close,
// 2 one 100-byte record in and out (here: echoed with its first byte incremented).
class TestUserClient : public IOUserClient {
    OSDeclareDefaultStructors(TestUserClient)
public:
    // The target arrives as a plain OSObject, so it is cast before use: a null target, an object
    // of another class and a terminated client all give kIOReturnNotAttached. The run is counted
    // even then.
    static IOReturn sOpen(OSObject* target, void*, IOExternalMethodArguments*)
    {
        ++g_calls[0];
        auto* self = OSDynamicCast(TestUserClient, target);
        return self && !self->isInactive() ? kIOReturnSuccess : kIOReturnNotAttached;
    }
    static IOReturn sClose(OSObject*, void*, IOExternalMethodArguments*)
    {
        ++g_calls[1];
        return kIOReturnSuccess;
    }
    // Copies a fixed 100 bytes without looking at the sizes or pointers, so it depends on its
    // table row (100 in, 100 out) having been enforced before the call.
    static IOReturn sSend(OSObject*, void*, IOExternalMethodArguments* a)
    {
        ++g_calls[2];
        std::memcpy(a->structureOutput, a->structureInput, 100);
        static_cast<uint8_t*>(a->structureOutput)[0]++;
        a->structureOutputSize = 100;
        return kIOReturnSuccess;
    }
    // The index is the selector, so reordering rows renumbers the methods. After the function, a
    // row gives the scalars in, structure bytes in, scalars out and structure bytes out that a
    // call must match.
    static IOExternalMethodDispatch sMethods[3];

    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments, IOExternalMethodDispatch* dispatch,
                            OSObject* target, void* reference) override
    {
        // The bound keeps the table index in range. Selectors from 3 up go to the base class with
        // the dispatch they came with, and the tests expect kIOReturnUnsupported for them.
        if (selector < 3) {
            dispatch = &sMethods[selector];
            // sOpen needs the client itself as its target, so this object stands in when the
            // caller named none.
            if (!target)
                target = this;
        }
        return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
    }
    IOReturn clientClose() override
    {
        // Closing goes through termination, which makes the client inactive and takes it off its
        // service; the first test checks both.
        terminate();
        return kIOReturnSuccess;
    }
};
OSDefineMetaClassAndStructors(TestUserClient, IOUserClient)

IOExternalMethodDispatch TestUserClient::sMethods[3] = {
    {&TestUserClient::sOpen, 0, 0, 0, 0},
    {&TestUserClient::sClose, 0, 0, 0, 0},
    {&TestUserClient::sSend, 0, 100, 0, 100},
};

class UserClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counters are globals and outlive a test, while the tests expect exact counts
        // starting from zero.
        std::memset(g_calls, 0, sizeof g_calls);
        service = OSPtr<TestService>::adopt(new TestService);
        service->init();
        // The class is looked up by this string at run time, so it must match the name given to
        // OSDefineMetaClassAndStructors.
        service->setProperty(kIOUserClientClassKey, "TestUserClient");
        ASSERT_TRUE(service->attach(IOService::getResourceService()));
        service->registerService();
    }
    void TearDown() override { service->terminate(); }
    // Gives a null pointer when the object is not a TestUserClient. A failed EXPECT_EQ does not
    // stop the test, so callers must check the result with ASSERT_TRUE before using it.
    OSPtr<TestUserClient> open(task* t)
    {
        IOUserClient* uc = nullptr;
        EXPECT_EQ(service->newUserClient(t, nullptr, 0, nullptr, &uc), kIOReturnSuccess);
        return OSPtr<TestUserClient>::adopt(OSDynamicCast(TestUserClient, uc));
    }
    OSPtr<TestService> service;
};

TEST_F(UserClients, OpenedByClassNameWithTheCallersCredentials)
{
    task user{4242, 501, 20};
    auto uc = open(&user);
    ASSERT_TRUE(uc);
    EXPECT_EQ(uc->getProvider(), service.get());
    EXPECT_EQ(uc->getOwningTask().pid, 4242);
    EXPECT_EQ(uc->getOwningTask().uid, 501u);
    // The answer follows the task asked about: user 501 is refused, while user 0 and the kernel
    // task are granted the same privilege.
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&user, kIOClientPrivilegeAdministrator), kIOReturnNotPrivileged);
    task admin{1, 0, 0};
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&admin, kIOClientPrivilegeAdministrator), kIOReturnSuccess);
    EXPECT_EQ(IOUserClient::clientHasPrivilege(kernel_task, kIOClientPrivilegeAdministrator), kIOReturnSuccess);
    // A privilege name that is not known gives a different error from one that is known but not
    // held.
    EXPECT_EQ(IOUserClient::clientHasPrivilege(&user, "secret"), kIOReturnUnsupported);
    uc->clientClose();
    EXPECT_TRUE(uc->isInactive());
    EXPECT_EQ(service->getClient(), nullptr);
}

TEST_F(UserClients, ServicesWithoutAUsableClassRefuse)
{
    // Starts as a non-null junk value, so that the null check after the call proves a refusal
    // clears the output pointer.
    IOUserClient* uc = reinterpret_cast<IOUserClient*>(1);
    service->removeProperty(kIOUserClientClassKey);
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, 0, nullptr, &uc), kIOReturnUnsupported);
    EXPECT_EQ(uc, nullptr);
    service->setProperty(kIOUserClientClassKey, "TestService"); // a class, but no user client
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, 0, nullptr, &uc), kIOReturnUnsupported);
    service->setProperty(kIOUserClientClassKey, "NoSuchClass");
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, 0, nullptr, &uc), kIOReturnUnsupported);
}

TEST_F(UserClients, SelectorsDispatchThroughTheTableWithItsChecks)
{
    auto uc = open(kernel_task);
    ASSERT_TRUE(uc);
    uint8_t in[100], out[100] = {};
    // With every input byte 7, a single echo leaves 8 in the first output byte and 7 in the last,
    // which the checks after the loop look for.
    std::memset(in, 7, sizeof in);
    uint64_t scalar = 1;

    struct Case {
        const char* what;
        uint32_t selector;
        uint32_t scalarsIn;
        uint32_t structIn;
        uint32_t structOut;
        IOReturn want;
    };
    // The sizes must match exactly: 99 bytes in is too few, and 101 bytes of room out is refused
    // although the record would fit.
    const Case cases[] = {
        {"open", 0, 0, 0, 0, kIOReturnSuccess},
        {"close", 1, 0, 0, 0, kIOReturnSuccess},
        {"send", 2, 0, 100, 100, kIOReturnSuccess},
        {"send with 99 bytes in", 2, 0, 99, 100, kIOReturnBadArgument},
        {"send with 101 bytes of room out", 2, 0, 100, 101, kIOReturnBadArgument},
        {"open with a scalar", 0, 1, 0, 0, kIOReturnBadArgument},
        {"selector 3", 3, 0, 0, 0, kIOReturnUnsupported},
        {"selector 0xFFFF", 0xFFFF, 0, 100, 100, kIOReturnUnsupported},
    };
    for (const Case& c : cases) {
        IOExternalMethodArguments a;
        a.selector = c.selector;
        a.scalarInput = c.scalarsIn ? &scalar : nullptr;
        a.scalarInputCount = c.scalarsIn;
        a.structureInput = c.structIn ? in : nullptr;
        a.structureInputSize = c.structIn;
        a.structureOutput = c.structOut ? out : nullptr;
        a.structureOutputSize = c.structOut;
        EXPECT_EQ(uc->callMethod(c.selector, &a), c.want) << c.what;
    }
    // Three of the eight cases succeed, one for each selector. Counts of exactly 1 therefore show
    // that the five refused calls never reached a handler.
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 1);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[99], 7);

    // A size that promises data without a buffer is refused before the method runs.
    IOExternalMethodArguments bad;
    bad.structureInputSize = 100;
    bad.structureOutput = out;
    bad.structureOutputSize = 100;
    EXPECT_EQ(uc->callMethod(2, &bad), kIOReturnBadArgument);
    EXPECT_EQ(g_calls[2], 1);
    uc->clientClose();
}

TEST_F(UserClients, TerminatingTheServiceTerminatesItsUserClients)
{
    auto uc = open(kernel_task);
    ASSERT_TRUE(uc);
    service->terminate();
    EXPECT_TRUE(uc->isInactive());
    IOExternalMethodArguments a;
    EXPECT_EQ(uc->callMethod(0, &a), kIOReturnNotAttached);
    IOUserClient* again = nullptr;
    // The class property is still set here, so it is the terminated state of the service that
    // makes it refuse, with kIOReturnNotAttached instead of kIOReturnUnsupported.
    EXPECT_EQ(service->newUserClient(kernel_task, nullptr, 0, nullptr, &again), kIOReturnNotAttached);
}

} // namespace
