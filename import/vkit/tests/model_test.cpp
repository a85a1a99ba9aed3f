// The metadata object model, the model factory and the model coder.
#include <gtest/gtest.h>

#include <functional>

#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "MXFMetadata/MXFMetadataModelCoder.h"
#include "RP210/RP210Keys.h"
#include "test_support.h"
#include "util/assertion.h"
#include "util/vector_streambuf.h"

using vkittest::hex;

namespace {

// Turns an assertion failure into its text so that tests can compare the exact condition.
// Exceptions of other types pass through and fail the test, so a wrong kind of error is not
// mistaken for the expected one.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const util::assertion_failure& e) {
        return e.what();
    }
    return "no failure";
}

// Numbers the labels in the last byte, not in byte 7, so that different numbers give different
// keys and a higher number sorts later.
KLVKey label(unsigned char n)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x0F, 0, 0, 0, 0, 0, n);
}

// Test objects: a name, and the objects the factory lists after this one.
struct Node : MetadataRoot {
    explicit Node(unsigned char name) : name(name) {}
    unsigned char name;
    // These are strong pointers: they keep children alive, and an object that lists one of its own
    // ancestors forms a cycle that has to be broken by hand.
    std::vector<std::shared_ptr<MetadataRoot>> listed;

    // Owns child as a reference of its own class.
    void own(const std::shared_ptr<MetadataRoot>& child)
    {
        // Ownership comes first. If it is refused, the exception leaves listed unchanged.
        takeOwnership(child);
        listed.push_back(child);
    }
};
// Adds nothing but a type of its own, so dispatch by dynamic type can be tested while a cast to
// Node stays valid.
struct OtherNode : Node {
    using Node::Node;
};

// Codes Node (static tags 0x3C0A for the UID and 0x0F01 for the name) or OtherNode (the name
// without a static tag).
class NodeFactory : public MXFMetadataFactory {
public:
    // Only a reference to the type is kept. That is sound for the result of typeid, which lives
    // until the program ends.
    explicit NodeFactory(const std::type_info& type, SetPrimer primer) : m_type(type), m_primer(std::move(primer)) {}

    void setErrorHandler(std::shared_ptr<ErrorHandler>) override {}
    bool canParse(const KLVKey& key) override { return key == setKey(); }
    // Ignores the set and returns a fixed object. Of its three dark properties the model factory
    // below calls 0x40 and 0x41 references: the first has the 16 bytes of a UID, the second is one
    // short. 0x42 is not a reference and must stay plain bytes.
    ParseResult parse(const MXFPrimedSet&) override
    {
        auto node = std::make_shared<Node>(0);
        node->setDarkProperty(label(0x40), mxfBytes(0xAB));
        node->setDarkProperty(label(0x41), std::vector<unsigned char>(15, 1));
        node->setDarkProperty(label(0x42), std::vector<unsigned char>{7});
        return {node, {}};
    }
    const std::type_info& getType(const KLVKey&) override { return m_type; }
    bool canCode(const std::type_info& type) override
    {
        // Counts the questions, which lets a test see whether the model factory answered from its
        // cache.
        ++asked;
        return type == m_type;
    }
    CodeResult code(std::shared_ptr<const MetadataRoot> object) override
    {
        // The cast holds for both factories, since each accepts only Node or OtherNode, and the
        // second derives from the first.
        const Node& node = static_cast<const Node&>(*object);
        MXFPrimedSet set{setKey(), {}};
        set.properties[INTERCHANGE_OBJECT__INSTANCE_UID] = vkittest::bytes16(node.getInstanceUID());
        set.properties[label(1)] = {node.name};
        // get_if gives null when the property holds an object, so only properties stored as bytes
        // enter the set.
        for (const auto& dark : node.getDarkProperties())
            if (const auto* bytes = std::get_if<std::vector<unsigned char>>(&dark.second))
                set.properties[dark.first] = *bytes;
        // Passes listed on unfiltered, null pointers and foreign objects included, which leaves
        // the choice of what to code to the coder.
        return {set, std::list<std::shared_ptr<MetadataRoot>>(node.listed.begin(), node.listed.end())};
    }
    const SetPrimer& getSetPrimer(const std::type_info&) override { return m_primer; }
    const KLVKey& getSetKey(const std::type_info&) override { return setKey(); }

