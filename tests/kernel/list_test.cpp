/*
 * Checks the interlocked list helpers: insert reports the previous tail, or null when the list was
 * empty, and remove takes from the head. Concurrent producers keep their own order, and
 * CONTAINING_RECORD recovers an IRP from its queue entry.
 */
#include "platform/kernel/lists.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel/irp.h"

namespace {

struct Item {
    int producer;
    int sequence;
    // Embedded link, from which CONTAINING_RECORD finds the Item again.
    LIST_ENTRY entry;
};

TEST(Lists, InterlockedInsertReportsTheOldEndAndRemoveHeadTheFirst) {
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    InitializeListHead(&head);
    Item a{0, 0, {}}, b{0, 1, {}};
    EXPECT_EQ(ExfInterlockedRemoveHeadList(&head, &lock), nullptr);
    // Insert returns the old last entry: null for the empty list, then a.
    EXPECT_EQ(ExfInterlockedInsertTailList(&head, &a.entry, &lock), nullptr) << "was empty";
    EXPECT_EQ(ExfInterlockedInsertTailList(&head, &b.entry, &lock), &a.entry);
    EXPECT_EQ(ExfInterlockedRemoveHeadList(&head, &lock), &a.entry);
    EXPECT_EQ(ExfInterlockedRemoveHeadList(&head, &lock), &b.entry);
    EXPECT_TRUE(IsListEmpty(&head));
}

// Several threads queue at once; the queue keeps each one's order and loses nothing.
TEST(Lists, ConcurrentProducersKeepTheirOrderInTheQueue) {
    constexpr int kProducers = 4;
    constexpr int kItems = 2000;
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    InitializeListHead(&head);
    // All items are allocated up front, so no entry moves while it is linked.
    std::vector<std::vector<Item>> items(kProducers, std::vector<Item>(kItems));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
                items[p][i] = {p, i, {}};
                ExfInterlockedInsertTailList(&head, &items[p][i].entry, &lock);
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    int taken = 0;
    while (taken < kProducers * kItems) {
        PLIST_ENTRY entry = ExfInterlockedRemoveHeadList(&head, &lock);
        // The single consumer spins while producers lag; an empty list only means nothing has been
        // inserted yet.
        if (!entry) continue;
        const Item* item = CONTAINING_RECORD(entry, Item, entry);
        // Producers interleave freely, but one producer's items must come out in sequence order.
        ASSERT_EQ(item->sequence, next[item->producer]) << "producer " << item->producer;
        ++next[item->producer];
        ++taken;
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST(Lists, ContainingRecordFindsTheIrpOfItsQueueEntry) {
    IRP irp(1);
    EXPECT_EQ(CONTAINING_RECORD(&irp.Tail.Overlay.ListEntry, IRP, Tail.Overlay.ListEntry), &irp);
}

}  // namespace
