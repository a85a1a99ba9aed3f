// Registry tree, properties, class checks, matching and its notifications, personalities,
// messages and interest, open and close, termination.
#include "IOService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

namespace {

// A nub as a family would publish it.
class TestNub : public IOService {
    OSDeclareDefaultStructors(TestNub)
};
OSDefineMetaClassAndStructors(TestNub, IOService)

class TestSubNub : public TestNub {
    OSDeclareDefaultStructors(TestSubNub)
};
OSDefineMetaClassAndStructors(TestSubNub, TestNub)

std::vector<std::string> g_events;

// A driver that records its life and refuses providers whose "Vendor" is not the personality's.
class TestDriver : public IOService {
    OSDeclareDefaultStructors(TestDriver)
public:
    IOService* probe(IOService* provider, int32_t* score) override
    {
        g_events.push_back("probe " + getName());
        const OSValue want = getProperty("Wanted Vendor");
        // A personality without a wanted vendor takes any provider. Returning null refuses the
        // provider and lets the next candidate be probed.
        if (!want.isNone() && provider->getProperty("Vendor") != want)
            return nullptr;
        return IOService::probe(provider, score);
    }
    bool start(IOService* provider) override
    {
        g_events.push_back("start " + getName());
        // The provider is opened only if the base class started, and a refused open makes the
        // start fail as well.
        return IOService::start(provider) && provider->open(this);
    }
    void stop(IOService* provider) override
    {
        // Records whether this driver still holds the provider open, which shows whether
        // termination closes before it stops.
        g_events.push_back(std::string("stop ") + getName() + (provider->isOpen(this) ? " open" : " closed"));
        IOService::stop(provider);
    }
    IOReturn message(uint32_t type, IOService* provider, void* arg) override
    {
        g_events.push_back("message " + getName() + " " + std::to_string(type));
        return IOService::message(type, provider, arg);
    }
};
OSDefineMetaClassAndStructors(TestDriver, IOService)

class Registry : public ::testing::Test {
protected:
    // The event list is global and outlives a test, so each test starts by emptying it.
    void SetUp() override { g_events.clear(); }
    void TearDown() override
    {
        // Personalities are global as well; one left behind would attach drivers to the nubs of
        // later tests.
        IOService::removePersonalities("TestDriver");
        // Notifiers go before the nubs. Their handlers write to vectors local to the test body,
        // which are gone by now, and terminating a nub could still call them.
        for (IONotifier* n : notifiers)
            n->remove();
        // Tests may have terminated some nubs themselves; a second terminate just returns false.
        for (auto& n : nubs)
            n->terminate();
    }
    // A registered nub below the resources service.
    OSPtr<TestNub> makeNub(const std::string& name, const std::string& vendor, bool sub = false, bool reg = true)
    {
        auto nub = OSPtr<TestNub>::adopt(sub ? new TestSubNub : new TestNub);
        EXPECT_TRUE(nub->init());
        // Name and properties are set before registerService, because registering is what runs the
        // matching against them.
        nub->setName(name);
        nub->setProperty("Vendor", vendor);
        nub->setProperty("Peripheral Device Type", uint64_t(7), 8);
        EXPECT_TRUE(nub->attach(IOService::getResourceService()));
        if (reg)
            nub->registerService();
        nubs.push_back(nub);
        return nub;
    }
    IONotifier* watch(const char* kind, const OSValueDictionary& matching, std::vector<std::string>* seen)
    {
        // The handler keeps both pointers, not copies: the kind string and the vector must last
        // until the notifier is removed.
        IONotifier* n = IOService::addMatchingNotification(kind, matching, [seen, kind](IOService* s, IONotifier*) {
            seen->push_back(std::string(kind) + " " + s->getName());
            return true;
        });
        EXPECT_NE(n, nullptr);
        notifiers.push_back(n);
        return n;
    }
    std::vector<OSPtr<TestNub>> nubs;
    std::vector<IONotifier*> notifiers;
};

// Covers one nub with one child: links in both directions, typed and nested properties, the class
// chain, and the order of the plane walk.
TEST_F(Registry, TreePropertiesAndClassChecks)
{
    auto nub = makeNub("nub0", "VONQ", true);
    auto child = OSPtr<IOService>::adopt(new IOService);
    ASSERT_TRUE(child->init());
    ASSERT_TRUE(child->attach(nub.get()));

    EXPECT_EQ(nub->getProvider(), IOService::getResourceService());
    EXPECT_EQ(nub->getClient(), child.get());
    EXPECT_EQ(child->getParentEntry(gIOServicePlane), nub.get());
    EXPECT_EQ(child->getName(), "IOService"); // the class name until one is set
    EXPECT_FALSE(child->attach(nub.get())) << "a second identical link";
    EXPECT_FALSE(nub->attachToParent(child.get(), gIOServicePlane)) << "a loop";

    EXPECT_EQ(*nub->getProperty("Vendor").getString(), "VONQ");
    EXPECT_EQ(nub->getProperty("Peripheral Device Type").getNumber(), 7u);
    EXPECT_EQ(nub->getProperty("Peripheral Device Type").numberBits(), 8u);
    EXPECT_TRUE(nub->getProperty("Missing").isNone());
    // A nested dictionary goes in and comes out as one value. dc below holds its own copy, so the
    // pointers taken from it do not depend on the nub's table.
    nub->setProperty("Characteristics", OSValue::dictionary({{"Product Name", OSValue::string("QX-T7")},
                                                              {"Medium", OSValue::data("\x01\x02", 2)}}));
    const OSValue dc = nub->getProperty("Characteristics");
    ASSERT_NE(dc.get("Product Name"), nullptr);
    EXPECT_EQ(*dc.get("Product Name")->getString(), "QX-T7");
    EXPECT_EQ(dc.get("Medium")->getData()->size(), 2u);

    // Class checks walk the class chain.
    EXPECT_TRUE(nub->metaCast("TestSubNub"));
    EXPECT_TRUE(nub->metaCast("TestNub"));
    EXPECT_TRUE(nub->metaCast("IOService"));
    EXPECT_TRUE(nub->metaCast("IORegistryEntry"));
    // The class chain is followed upwards only: a plain IOService is not a TestNub.
    EXPECT_FALSE(child->metaCast("TestNub"));
    EXPECT_EQ(OSMetaClass::getMetaClassWithName("TestSubNub")->getSuperClass(), &TestNub::gMetaClass);
    EXPECT_EQ(OSMetaClass::allocClassWithName("NoSuchClass"), nullptr);

    // The entry is found by its id and in the whole-plane walk, parents before children.
    EXPECT_EQ(IORegistryEntry::fromID(nub->getRegistryEntryID()).get(), nub.get());
    // at() gives the position of an entry, or the size of the list if it is absent. The second
    // comparison therefore proves that the child is listed, and the first that its parent comes
    // earlier.
    auto all = IORegistryEntry::allEntries(gIOServicePlane);
    auto at = [&](IORegistryEntry* e) {
        return std::find_if(all.begin(), all.end(), [&](auto& p) { return p.get() == e; }) - all.begin();
    };
    EXPECT_LT(at(nub.get()), at(child.get()));
    EXPECT_LT(at(child.get()), static_cast<long>(all.size()));

    // Detaching the only link removes the child from its parent and from the plane, while the
    // local pointer keeps the object itself alive.
    child->detach(nub.get());
    EXPECT_EQ(nub->getClient(), nullptr);
    EXPECT_FALSE(child->inPlane(gIOServicePlane));
}

// Runs each kind of matching dictionary against two registered nubs and one that was never
// registered. gamma has the same vendor as alpha but appears in no result.
TEST_F(Registry, MatchingDictionaries)
{
    auto a = makeNub("alpha", "VONQ");
    auto b = makeNub("beta", "OTHER", true);
    auto hidden = makeNub("gamma", "VONQ", false, false); // never registered

    struct Case {
        const char* what;
        OSValueDictionary matching;
        std::vector<std::string> names;
    };
    // All conditions of a dictionary must hold: beta has the subclass but another vendor, so class
    // and property together find nothing. The number was stored with 8 bits and is looked for
    // without naming a width, which works because equality ignores it.
    const std::vector<Case> cases = {
        {"class", IOService::serviceMatching("TestNub"), {"alpha", "beta"}},
        {"subclass", IOService::serviceMatching("TestSubNub"), {"beta"}},
        {"name", IOService::nameMatching("alpha"), {"alpha"}},
        {"property", IOService::propertyMatching("Vendor", OSValue::string("VONQ")), {"alpha"}},
        {"class and property",
         {{kIOProviderClassKey, OSValue::string("TestSubNub")},
          {kIOPropertyMatchKey, OSValue::dictionary({{"Vendor", OSValue::string("VONQ")}})}},
         {}},
        {"number property", IOService::propertyMatching("Peripheral Device Type", OSValue::number(7)), {"alpha", "beta"}},
        {"entry id", {{kIORegistryEntryIDKey, OSValue::number(b->getRegistryEntryID(), 64)}}, {"beta"}},
        {"unknown class", IOService::serviceMatching("IOMedia4QX"), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The registry is shared by the process, so services that are not test nubs are left out
        // of the comparison.
        for (auto& s : IOService::getMatchingServices(c.matching))
            if (s->metaCast("TestNub"))
                got.push_back(s->getName());
        EXPECT_EQ(got, c.names) << c.what;
    }
}

// Follows services with three notifiers on the same dictionary, from one that exists before the
// watch to one published after the notifiers are gone.
TEST_F(Registry, FirstMatchAndTerminateNotificationsAreDelivered)
{
    auto early = makeNub("early", "VONQ");
    std::vector<std::string> seen;
    const auto matching = OSValueDictionary{{kIOProviderClassKey, OSValue::string("TestNub")},
                                            {kIOPropertyMatchKey, OSValue::dictionary({{"Vendor", OSValue::string("VONQ")}})}};
    watch(gIOFirstMatchNotification, matching, &seen);
    watch(gIOMatchedNotification, matching, &seen);
    watch(gIOTerminatedNotification, matching, &seen);
    // Services already there are reported at once (this arms the notification).
    EXPECT_EQ(seen, (std::vector<std::string>{"IOServiceFirstMatch early", "IOServiceMatched early"}));
    seen.clear();

    auto late = makeNub("late", "VONQ");
    makeNub("other", "OTHER");
    // Matched comes before first match although the notifiers were added the other way round, so
    // the order does not follow installation. The nub named other has the wrong vendor and adds
    // nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"IOServiceMatched late", "IOServiceFirstMatch late"}));
    seen.clear();

    // Registering again is a new match but not a first match.
    late->registerService();
    EXPECT_EQ(seen, (std::vector<std::string>{"IOServiceMatched late"}));
    seen.clear();

    // Only the first terminate succeeds and notifies. Afterwards the service is neither matched
    // nor in the plane, though the test still holds a pointer to it.
    EXPECT_TRUE(late->terminate());
    EXPECT_FALSE(late->terminate()) << "already inactive";
    EXPECT_EQ(seen, (std::vector<std::string>{"IOServiceTerminate late"}));
    EXPECT_TRUE(IOService::getMatchingServices(IOService::nameMatching("late")).empty());
    EXPECT_FALSE(late->inPlane(gIOServicePlane));

    // A removed notifier hears nothing more.
    for (IONotifier* n : notifiers)
        n->remove();
    // Emptied so that TearDown does not remove the same notifiers a second time.
    notifiers.clear();
    seen.clear();
    makeNub("after", "VONQ");
    EXPECT_TRUE(seen.empty());
}

TEST_F(Registry, AHandlerMayRemoveItsOwnNotifier)
{
    int calls = 0;
    // The returned notifier is not kept, because the handler removes it on the first call. The
    // handler refers to the local counter, so it must not outlive the test.
    IOService::addMatchingNotification(gIOFirstPublishNotification, IOService::nameMatching("once"),
                                       [&](IOService*, IONotifier* self) {
                                           ++calls;
                                           self->remove();
                                           return true;
                                       });
    makeNub("once", "VONQ");
    // This second nub has the same name and would match again, so a count of 1 shows that the
    // removal from inside the handler took effect.
    makeNub("once", "VONQ");
    EXPECT_EQ(calls, 1);
}

// Offers one nub to three personalities of the same driver class with scores 5000, 1000 and 10.
TEST_F(Registry, PersonalitiesProbeByScoreAndStartOneDriverPerCategory)
{
    // The higher score probes first; it wants another vendor, so the lower one gets the nub.
    IOService::addPersonality({{kIOClassKey, OSValue::string("TestDriver")},
                               {kIOProviderClassKey, OSValue::string("TestNub")},
                               {kIOProbeScoreKey, OSValue::number(5000)},
                               {"Wanted Vendor", OSValue::string("OTHER")},
                               {"Logging Level", OSValue::number(2)}});
    // This is the one expected to win: its wanted vendor is the nub's, and it outranks the one
    // with score 10.
    IOService::addPersonality({{kIOClassKey, OSValue::string("TestDriver")},
                               {kIOProviderClassKey, OSValue::string("TestNub")},
                               {kIOProbeScoreKey, OSValue::number(1000)},
                               {"Wanted Vendor", OSValue::string("VONQ")},
                               {"Logging Level", OSValue::number(1)}});
    IOService::addPersonality({{kIOClassKey, OSValue::string("TestDriver")},
                               {kIOProviderClassKey, OSValue::string("TestNub")},
                               {kIOProbeScoreKey, OSValue::number(10)}});
    auto nub = makeNub("drive", "VONQ");
    // Two probes and one start: 5000 is probed and refuses the vendor, 1000 accepts and starts,
    // and the one with score 10 is not probed at all.
    EXPECT_EQ(g_events, (std::vector<std::string>{"probe TestDriver", "probe TestDriver", "start TestDriver"}));
    auto clients = nub->getClients();
    // The logging level tells the candidates apart: 1 belongs to the personality with score 1000,
    // while the refused one carries 2.
    ASSERT_EQ(clients.size(), 1u);
    // The personality is the driver's property table.
    EXPECT_EQ(clients[0]->getProperty("Logging Level").getNumber(), 1u);
    EXPECT_TRUE(nub->isOpen(clients[0].get()));

    // A nub of a class no personality names gets no driver.
    g_events.clear();
    // Made by hand because makeNub creates only test nubs. It is not in the fixture's list either,
    // so the test terminates it itself.
    auto plain = OSPtr<IOService>::adopt(new IOService);
    plain->init();
    plain->attach(IOService::getResourceService());
    plain->registerService();
    EXPECT_TRUE(g_events.empty());
    plain->terminate();
}

// Checks the order in which a nub's termination reaches the driver that matching had started on
// it.
TEST_F(Registry, TerminateMessagesClosesStopsAndDetachesClientsLeavesFirst)
{
    IOService::addPersonality({{kIOClassKey, OSValue::string("TestDriver")},
                               {kIOProviderClassKey, OSValue::string("TestNub")}});
    auto nub = makeNub("nub", "VONQ");
    ASSERT_EQ(nub->getClients().size(), 1u);
    // Holds a reference, so the driver can still be examined after the termination has detached
    // it.
    OSPtr<IOService> driver = nub->getClients()[0];
    // Discards the probe and start events, leaving only what the termination causes.
    g_events.clear();

    EXPECT_TRUE(nub->terminate());
    EXPECT_TRUE(driver->isInactive());
    // The driver hears of the termination with its provider still open, then is closed and stopped.
    EXPECT_EQ(g_events, (std::vector<std::string>{"message TestDriver " + std::to_string(kIOMessageServiceIsTerminated),
                                                  "stop TestDriver closed"}));
    EXPECT_FALSE(nub->isOpen());
    EXPECT_EQ(driver->getProvider(), nullptr);
    EXPECT_FALSE(driver->inPlane(gIOServicePlane));
}

// Attaches one client to two providers: it must outlive the first and end with the last.
TEST_F(Registry, AClientWithAnotherActiveProviderSurvives)
{
    auto a = makeNub("a", "VONQ");
    auto b = makeNub("b", "VONQ");
    auto shared = OSPtr<IOService>::adopt(new IOService);
    shared->init();
    ASSERT_TRUE(shared->attach(a.get()));
    ASSERT_TRUE(shared->attach(b.get()));
    a->terminate();
    EXPECT_FALSE(shared->isInactive());
    // With the link to a gone, b is now the provider the client reports.
    EXPECT_EQ(shared->getProvider(), b.get());
    b->terminate();
    EXPECT_TRUE(shared->isInactive());
}

// Sends one message along both routes: to an attached client's message method and to an interest
// handler.
TEST_F(Registry, MessagesReachClientsAndInterestHandlers)
{
    auto nub = makeNub("nub", "VONQ");
    // Created and attached by hand, with no personality and no start, so the message is the only
    // event it records.
    auto driver = OSPtr<TestDriver>::adopt(new TestDriver);
    driver->init();
    ASSERT_TRUE(driver->attach(nub.get()));
    std::vector<uint32_t> heard;
    IONotifier* interest = nub->registerInterest(gIOGeneralInterest, [&](uint32_t type, IOService* provider, void*) {
        EXPECT_EQ(provider, nub.get());
        heard.push_back(type);
        return kIOReturnSuccess;
    });
    ASSERT_NE(interest, nullptr);
    // An unknown kind of interest gives null, not a notifier that would never be called.
    EXPECT_EQ(nub->registerInterest("IOBusyInterest", [](uint32_t, IOService*, void*) { return kIOReturnSuccess; }), nullptr);

    // Setting a property sends no message by itself: exactly one is heard, from the explicit
    // messageClients call that follows.
    nub->setProperty("Mount Status", uint64_t(0x80000010), 32);
    nub->messageClients(kIOMessageServicePropertyChange);
    EXPECT_EQ(heard, (std::vector<uint32_t>{kIOMessageServicePropertyChange}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"message TestDriver " + std::to_string(kIOMessageServicePropertyChange)}));

    interest->remove();
    // The handler's list stays at one entry after its removal, although the message is sent again.
    nub->messageClients(kIOMessageServicePropertyChange);
    EXPECT_EQ(heard.size(), 1u);
}

// Two clients compete for one nub, first while it is active and then after its termination.
TEST_F(Registry, OpenIsExclusiveByDefaultAndRefusedWhenInactive)
{
    auto nub = makeNub("nub", "VONQ");
    auto one = OSPtr<IOService>::adopt(new IOService);
    auto two = OSPtr<IOService>::adopt(new IOService);
    one->init();
    two->init();
    EXPECT_TRUE(nub->open(one.get()));
    // The holder may open again, but the opens are not counted: a single close below frees the nub
    // for the other client.
    EXPECT_TRUE(nub->open(one.get()));
    EXPECT_FALSE(nub->open(two.get()));
    EXPECT_TRUE(nub->isOpen(one.get()));
    EXPECT_FALSE(nub->isOpen(two.get()));
    nub->close(two.get()); // not open: nothing happens
    EXPECT_TRUE(nub->isOpen());
    nub->close(one.get());
    EXPECT_TRUE(nub->open(two.get()));
    nub->close(two.get());
    nub->terminate();
    // Nobody holds the nub open at this point, so the refusal comes from its being inactive.
    EXPECT_FALSE(nub->open(one.get()));
}

} // namespace