    static std::vector<unsigned char> mxfBytes(unsigned char fill) { return std::vector<unsigned char>(16, fill); }
    int asked = 0;

private:
    // The key follows the type, so the two factories answer for different sets: Node for
    // IDENTIFICATION, OtherNode for CONTENT_STORAGE.
    const KLVKey& setKey() const { return m_type == typeid(Node) ? IDENTIFICATION : CONTENT_STORAGE; }
    const std::type_info& m_type;
    SetPrimer m_primer;
};

class Factory : public MXFMetadataModelFactory {
public:
    Factory()
    {
        // The last two entries are there to be left out: no set ever holds label(9), and the order
        // hint is a non-coded property. Neither tag may turn up in the primer.
        nodes = std::make_shared<NodeFactory>(typeid(Node), MXFMetadataFactory::SetPrimer{
                                                                {INTERCHANGE_OBJECT__INSTANCE_UID, 0x3C0A},
                                                                {label(1), 0x0F01},
                                                                {label(9), 0x0F09},
                                                                {MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, 0x0F0F}});
        // A tag of 0 stands for "no static tag". The same label has 0x0F01 in the other factory,
        // so coding both types exercises the merging.
        others = std::make_shared<NodeFactory>(typeid(OtherNode), MXFMetadataFactory::SetPrimer{
                                                                      {INTERCHANGE_OBJECT__INSTANCE_UID, 0x3C0A},
                                                                      {label(1), 0}});
        factories = {nodes, others};
    }
    const std::vector<std::shared_ptr<MXFMetadataFactory>>& getFactories() override { return factories; }
    bool isReferenceDarkProperty(const KLVKey&, const KLVKey& property) override
    {
        return property == label(0x40) || property == label(0x41);
    }

    std::shared_ptr<NodeFactory> nodes, others;
    std::vector<std::shared_ptr<MXFMetadataFactory>> factories;
};

class Recorder : public MXFMetadataHandler {
public:
    void startMetadata() override {}
    void endMetadata() override {}
    void primer(const MXFPrimer& entries) override { primerEntries = entries; }
    bool canHandle(const KLVKey&) override { return true; }
    // Keeps one byte per set, which is enough to see which objects were coded and in what order.
    // at() throws if the name is missing, so an incomplete set cannot go unnoticed.
    void handle(const MXFPrimedSet& set) override { names.push_back(set.properties.at(label(1)).at(0)); }

    MXFPrimer primerEntries;
    std::vector<unsigned char> names;
};

class Errors : public ErrorHandler {
public:
    // The two vectors grow together: index i in both belongs to the same report.
    void error(const util::uuid& identity, const std::string& text) override
    {
        identities.push_back(identity);
        texts.push_back(text);
    }
    std::vector<util::uuid> identities;
    std::vector<std::string> texts;
};

} // namespace

// An object has at most one owner, and owners form a tree. The test takes and releases ownership,
// then tries each step that would break one of these rules.
TEST(MetadataRootTest, Ownership)
{
    const auto a = std::make_shared<Node>(1), b = std::make_shared<Node>(2), c = std::make_shared<Node>(3);
    EXPECT_NE(a->getInstanceUID(), b->getInstanceUID());

    a->takeOwnership(b);
    a->releaseOwnership(b);
    EXPECT_EQ(b->getOwner(), nullptr);
    // The first release already cleared the owner, so a is no longer entitled to release b.
    EXPECT_EQ(failure([&] { a->releaseOwnership(b); }), "assertion failure: current owner is this");

    // Builds the chain a -> b -> c for the checks below.
    a->takeOwnership(b);
    b->takeOwnership(c);
    EXPECT_EQ(c->getTopOwner(), a);
    // a has no owner, so only the cycle is wrong here: a owns c through b.
    EXPECT_EQ(failure([&] { c->takeOwnership(a); }), "assertion failure: object does not own this");
    // b breaks both rules, being owned by a and owning c. The message shows that the existing
    // owner is checked before the cycle.
    EXPECT_EQ(failure([&] { c->takeOwnership(b); }), "assertion failure: object is not owned");
    // An object without an owner is its own top owner, so the result is never null here.
    EXPECT_EQ(a->getTopOwner(), a);

    // A child whose owner is gone is unowned again.
    auto d = std::make_shared<Node>(4);
    {
        // owner is held by this one pointer and is destroyed at the closing brace, without
        // releasing d first.
        auto owner = std::make_shared<Node>(5);
        owner->takeOwnership(d);
        EXPECT_EQ(d->getTopOwner(), owner);
    }
    EXPECT_EQ(d->getTopOwner(), d);
    // Succeeds only if d really counts as unowned, as an object with a living owner would be
    // refused.
    a->takeOwnership(d);

    // An object no shared pointer holds cannot take part in ownership changes.
    Node loose(6);
    // The standard library throws this one, not the assertion helper, so failure() would not catch
    // it.
    EXPECT_THROW(loose.takeOwnership(std::make_shared<Node>(7)), std::bad_weak_ptr);
}

