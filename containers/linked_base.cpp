// The linked container base and its FC (freezable) and FTS (self-locking) variants: linking,
// unlinking and positional lookups on a chain whose nodes the families own.
#include <veksys/containerbase.h>

namespace vek {

// The source's fields are read under its lock and stored under the target's; the target's own
// lock (FTS) stays.
template <class Field>
LinkedCtnrCore<Field>& LinkedCtnrCore<Field>::operator=(const LinkedCtnrCore& source) {
  if (&source == this) return *this;
  int count;
  Node *first, *last;
  {
    // This guard ends before the target's is taken, so two threads assigning a pair of lists to
    // each other cannot deadlock.
    typename Field::Guard held(source.m_field);
    count = source.m_count;
    first = source.m_first;
    last = source.m_last;
  }
  typename Field::Guard own(m_field);
  // Only the count and the end pointers are taken over: both containers then lead to the same
  // nodes, and the target's former nodes are not freed here.
  m_count = count;
  m_first = first;
  m_last = last;
  m_field.CopyFrom(source.m_field);
  return *this;
}

// Forgets the chain without freeing a node, so the owner of the nodes must have dealt with them
// first.
template <class Field>
void LinkedCtnrCore<Field>::Init() {
  typename Field::Guard guard(m_field);
  m_count = 0;
  m_first = nullptr;
  m_last = nullptr;
  m_field.Clear();
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::GetNode(int position) const {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses() || position < 0 || position >= m_count) return nullptr;
  Node* node = m_first;
  while (position-- > 0) node = node->next;
  return node;
}

// The range is half-open: with four nodes, from 1 and to 3 give node 1 as first and node 3 as
// afterLast. When to equals the count, afterLast is null. An empty range fails, and first may
// already be overwritten when a bad to fails the call.
template <class Field>
HRESULT LinkedCtnrCore<Field>::GetNodeRange(int from, int to, Node*& first, Node*& afterLast) const {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses()) return E_INVALIDARG;
  if (from >= to) return E_FAIL;
  // GetNode takes the guard again, so the FTS lock must let its own thread re-enter.
  first = GetNode(from);
  Node* lastInRange = GetNode(to - 1);
  if (first == nullptr || lastInRange == nullptr) return E_FAIL;
  afterLast = lastInRange->next;
  return S_OK;
}

// prev and next must be neighbours in this chain; a null prev makes node the new first, a null
// next the new last, and both null suit only an empty list.
template <class Field>
void LinkedCtnrCore<Field>::InsertNodeBetween(Node* prev, Node& node, Node* next) {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses()) return;
  node.prev = prev;
  node.next = next;
  if (prev != nullptr)
    prev->next = &node;
  else
    m_first = &node;
  if (next != nullptr)
    next->prev = &node;
  else
    m_last = &node;
  ++m_count;
}

// Takes no guard and checks no freeze flag; RemoveNode does both before the call. The node keeps
// its own prev and next, which RemoveNodeGetNext and RemoveNodeGetPrev read afterwards.
template <class Field>
void LinkedCtnrCore<Field>::Unlink(Node& node) {
  Node* prev = node.prev;
  Node* next = node.next;
  if (prev != nullptr && next != nullptr) {
    prev->next = next;
    next->prev = prev;
  } else if (next != nullptr) {
    m_first = next;
    next->prev = nullptr;
  } else if (prev != nullptr) {
    m_last = prev;
    prev->next = nullptr;
  } else {
    m_first = nullptr;
    m_last = nullptr;
  }
  --m_count;
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::PopFirstNode() {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses() || m_first == nullptr) return nullptr;
  return RemoveNode(*m_first);
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::PopLastNode() {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses() || m_last == nullptr) return nullptr;
  return RemoveNode(*m_last);
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::PopNode(int position) {
  typename Field::Guard guard(m_field);
  // Null here means a frozen container or a position out of range.
  Node* node = GetNode(position);
  return node != nullptr ? RemoveNode(*node) : nullptr;
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::RemoveNode(Node& node) {
  typename Field::Guard guard(m_field);
  if (m_field.Refuses()) return nullptr;
  Unlink(node);
  return &node;
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::RemoveNodeGetNext(Node& node) {
  typename Field::Guard guard(m_field);
  if (RemoveNode(node) == nullptr) return nullptr;
  return node.next;
}

template <class Field>
typename LinkedCtnrCore<Field>::Node* LinkedCtnrCore<Field>::RemoveNodeGetPrev(Node& node) {
  typename Field::Guard guard(m_field);
  if (RemoveNode(node) == nullptr) return nullptr;
  return node.prev;
}

// The member bodies are in this .cpp, so another Field needs its own line here to link.
template class LinkedCtnrCore<NoField>;
template class LinkedCtnrCore<FreezeField>;
template class LinkedCtnrCore<LockField>;

}  // namespace vek
