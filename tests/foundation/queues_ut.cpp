// AA queues and nodes: the ring links of every operation, the counts, the empty-queue results,
// refused removals, and producers and consumers on one queue from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "zuk_queue.h"

namespace {

// links must stay the first member: E hands out its address, and both Ids and the stress consumers
// cast an element address straight back to the Item that holds it.
struct Item {
  AAQueueElement links;
  int id;
};

AAQueueElement* E(Item& i) { return &i.links; }
// The ring closes on the head itself, so the head's address, seen as an element, serves as the end
// marker that walks and link checks compare with.
AAQueueElement* H(AAQueueHead& h) { return reinterpret_cast<AAQueueElement*>(&h); }

// The ids from first to last, checking both directions of the ring on the way.
std::vector<int> Ids(AAQueueHead& head) {
  std::vector<int> out;
  AAQueueElement* prev = H(head);
  // The walk ends at the head's address, not at a null link. On an empty ring first is already the
  // head, so the body is skipped and the check of last below expects the head too.
  for (AAQueueElement* e = head.first; e != H(head); e = e->next) {
    EXPECT_EQ(e->prev, prev);
    out.push_back(reinterpret_cast<Item*>(e)->id);
    prev = e;
    // EXPECT_EQ records a failure and goes on, so a ring that no longer leads back to the head
    // needs this bound to end the walk.
    if (out.size() > 1000000) break;
  }
  EXPECT_EQ(head.last, prev);
  return out;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-zero lock word lets the first test tell that AAInitElement clears it.
    head_.lock = 77;  // whatever was there before
    ASSERT_EQ(AAInitElement(&head_), 1);
    for (int i = 0; i < 5; ++i) items_[i].id = i;
  }
  AAQueueHead head_;
  // SetUp fills in the ids but not the links; those hold nothing usable until an operation sets
  // them.
  Item items_[5];
};

TEST_F(Queue, InitialisedHeadIsAnEmptyRing) {
  EXPECT_EQ(head_.first, H(head_));
  EXPECT_EQ(head_.last, H(head_));
  EXPECT_EQ(head_.lock, 0u);
  EXPECT_EQ(head_.count, 0u);
  EXPECT_EQ(AAInitElement(nullptr), 0);
}

TEST_F(Queue, ZeroedElementPointsToItself) {
  // The count of 3 must survive: AAzerElement resets the two links and leaves the count alone,
  // unlike AAInitElement, which sets it to 0.
  head_.count = 3;
  ASSERT_EQ(AAzerElement(&head_), 1);
  EXPECT_EQ(head_.first, H(head_));
  EXPECT_EQ(head_.count, 3u);
  ASSERT_EQ(AAzerElement(E(items_[0])), 1);
  EXPECT_EQ(items_[0].links.next, E(items_[0]));
  EXPECT_EQ(items_[0].links.prev, E(items_[0]));
  EXPECT_EQ(AAzerElement(nullptr), 0);
}