TEST(MetadataRootTest, DarkProperties)
{
    const auto holder = std::make_shared<Node>(1), x = std::make_shared<Node>(2), other = std::make_shared<Node>(3);
    // Storing an object under a dark key also takes ownership of it, which the owner check below
    // confirms.
    holder->setDarkProperty(label(5), x);
    EXPECT_TRUE(holder->isReferenceDarkProperty(label(5)));
    EXPECT_EQ(x->getOwner(), holder);
    // Bytes and objects share one key space, so callers have to ask isReferenceDarkProperty()
    // before reading the bytes.
    EXPECT_EQ(failure([&] { holder->getDarkProperty(label(5)); }), "assertion failure: property is a non-reference value");

    // Overwriting the reference must release x as well; otherwise x could not be given to other
    // further down.
    holder->setDarkProperty(label(5), std::vector<unsigned char>{1, 2});
    EXPECT_FALSE(holder->isReferenceDarkProperty(label(5)));
    EXPECT_EQ(x->getOwner(), nullptr);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(holder->getDarkProperty(label(5)), (std::vector<unsigned char>{1, 2}));

    // An object owned elsewhere is refused and the key keeps its value.
    other->takeOwnership(x);
    // Ownership has to be settled before the old value is dropped, or this failure would lose the
    // bytes 1, 2.
    EXPECT_EQ(failure([&] { holder->setDarkProperty(label(5), x); }), "assertion failure: object is not owned");
    EXPECT_EQ(holder->getDarkProperty(label(5)), (std::vector<unsigned char>{1, 2}));

    // Keys equal but for byte 7 name one property.
    KLVKey v9 = label(5);
    v9[7] = 9;
    EXPECT_TRUE(holder->hasDarkProperty(v9));

    // label(6) was never set: removing an absent key does nothing, while reading or querying one
    // fails, as shown below.
    holder->removeDarkProperty(label(6));
    holder->removeDarkProperty(label(5));
    EXPECT_FALSE(holder->hasDarkProperty(label(5)));
    EXPECT_EQ(failure([&] { holder->getDarkProperty(label(5)); }), "assertion failure: property is present");
    EXPECT_EQ(failure([&] { holder->isReferenceDarkProperty(label(5)); }), "assertion failure: property is present");

    const auto y = std::make_shared<Node>(8);
    holder->setDarkProperty(label(7), y);
    // Removal releases the object, which is why y can be handed over again at the end of this
    // test.
    holder->removeDarkProperty(label(7));
    EXPECT_EQ(y->getOwner(), nullptr);

    // Resolving a dangling reference replaces the bytes by the object.
    holder->setDarkProperty(label(8), std::vector<unsigned char>(16, 0));
    const auto ref = dangling_dark_ref(std::shared_ptr<MetadataRoot>(holder), label(8));
    EXPECT_TRUE(ref->strong());
    // A null target is refused and the reference stays unresolved, so the next call can still set
    // it.
    EXPECT_EQ(failure([&] { ref->set(nullptr); }), "assertion failure: object is value type");
    ref->set(y);
    EXPECT_TRUE(holder->isReferenceDarkProperty(label(8)));
    EXPECT_EQ(y->getOwner(), holder);
}

// Coding visits the tree level by level and collects the primer from the sets it produced. The
// tree is shaped so that depth-first order, R B D C, would give a different list.
TEST(ModelCoderTest, BreadthFirstOrderAndPrimer)
{
    // root -> B, C; B -> D (OtherNode); dark properties on C.
    const auto root = std::make_shared<Node>('R'), b = std::make_shared<Node>('B'), c = std::make_shared<Node>('C');
    const auto d = std::make_shared<OtherNode>('D');
    root->own(b);
    root->own(c);
    b->own(d);
    // 0x31 is stored before 0x30 on purpose: tags handed out in insertion order would come out the
    // other way round.
    c->setDarkProperty(label(0x31), std::vector<unsigned char>{1});
    c->setDarkProperty(label(0x30), std::vector<unsigned char>{2});
    c->setDarkProperty(MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, std::vector<unsigned char>(8, 0));
    c->setDarkProperty(createNonCodedPropertyKey(0x12, 0x34), std::vector<unsigned char>{3});

    Factory factory;
    Recorder recorder;
    MXFMetadataModelCoder coder(recorder, factory);
    coder.model({root});
    EXPECT_EQ(recorder.names, (std::vector<unsigned char>{'R', 'B', 'C', 'D'}));

    // Static tags kept (label(1) gets 0x0F01 although OtherNode gives it none); the two coded dark
    // properties get 0x8000 and 0x8001 in key order; non-coded properties stay out.
    const MXFPrimer want{{0x0F01, label(1)}, {0x3C0A, INTERCHANGE_OBJECT__INSTANCE_UID}, {0x8000, label(0x30)},
                         {0x8001, label(0x31)}};
    // label(9) is missing although the Node factory has a tag for it, because only properties
    // present in a coded set get an entry.
    EXPECT_EQ(recorder.primerEntries, want);
}