namespace {

// Many threads publish, look up, message and terminate services at once while notifications
// watch: every published service is reported once as matched and once as terminated, and the
// registry is left without them.
TEST(RegistryThreads, ConcurrentRegistrationLookupAndTermination)
{
    // Handlers run on whichever thread registers or terminates a service, so the counters must be
    // atomic.
    std::atomic<int> matched{0}, terminated{0};
    // This property marks the services of this test, so others in the shared registry do not
    // disturb the counts.
    const auto matching = IOService::propertyMatching("Stress", OSValue::boolean(true));
    // A first match is reported once for each service, which lets the count be compared with the
    // number published.
    IONotifier* m = IOService::addMatchingNotification(gIOFirstMatchNotification, matching, [&](IOService*, IONotifier*) {
        ++matched;
        return true;
    });
    IONotifier* t = IOService::addMatchingNotification(gIOTerminatedNotification, matching, [&](IOService*, IONotifier*) {
        ++terminated;
        return true;
    });
    // Eight threads with 40 services each make 320, the total expected of both counters.
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < kEach; ++n) {
                auto s = OSPtr<IOService>::adopt(new IOService);
                s->init();
                // Set before registration; a service registered without it would not match and
                // would be missing from the count.
                s->setProperty("Stress", true);
                s->attach(IOService::getResourceService());
                s->registerService();
                // Finds services of the other threads too. The returned list keeps them alive, but
                // their owners may terminate them while this loop is still using them.
                auto found = IOService::getMatchingServices(matching);
                for (auto& f : found) {
                    // The result is dropped, as another thread may have terminated the service
                    // already; the point is to look it up during the changes.
                    IORegistryEntry::fromID(f->getRegistryEntryID());
                    f->messageClients(kIOMessageServicePropertyChange);
                }
                s->terminate();
            }
        });
    // All threads must be done before the notifiers are removed, or late matches and terminations
    // would go uncounted.
    for (auto& th : threads)
        th.join();
    m->remove();
    t->remove();
    EXPECT_EQ(matched.load(), kThreads * kEach);
    EXPECT_EQ(terminated.load(), kThreads * kEach);
    // Every thread terminated what it published, so nothing with the marker may still be found.
    EXPECT_TRUE(IOService::getMatchingServices(matching).empty());
}

} // namespace
