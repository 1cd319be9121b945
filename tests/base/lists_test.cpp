// The list templates behind their common interface, walked through value
// handles; each behaviour runs on both implementations where it applies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/lists.h"

using namespace TR50;

namespace {

using IntList = TCvList<int>;

// Fills the list through the common interface, so both kinds are built by the same calls. The
// caller owns the result.
std::unique_ptr<IntList> MakeList(bool vector, std::initializer_list<int> values) {
    std::unique_ptr<IntList> list;
    if (vector) list = std::make_unique<TCvVectorList<int>>();
    else list = std::make_unique<TCvLinkList<int>>();
    for (int v : values) list->PushBack(v);
    return list;
}

// The end handle is taken once, which is fine here because the walk does not change the list.
std::vector<int> Forward(const IntList& list) {
    std::vector<int> out;
    for (IntList::Iterator it = list.Begin(), end = list.End(); it != end; ++it) out.push_back(*it);
    return out;
}

// A reverse handle also advances with ++, but towards the front, and stops at REndHandle.
std::vector<int> Backward(IntList& list) {
    std::vector<int> out;
    for (IntList::Iterator it = list.RBeginHandle(), end = list.REndHandle(); it != end; ++it)
        out.push_back(*it);
    return out;
}

// The parameter is passed to MakeList: true gives the vector list, false the linked one.
class ListBothKinds : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(ListBothKinds, WalksBothWaysAndReportsEnds) {
    auto list = MakeList(GetParam(), {1, 2, 3});
    EXPECT_EQ(list->IsVector(), GetParam());
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Backward(*list), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list->Front(), 1);
    EXPECT_EQ(list->Back(), 3);
    EXPECT_EQ(list->Size(), 3u);
    // Reading through a const reference must give the same ends as the mutable list.
    const IntList& constView = *list;
    EXPECT_EQ(constView.Front(), 1);
    EXPECT_EQ(constView.Back(), 3);

    auto one = MakeList(GetParam(), {42});
    EXPECT_EQ(one->Back(), 42);
    EXPECT_EQ(one->Front(), 42);

    auto empty = MakeList(GetParam(), {});
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Begin() == empty->End());
    EXPECT_TRUE(empty->RBegin() == empty->REnd());
}

TEST_P(ListBothKinds, HandlesCopyIndependently) {
    auto list = MakeList(GetParam(), {1, 2, 3});
    IntList::Iterator a = list->BeginHandle();
    IntList::Iterator b = a;  // clones the iterator object
    ++b;
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(*b, 2);
    EXPECT_TRUE(a != b);
    // A default-constructed handle holds no iterator, and copying it must give another unset
    // handle.
    IntList::Iterator empty;
    IntList::Iterator copyOfEmpty = empty;
    EXPECT_FALSE(copyOfEmpty.IsSet());
    *a = 10;
    EXPECT_EQ(list->Front(), 10);
}

// Erase moves the passed handle on to the following element, so the loop increments only when it
// keeps an element. After 2 is erased the handle is already on 3; a further ++ would skip it. The
// end is fetched anew on each turn because erasing changes it. Erasing 6 leaves the handle equal
// to the end.
TEST_P(ListBothKinds, EraseWhileWalkingKeepsTheWalkGoing) {
    auto list = MakeList(GetParam(), {1, 2, 3, 4, 5, 6});
    IntList::Iterator it = list->BeginHandle();
    while (it != list->EndHandle()) {
        if (*it % 2 == 0) ASSERT_TRUE(list->Erase(it));
        else ++it;
    }
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 3, 5}));

    // Erase at the first position removes the first element.
    IntList::Iterator first = list->BeginHandle();
    EXPECT_TRUE(list->Erase(first));
    EXPECT_EQ(*first, 3);
    EXPECT_EQ(Forward(*list), (std::vector<int>{3, 5}));

    // Erase at the end is refused.
    IntList::Iterator end = list->EndHandle();
    EXPECT_FALSE(list->Erase(end));
    EXPECT_EQ(list->Size(), 2u);
}

// With a reverse handle the next element is the one nearer the front: erasing 4 leaves the handle
// on 3. Erasing 1, the last one visited, must leave it equal to REndHandle so that the loop ends.
TEST_P(ListBothKinds, ReverseEraseWhileWalking) {
    auto list = MakeList(GetParam(), {1, 2, 3, 4, 5});
    std::vector<int> seen;
    IntList::Iterator it = list->RBeginHandle();
    while (it != list->REndHandle()) {
        seen.push_back(*it);
        if (*it == 4 || *it == 1) ASSERT_TRUE(list->Erase(it));
        else ++it;
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Forward(*list), (std::vector<int>{2, 3, 5}));
}

// After an insert the handle still denotes its old element, not the new one. The walk therefore
// goes from 2 straight to 3 and never meets 20; if the handle moved to the new element, 2 would
// come up again and be inserted before once more.
TEST_P(ListBothKinds, InsertWhileWalkingKeepsTheHandleOnItsElement) {
    auto list = MakeList(GetParam(), {1, 2, 3});
    std::vector<int> seen;
    for (IntList::Iterator it = list->BeginHandle(); it != list->EndHandle(); ++it) {
        seen.push_back(*it);
        if (*it == 2) {
            ASSERT_TRUE(list->Insert(it, 20));  // lands before 2
            EXPECT_EQ(*it, 2);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 20, 2, 3}));

    IntList::Iterator end = list->EndHandle();
    // Unlike Erase, Insert accepts the end position and then works as an append.
    EXPECT_TRUE(list->Insert(end, 99));
    EXPECT_EQ(list->Back(), 99);

    IntList::Iterator rev = list->RBeginHandle();  // denotes 99
    ++rev;                                         // denotes 3
    // The new element goes before the handle's element in walking order, which for a reverse walk
    // means after it in the list: 30 lands between 3 and 99.
    EXPECT_TRUE(list->Insert(rev, 30));            // after 3 in forward order
    EXPECT_EQ(*rev, 3);
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 20, 2, 3, 30, 99}));
}