TEST(ModelCoderTest, ObjectsOutsideTheTreeAreNotCoded)
{
    // The factory lists the root again, an object twice, and an object another tree owns.
    const auto root = std::make_shared<Node>('R'), b = std::make_shared<Node>('B');
    const auto foreignOwner = std::make_shared<Node>('F'), foreign = std::make_shared<Node>('X');
    // U has no owner at all. Being listed is not enough, since the coder also wants the object to
    // belong to the root's tree.
    const auto unowned = std::make_shared<Node>('U');
    foreignOwner->own(foreign);
    root->own(b);
    root->listed.push_back(b);
    root->listed.push_back(foreign);
    root->listed.push_back(unowned);
    b->listed.push_back(root);
    // A null entry in the list is skipped and does not stop the coding.
    b->listed.push_back(nullptr);

    Factory factory;
    Recorder recorder;
    MXFMetadataModelCoder coder(recorder, factory);
    coder.model({root});
    // b is coded once although it is listed twice, and the link from b back to the root does not
    // restart the walk.
    EXPECT_EQ(recorder.names, (std::vector<unsigned char>{'R', 'B'}));
    b->listed.clear(); // the test's own list holds the root: break that cycle
}

TEST(ModelCoderTest, Failures)
{
    Factory factory;
    Recorder recorder;
    MXFMetadataModelCoder coder(recorder, factory);
    const auto owner = std::make_shared<Node>('O'), owned = std::make_shared<Node>('P');
    owner->own(owned);
    // A model needs exactly one root that is neither null nor owned. The lists break this in turn:
    // no root, a null one, an owned one, and two roots.
    for (const auto& roots : std::vector<std::vector<std::shared_ptr<MetadataRoot>>>{
             {}, {nullptr}, {owned}, {owner, std::make_shared<Node>('Q')}})
        EXPECT_EQ(failure([&] { coder.model(roots); }), "assertion failure: valid model");

    // No factory accepts this type. As a child it is met only after the root itself has been coded
    // without trouble.
    struct Unknown : MetadataRoot {};
    const auto root = std::make_shared<Node>('R');
    root->own(std::make_shared<Unknown>());
    EXPECT_EQ(failure([&] { coder.model({root}); }), "assertion failure: can handle object");
    // The handler has received nothing, not even the root's set, so the failure comes before any
    // output and leaves no half-written metadata behind.
    EXPECT_TRUE(recorder.names.empty());
    EXPECT_TRUE(recorder.primerEntries.empty());
}

TEST(ModelCoderTest, PrimerMerging)
{
    // The set holds labels 1 and 2 but not 3, which makes label(3) the absent property of the
    // cases below.
    const MXFPrimedSet set{IDENTIFICATION, {{label(1), {1}}, {label(2), {2}}}};
    // A null failure means the merge must succeed. A tagOf1 of 0 means there is no tag to check
    // for label(1).
    struct Case {
        const char* name;
        std::vector<MXFMetadataFactory::SetPrimer> primers;
        const char* failure;
        unsigned short tagOf1;
    } cases[] = {
        {"same tag twice", {{{label(1), 0x3C0A}}, {{label(1), 0x3C0A}}}, nullptr, 0x3C0A},
        {"0 then a tag", {{{label(1), 0}}, {{label(1), 0x3C0A}}}, nullptr, 0x3C0A},
        {"a tag then 0", {{{label(1), 0x3C0A}}, {{label(1), 0}}}, nullptr, 0x3C0A},
        {"two tags", {{{label(1), 0x3C0A}}, {{label(1), 0x3C0B}}}, "consistent primer entry", 0},
        {"absent property", {{{label(3), 0x3C0A}}}, nullptr, 0},
        {"non-coded", {{{MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, 0x0F0F}}}, nullptr, 0},
    };
    for (const auto& c : cases) {
        MXFMetadataModelCoder::Primer primer;
        const std::string got = failure([&] {
            // The same primer goes through all calls of a case, so the second call has to merge
            // with what the first one left. A 0 gives way to a real tag in either order, while two
            // different real tags clash.
            for (const auto& p : c.primers)
                MXFMetadataModelCoder::insertPrimerForSet(primer, p, set);
        });
        if (c.failure) {
            EXPECT_EQ(got, std::string("assertion failure: ") + c.failure) << c.name;
            // After a clash no state of the primer is promised, so nothing more is checked.
            continue;
        }
        EXPECT_EQ(got, "no failure") << c.name;
        EXPECT_FALSE(primer.count(label(3))) << c.name;
        EXPECT_FALSE(primer.count(MXF_PRIMED_SET_PROPERTIES_ORDER_HINT)) << c.name;
        if (c.tagOf1) {
            EXPECT_EQ(primer.at(label(1)), c.tagOf1) << c.name;
        }
    }
}

