// AA queues and AA nodes. A queue head is the sentinel of its ring (its first two words have
// the shape of an element's links) and carries a spin lock and a count; nodes are the same
// links without a head. An unlink, and an insertion after an element, first check that the
// element's neighbours still point at it, so a second removal changes nothing.
#include "zuk_platform.h"
#include "zuk_queue.h"

namespace {

AAQueueElement* AsElement(void* p) { return static_cast<AAQueueElement*>(p); }
AAQueueElement* Ring(AAQueueHead* head) { return reinterpret_cast<AAQueueElement*>(head); }

void Lock(AAQueueHead* head) { SpinLock(&head->lock, 1, ZUK_TRIES_FOREVER); }
void Unlock(AAQueueHead* head) { SpinLock(&head->lock, 0, 1); }

// An element that is linked into a ring: its neighbours point back at it. A removed element
// keeps its old links, which no longer pass this test once the ring has closed over it.
bool Linked(const AAQueueElement* e) {
  return e->next != nullptr && e->prev != nullptr && e->next->prev == e && e->prev->next == e;
}

void Unlink(AAQueueHead* head, AAQueueElement* e) {
  e->next->prev = e->prev;
  e->prev->next = e->next;
  head->count -= 1;
}

// Takes the first or the last element off the ring. On an empty queue taking the first also
// puts a wrong count right; taking the last leaves the count alone.
int TakeEnd(AAQueueHead* head, void** element, bool first) {
  if (head == nullptr || element == nullptr) return 0;
  Lock(head);
  AAQueueElement* e = first ? head->first : head->last;
  if (e == Ring(head)) {
    if (first) head->count = 0;
    Unlock(head);
    *element = nullptr;
    return 0;
  }
  if (first) {
    head->first = e->next;
    e->next->prev = Ring(head);
  } else {
    head->last = e->prev;
    e->prev->next = Ring(head);
  }
  head->count -= 1;
  Unlock(head);
  *element = e;
  return 1;
}

}  // namespace

extern "C" {

ZUK_API int AAInitElement(void* head) {
  if (head == nullptr) return 0;
  auto* h = static_cast<AAQueueHead*>(head);
  h->first = Ring(h);
  h->last = Ring(h);
  h->lock = 0;
  h->count = 0;
  return 1;
}

ZUK_API int AAzerElement(void* element) {
  if (element == nullptr) return 0;
  AAQueueElement* e = AsElement(element);
  e->next = e;
  e->prev = e;
  return 1;
}

ZUK_API int AAEnQueue(AAQueueHead* head, void* element) {
  if (head == nullptr || element == nullptr) return 0;
  AAQueueElement* e = AsElement(element);
  Lock(head);
  e->next = Ring(head);
  e->prev = head->last;
  head->last->next = e;
  head->last = e;
  head->count += 1;
  Unlock(head);
  return 1;
}

ZUK_API int AAinsElement(AAQueueHead* head, void* after, void* element) {
  if (head == nullptr || after == nullptr || element == nullptr) return 0;
  AAQueueElement* p = AsElement(after);
  AAQueueElement* e = AsElement(element);
  Lock(head);
  if (!Linked(p)) {
    Unlock(head);
    return 0;
  }
  e->prev = p;
  e->next = p->next;
  p->next->prev = e;
  p->next = e;
  head->count += 1;
  Unlock(head);
  return 1;
}

ZUK_API int AADeQueue(AAQueueHead* head, void** element) {
  return TakeEnd(head, element, true);
}

ZUK_API int AAUnQueue(AAQueueHead* head, void** element) {
  return TakeEnd(head, element, false);
}

ZUK_API int AAremElement(AAQueueHead* head, void* element) {
  if (head == nullptr || element == nullptr) return 0;
  AAQueueElement* e = AsElement(element);
  Lock(head);
  bool linked = e != Ring(head) && Linked(e);
  if (linked) Unlink(head, e);
  Unlock(head);
  return linked ? 1 : 0;
}

ZUK_API int AAcutElement(AAQueueHead* head, void* element) {
  if (head == nullptr || element == nullptr) return 0;
  AAQueueElement* e = AsElement(element);
  if (e == Ring(head) || !Linked(e)) return 0;
  Unlink(head, e);
  return 1;
}

ZUK_API void AAzerNode(void* node) {
  if (node == nullptr) return;
  auto* n = static_cast<AANode*>(node);
  n->next = n;
  n->prev = n;
}

ZUK_API void AAinsNode(void* inRing, void* node) {
  if (inRing == nullptr || node == nullptr) return;
  auto* p = static_cast<AANode*>(inRing);
  auto* n = static_cast<AANode*>(node);
  n->prev = p;
  n->next = p->next;
  p->next->prev = n;
  p->next = n;
}

ZUK_API void AAremNode(void* node) {
  if (node == nullptr) return;
  auto* n = static_cast<AANode*>(node);
  if (n->next != nullptr && n->prev != nullptr) {
    n->next->prev = n->prev;
    n->prev->next = n->next;
  }
  n->next = n;
  n->prev = n;
}

}  // extern "C"