TEST_F(Queue, DeQueueTakesTheFirstAndUnQueueTheLast) {
  for (int i : {0, 1, 2}) ASSERT_EQ(AAEnQueue(&head_, E(items_[i])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(head_.count, 3u);
  void* out = nullptr;
  // From 0 1 2, AAUnQueue takes 2 off the back and AADeQueue then takes 0 off the front, leaving 1
  // alone in the ring.
  ASSERT_EQ(AAUnQueue(&head_, &out), 1);
  EXPECT_EQ(out, E(items_[2]));
  ASSERT_EQ(AADeQueue(&head_, &out), 1);
  EXPECT_EQ(out, E(items_[0]));
  EXPECT_EQ(head_.count, 1u);
  // Y remains with both links at the head.
  EXPECT_EQ(items_[1].links.next, H(head_));
  EXPECT_EQ(items_[1].links.prev, H(head_));
  EXPECT_EQ(Ids(head_), (std::vector<int>{1}));
}

TEST_F(Queue, EmptyQueueResults) {
  // out starts as a real address, so reading nullptr afterwards proves that the call on an empty
  // queue stored it.
  void* out = E(items_[0]);
  // The planted count tells the two calls apart: on an empty ring AAUnQueue leaves the 9 standing,
  // while AADeQueue resets it to 0.
  head_.count = 9;  // wrong
  EXPECT_EQ(AAUnQueue(&head_, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(head_.count, 9u);  // left as it is
  out = E(items_[0]);
  EXPECT_EQ(AADeQueue(&head_, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(head_.count, 0u);  // set right
  EXPECT_EQ(AADeQueue(nullptr, &out), 0);
  EXPECT_EQ(AADeQueue(&head_, nullptr), 0);
  EXPECT_EQ(AAUnQueue(nullptr, &out), 0);
  EXPECT_EQ(AAEnQueue(nullptr, E(items_[0])), 0);
  EXPECT_EQ(AAEnQueue(&head_, nullptr), 0);
}

TEST_F(Queue, InsertAfterAnElementOrAtTheFront) {
  ASSERT_EQ(AAEnQueue(&head_, E(items_[0])), 1);
  ASSERT_EQ(AAEnQueue(&head_, E(items_[1])), 1);
  // The second argument is the element to insert after: with 0 1 queued, putting 2 behind 0 gives
  // 0 2 1.
  ASSERT_EQ(AAinsElement(&head_, E(items_[0]), E(items_[2])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{0, 2, 1}));
  // Naming the head as the predecessor puts the element at the front, since whatever follows the
  // head is the first element.
  ASSERT_EQ(AAinsElement(&head_, &head_, E(items_[3])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{3, 0, 2, 1}));
  // Inserting behind the last element also has to move head.last, which Ids compares with the end
  // of its walk.
  ASSERT_EQ(AAinsElement(&head_, E(items_[1]), E(items_[4])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{3, 0, 2, 1, 4}));
  EXPECT_EQ(head_.count, 5u);
  EXPECT_EQ(AAinsElement(nullptr, &head_, E(items_[4])), 0);
  EXPECT_EQ(AAinsElement(&head_, nullptr, E(items_[4])), 0);
  EXPECT_EQ(AAinsElement(&head_, &head_, nullptr), 0);
}

TEST_F(Queue, RemoveAnElementWhereverItStands) {
  for (int i : {0, 1, 2, 3}) AAEnQueue(&head_, E(items_[i]));
  // The removals cover a middle element, the first and the last in turn, so both ordinary
  // neighbours and the head's own links get rewritten.
  EXPECT_EQ(AAremElement(&head_, E(items_[2])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(AAremElement(&head_, E(items_[0])), 1);
  EXPECT_EQ(AAremElement(&head_, E(items_[3])), 1);
  EXPECT_EQ(Ids(head_), (std::vector<int>{1}));
  // The only element: an empty ring and count 0.
  EXPECT_EQ(AAremElement(&head_, E(items_[1])), 1);
  EXPECT_EQ(head_.first, H(head_));
  EXPECT_EQ(head_.last, H(head_));
  EXPECT_EQ(head_.count, 0u);
}

TEST_F(Queue, RemovalsOfElementsNotInTheQueueChangeNothing) {
  for (int i : {0, 1, 2}) AAEnQueue(&head_, E(items_[i]));
  ASSERT_EQ(AAremElement(&head_, E(items_[1])), 1);
  // A second removal: its old neighbours no longer point at it.
  EXPECT_EQ(AAremElement(&head_, E(items_[1])), 0);
  EXPECT_EQ(AAcutElement(&head_, E(items_[1])), 0);
  // Item 1 left the queue above, so it cannot serve as a predecessor; accepting it would hang item
  // 3 on links that no longer belong to the ring.
  EXPECT_EQ(AAinsElement(&head_, E(items_[1]), E(items_[3])), 0);
  // SetUp leaves these links unset, so the null links of an element that was not queued are
  // written here by hand.
  items_[4].links.next = nullptr;
  items_[4].links.prev = nullptr;
  EXPECT_EQ(AAremElement(&head_, E(items_[4])), 0);
  EXPECT_EQ(AAcutElement(&head_, E(items_[4])), 0);
  EXPECT_EQ(AAremElement(&head_, &head_), 0);
  EXPECT_EQ(AAremElement(nullptr, E(items_[0])), 0);
  EXPECT_EQ(AAremElement(&head_, nullptr), 0);
  EXPECT_EQ(Ids(head_), (std::vector<int>{0, 2}));
  EXPECT_EQ(head_.count, 2u);
}

TEST_F(Queue, CutUnlinksWithoutTakingTheLock) {
  for (int i : {0, 1, 2}) AAEnQueue(&head_, E(items_[i]));
  // The lock word is set by hand to play a caller that holds it. Still being 1 after the cut shows
  // that AAcutElement neither takes nor releases it.
  head_.lock = 1;  // held by the caller
  EXPECT_EQ(AAcutElement(&head_, E(items_[1])), 1);
  EXPECT_EQ(head_.lock, 1u);
  head_.lock = 0;
  EXPECT_EQ(Ids(head_), (std::vector<int>{0, 2}));
  EXPECT_EQ(head_.count, 2u);
  EXPECT_EQ(AAcutElement(nullptr, E(items_[0])), 0);
}

TEST(Nodes, RingWithoutAHead) {
  AANode a, b, c;
  // Just a is prepared. AAinsNode writes both links of the node it inserts, so b and c may go in
  // uninitialised.
  AAzerNode(&a);
  EXPECT_EQ(a.next, &a);
  EXPECT_EQ(a.prev, &a);
  AAinsNode(&a, &b);
  AAinsNode(&b, &c);  // a b c
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.prev, &c);
  EXPECT_EQ(c.prev, &b);
  // The removed node is left pointing at itself, which is why the second removal below finds no
  // neighbour to disturb and a and c stay linked.
  AAremNode(&b);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.prev, &a);
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(b.prev, &b);
  AAremNode(&b);  // a lone node stays lone
  EXPECT_EQ(a.next, &c);
  AAzerNode(nullptr);
  AAinsNode(nullptr, &b);
  AAremNode(nullptr);
}

TEST(QueueStress, ProducersAndConsumersSeeEveryElementOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 20000;
  constexpr int kTotal = kProducers * kPerProducer;
  AAQueueHead head;
  AAInitElement(&head);
  // The vector gets its full size before a thread starts, because the queue holds addresses of
  // links inside it and a reallocation would leave them dangling.
  std::vector<Item> items(kTotal);
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> consumed{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        Item& it = items[p * kPerProducer + i];
        // The id is written before the item is queued, as a consumer may take the item and read
        // its id at once. The ranges do not overlap: producer 2 at i = 5 writes id 40005.
        it.id = p * kPerProducer + i;
        // Some go to the front, the rest to the back.
        if (i % 5 == 0) {
          AAinsElement(&head, &head, &it.links);
        } else {
          AAEnQueue(&head, &it.links);
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      // The loop runs on the number consumed, not on an empty queue: the queue can run dry for a
      // moment while producers still have items to add.
      while (consumed.load() < kTotal) {
        void* out = nullptr;
        // Even-numbered consumers take from the front and odd-numbered ones from the back, so both
        // ends are under contention with the producers.
        int got = c % 2 == 0 ? AADeQueue(&head, &out) : AAUnQueue(&head, &out);
        if (!got) {
          std::this_thread::yield();
          continue;
        }
        // Counting instead of setting a flag makes an element delivered twice show up as 2.
        seen[reinterpret_cast<Item*>(out)->id]++;
        consumed++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(consumed.load(), kTotal);
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  EXPECT_EQ(head.count, 0u);
  EXPECT_EQ(head.first, H(head));
  EXPECT_EQ(head.last, H(head));
  EXPECT_EQ(head.lock, 0u);
}

TEST(QueueStress, RemovalsFromTheMiddleWhileOthersQueue) {
  constexpr int kItems = 4000;
  AAQueueHead head;
  AAInitElement(&head);
  std::vector<Item> items(kItems);
  for (int i = 0; i < kItems; ++i) {
    items[i].id = i;
    AAEnQueue(&head, &items[i].links);
  }
  std::atomic<int> removed{0};
  std::vector<std::thread> threads;
  // Two threads remove the even and the odd items of the first half by address, while a third
  // keeps moving items of the second half to the back, relinking their neighbours.
  for (int parity = 0; parity < 2; ++parity) {
    threads.emplace_back([&, parity] {
      // Parity 0 takes 0, 2, ... 1998 and parity 1 takes 1, 3, ... 1999. Neighbours in the ring
      // are therefore often removed by different threads at the same time.
      for (int i = parity; i < kItems / 2; i += 2) {
        if (AAremElement(&head, &items[i].links)) removed++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int n = 0; n < 20000; ++n) {
      // 7919 shares no factor with 2000, so 2000 steps in a row visit each item of the second half
      // once, and the 20000 steps do so ten times. For n = 1 the remainder is 1919, which picks
      // item 3919.
      Item& it = items[kItems / 2 + (n * 7919) % (kItems / 2)];
      // The item goes back only after a successful removal; queueing an element that is still
      // linked would break the ring.
      if (AAremElement(&head, &it.links)) AAEnQueue(&head, &it.links);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(removed.load(), kItems / 2);
  EXPECT_EQ(head.count, static_cast<uint64_t>(kItems / 2));
  std::vector<int> left = Ids(head);
  // The moves have shuffled the second half, so the ids are sorted before they are compared with
  // 2000 to 3999.
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), static_cast<size_t>(kItems / 2));
  for (int i = 0; i < kItems / 2; ++i) EXPECT_EQ(left[i], kItems / 2 + i);
}

}  // namespace