TEST(ModelCoderTest, DynamicTags)
{
    // Tags are handed out in key order from 0x8000. label(1) gets 0x8000; 0x8001 is already taken
    // by label(2), so label(3) moves on to 0x8002 and label(4) to 0x8003. Tags other than 0 are
    // kept as they are.
    const MXFPrimer tags = MXFMetadataModelCoder::allocateDynamicTags(
        {{label(1), 0}, {label(2), 0x8001}, {label(3), 0}, {label(4), 0}, {label(5), 0x3C0A}});
    EXPECT_EQ(tags, (MXFPrimer{{0x3C0A, label(5)}, {0x8000, label(1)}, {0x8001, label(2)}, {0x8002, label(3)},
                               {0x8003, label(4)}}));
    // The result is keyed by tag, so two labels on one tag would silently lose one of them if this
    // were not refused.
    EXPECT_EQ(failure([] { MXFMetadataModelCoder::allocateDynamicTags({{label(1), 0x3C0A}, {label(2), 0x3C0A}}); }),
              "assertion failure: consistent primer entry");

    // Every tag from 0x8000 up taken: no dynamic tag is left.
    MXFMetadataModelCoder::Primer full;
    // The counter is wider than a tag. An unsigned short would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (unsigned t = 0x8000; t <= 0xFFFF; ++t) {
        KLVKey k = label(0);
        // The tag value goes into bytes 12 and 13, which makes every key different. Byte 15 stays
        // 0, so label(0xFF) below is a further key and not one of these.
        k[12] = static_cast<unsigned char>(t >> 8);
        k[13] = static_cast<unsigned char>(t);
        full[k] = static_cast<unsigned short>(t);
    }
    full[label(0xFF)] = 0;
    EXPECT_EQ(failure([&] { MXFMetadataModelCoder::allocateDynamicTags(full); }),
              "assertion failure: dynamic tag available");
}

TEST(ModelFactoryTest, DispatchAndCaches)
{
    Factory factory;
    // code() and getType() rely on what an earlier canCode() or canParse() found. Without such a
    // call they fail, even for a type that one of the factories could handle.
    EXPECT_EQ(failure([&] { factory.code(std::make_shared<Node>(1)); }), "assertion failure: can handle type");
    EXPECT_EQ(failure([&] { factory.getType(IDENTIFICATION); }), "assertion failure: can handle set key");
    EXPECT_TRUE(factory.canCode(typeid(Node)));
    EXPECT_EQ(factory.nodes->asked, 1);
    EXPECT_TRUE(factory.canCode(typeid(Node)));
    EXPECT_EQ(factory.nodes->asked, 1); // cached
    EXPECT_EQ(factory.getSetKey(typeid(Node)), IDENTIFICATION);
    // Filled by canCode() alone; canParse() has not been called on this factory yet. The addresses
    // are compared to show that the factory's own type_info comes back.
    EXPECT_EQ(&factory.getType(IDENTIFICATION), &typeid(Node)); // the cache serves both directions
    EXPECT_TRUE(factory.canCode(typeid(OtherNode)));
    EXPECT_FALSE(factory.canCode(typeid(int)));
    EXPECT_FALSE(factory.canParse(PREFACE));
    EXPECT_TRUE(factory.canParse(CONTENT_STORAGE));

    Factory broken;
    // At the front, the null entry is met before the factory that would accept Node.
    broken.factories.insert(broken.factories.begin(), nullptr);
    EXPECT_EQ(failure([&] { broken.canCode(typeid(Node)); }), "assertion failure: factory is present");
}