TEST_P(ListBothKinds, AppendAndClear) {
    auto list = MakeList(GetParam(), {1, 2});
    // The source is of the other kind, so Append has to read it through the common interface, and
    // must leave it unchanged.
    auto other = MakeList(!GetParam(), {3, 4});
    EXPECT_TRUE(list->Append(*other));
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Forward(*other), (std::vector<int>{3, 4}));
    // Appending a list to itself must copy just the elements present at the start; following the
    // growing end would never finish.
    EXPECT_TRUE(list->Append(*list));
    EXPECT_EQ(Forward(*list), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_TRUE(list->Clear());
    EXPECT_TRUE(list->IsEmpty());
}

// Both lists hold equal values, so only the identity of the owning list can tell the handles
// apart. A refused call changes neither list.
TEST_P(ListBothKinds, IteratorsOfAnotherListAreRefused) {
    auto a = MakeList(GetParam(), {1, 2});
    auto b = MakeList(GetParam(), {1, 2});
    IntList::Iterator foreign = b->BeginHandle();
    EXPECT_FALSE(a->Erase(foreign));
    EXPECT_FALSE(a->Insert(foreign, 5));
    EXPECT_FALSE(a->Begin() == b->Begin());
    EXPECT_EQ(Forward(*a), (std::vector<int>{1, 2}));
    EXPECT_EQ(Forward(*b), (std::vector<int>{1, 2}));
}

// Handles are passed here without a named variable, so Erase and Insert must accept temporaries.
// The contents go from 1 2 3 to 2 3, then 2 3 4, then 0 2 3 4, and the reverse erase drops the 4.
TEST_P(ListBothKinds, TemporaryHandlesAsCallersWriteThem) {
    auto list = MakeList(GetParam(), {1, 2, 3});
    EXPECT_TRUE(list->Erase(list->BeginHandle()));
    EXPECT_TRUE(list->Insert(list->EndHandle(), 4));
    EXPECT_TRUE(list->Insert(list->BeginHandle(), 0));
    EXPECT_EQ(Forward(*list), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_TRUE(list->Erase(list->RBeginHandle()));
    EXPECT_EQ(Forward(*list), (std::vector<int>{0, 2, 3}));
    EXPECT_FALSE(list->Erase(list->EndHandle()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListBothKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Linked"; });

TEST(ListVector, FrontOperationsAndSortAreUnsupported) {
    TCvVectorList<int> list;
    IntList& base = list;
    for (int v : {3, 1, 2}) base.PushBack(v);
    // Unsupported operations answer false and leave the elements and their order as they were.
    EXPECT_FALSE(base.PushFront(0));
    EXPECT_FALSE(base.PopFront());
    EXPECT_FALSE(base.Sort());
    EXPECT_EQ(Forward(base), (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(base.PopBack());
    EXPECT_EQ(Forward(base), (std::vector<int>{3, 1}));
    EXPECT_EQ(*list.BeginFast(), 3);
    TCvVectorList<int> empty;
    // An empty vector list answers true here, while the empty linked list answers false to the
    // same call.
    EXPECT_TRUE(empty.PopBack());
}

TEST(ListLinked, FrontOperationsAndStableSort) {
    struct Item {
        int key = 0;
        std::string tag;
        // Only the key takes part in the order, so the tags show whether items with equal keys
        // kept their places.
        bool operator<(const Item& o) const { return key < o.key; }
    };
    TCvLinkList<Item> list;
    TCvList<Item>& base = list;
    base.PushBack({2, "a"});
    base.PushBack({1, "b"});
    base.PushFront({2, "c"});
    base.PushBack({1, "d"});
    EXPECT_TRUE(base.Sort());
    std::string order;
    for (auto it = base.Begin(), end = base.End(); it != end; ++it) order += (*it).tag;
    // Before sorting the order is c, a, b, d with keys 2, 2, 1, 1. A stable sort brings b and d
    // forward and keeps c ahead of a.
    EXPECT_EQ(order, "bdca");
    EXPECT_TRUE(base.PopFront());
    EXPECT_EQ(base.Front().tag, "d");
    EXPECT_TRUE(base.PopBack());
    EXPECT_EQ(base.Back().tag, "c");

    TCvLinkList<int> empty;
    EXPECT_FALSE(empty.PopBack());
    EXPECT_FALSE(empty.PopFront());
}

TEST(ListLinked, SharedPointersAreReleasedWithTheList) {
    auto owned = std::make_shared<int>(7);
    {
        TCvLinkList<std::shared_ptr<int>> list;
        list.PushBack(owned);
        TCvVectorList<std::shared_ptr<int>> vec;
        vec.PushBack(owned);
        // One reference is held here and one by the copy in each list.
        EXPECT_EQ(owned.use_count(), 3);
        // Reading past the end yields an empty value, not foreign memory.
        EXPECT_EQ(*list.EndHandle(), nullptr);
    }
    // Leaving the scope destroys both lists, which must release their copies.
    EXPECT_EQ(owned.use_count(), 1);
}