TEST(ModelFactoryTest, ParseMakesDanglingReferences)
{
    Factory factory;
    const auto errors = std::make_shared<Errors>();
    // The handler is set before parse() so that the bad reference below has somewhere to be
    // reported.
    factory.setErrorHandler(errors);
    // Asserted because parse() needs the factory looked up here.
    ASSERT_TRUE(factory.canParse(IDENTIFICATION));
    const auto result = factory.parse(MXFPrimedSet{IDENTIFICATION, {}});
    // label 0x40 holds 16 bytes: one dangling reference; label 0x41 holds 15: reported, kept as bytes.
    ASSERT_EQ(result.second.size(), 1u);
    // The map is keyed by the UID the reference points at, so a caller can find the target among
    // the parsed objects and resolve it.
    EXPECT_EQ(result.second.begin()->first, MXFUID(MXFUID::bytes_type{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                                                      0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    // One report only: the plain bytes under 0x42 are not a reference and raise no complaint, and
    // the bad property does not make the parse fail.
    ASSERT_EQ(errors->texts.size(), 1u);
    EXPECT_EQ(errors->identities[0], E_MXFMETADATA_ITEM_VALUE);
    EXPECT_EQ(errors->texts[0], "invalid reference dark property (06.0E.2B.34.01.01.01.01.0E.0F.00.00.00.00.00.41) "
                                "value - assertion failure: successful read()");
    EXPECT_FALSE(result.first->isReferenceDarkProperty(label(0x41)));

    const auto target = std::make_shared<Node>(9);
    // Resolving goes through the object's dark property, so it swaps the bytes for the target and
    // makes the parsed object its owner.
    result.second.begin()->second->set(target);
    EXPECT_TRUE(result.first->isReferenceDarkProperty(label(0x40)));
    EXPECT_EQ(target->getOwner(), result.first);
}

TEST(MetadataUtilityTest, InternalizeAndVectorStream)
{
    MXFUID uid;
    // The value must have exactly the size of the type. Too short fails while reading, too long
    // fails afterwards on the bytes left over.
    EXPECT_EQ(failure([&] { mxfutil::internalize(std::vector<unsigned char>(15, 1), uid); }),
              "assertion failure: successful read()");
    EXPECT_EQ(failure([&] { mxfutil::internalize(std::vector<unsigned char>(17, 1), uid); }),
              "assertion failure: valid external length");
    mxfutil::internalize(std::vector<unsigned char>(16, 2), uid);
    EXPECT_EQ(uid[15], 2);

    std::vector<KLVKey> labels;
    // A batch starts with a count and an item length of four bytes each: here one item of 15
    // bytes, with no data following. The read fails first, before the wrong length is noticed.
    EXPECT_EQ(failure([&] { mxfutil::internalize(hex("00 00 00 01 00 00 00 0F") , labels); }),
              "assertion failure: successful read()");
    std::vector<unsigned char> batch = hex("00 00 00 01 00 00 00 0F");
    batch.resize(batch.size() + 16, 0);
    // Now there is enough data to read an item, so the mismatch between the stated 15 bytes and
    // the 16 of a key comes to light.
    EXPECT_EQ(failure([&] { mxfutil::internalize(batch, labels); }), "assertion failure: valid external length");
    // A count of 0xFFFFFFFF with no data must fail at the first read. Making room for the whole
    // count up front would ask for about 64 GiB.
    EXPECT_EQ(failure([&] { mxfutil::internalize(hex("FF FF FF FF 00 00 00 10"), labels); }),
              "assertion failure: successful read()");

    const std::vector<unsigned char> bytes{1, 2, 3, 4};
    util::vector_istream in(bytes);
    // Positions count from 0, so position 2 is the third byte.
    in.seekg(2);
    EXPECT_EQ(in.get(), 3);
    in.seekg(-1, std::ios::end);
    EXPECT_EQ(in.get(), 4);
    in.clear();
    // The data has four bytes, so position 5 lies past the end. The seek sets the fail state and
    // does not stop at the end.
    in.seekg(5);
    EXPECT_TRUE(in.fail());
    const std::vector<unsigned char> none;
    util::vector_istream empty(none);
    // With no data even position 0 is refused, so code that rewinds an empty vector has to expect
    // a failed stream.
    empty.seekg(0);
    EXPECT_TRUE(empty.fail());
}
