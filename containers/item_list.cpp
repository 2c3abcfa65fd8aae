// QELSysList: node linking, the cursor walk, sorted and duplicate-checked Add, and removal.
#include <veksys/itemlist.h>

#include <memory>
#include <new>

using Node = QELSysList::QELSysListElementStruct;

QELSysList::QELSysList(QELSysListType type, bool duplicates) : m_type(type), m_duplicates(duplicates) {}

// The hooks are gone by now, so nodes a derived class left behind are freed without them.
QELSysList::~QELSysList() {
  while (m_head) {
    Node* next = m_head->next;
    delete m_head;
    m_head = next;
  }
}

bool QELSysList::IsCircular() const { return m_type == 4 || m_type == 5; }

// The node comes first, so a failed allocation leaves no copied item to release; a copy hook that
// throws leaves no node behind.
Node* QELSysList::NewNode(const void* item) {
  std::unique_ptr<Node> node(new (std::nothrow) Node{nullptr, nullptr, nullptr});
  if (!node) return nullptr;
  node->item = ChildCopyItem(item);
  ++m_count;
  return node.release();
}

Node* QELSysList::addtail(const void* item) {
  Node* node = NewNode(item);
  if (!node) return nullptr;
  node->previous = m_tail;
  if (m_tail) {
    m_tail->next = node;
  } else {
    m_head = node;
  }
  m_tail = node;
  return node;
}

Node* QELSysList::addhead(const void* item) {
  if (!item) return nullptr;
  if (!m_head) return addtail(item);
  Node* node = NewNode(item);
  if (!node) return nullptr;
  node->next = m_head;
  m_head->previous = node;
  m_head = node;
  return node;
}

Node* QELSysList::addbefore(const void* item, Node* node) {
  if (!item || !node) return nullptr;
  if (node == m_head) return addhead(item);
  Node* added = NewNode(item);
  if (!added) return nullptr;
  added->next = node;
  added->previous = node->previous;
  node->previous->next = added;
  node->previous = added;
  return added;
}

Node* QELSysList::removeat(Node* node) {
  if (!node) return nullptr;
  Node* next = node->next;
  (node->previous ? node->previous->next : m_head) = next;
  (next ? next->previous : m_tail) = node->previous;
  if (m_cursor == node) m_cursor = nullptr;
  ChildDeleteItem(node->item);
  delete node;
  --m_count;
  return next;
}

void QELSysList::removeall() {
  while (m_tail) removeat(m_tail);
  m_cursor = nullptr;
}

void QELSysList::Erase() { removeall(); }

void* QELSysList::ItemOf(void* node) { return node ? static_cast<Node*>(node)->item : nullptr; }

// Walks from the head; the cursor stays where the walk stopped (null after an append).
Node* QELSysList::AddSorted(const void* item) {
  for (m_cursor = m_head; m_cursor; m_cursor = m_cursor->next) {
    if (!m_cursor->item) continue;
    const int c = ChildCompareItem(m_cursor->item, item);
    if (c == 0 && !m_duplicates) return nullptr;
    if (c < 0) return addbefore(item, m_cursor);
  }
  return addtail(item);
}

void* QELSysList::Add(const void* item) {
  if (!item) return nullptr;
  if (m_type == 1 || m_type == 3 || m_type == 5) return AddSorted(item);
  if (!m_duplicates) {
    Node* const saved = m_cursor;
    for (m_cursor = m_head; m_cursor; m_cursor = m_cursor->next) {
      if (m_cursor->item && ChildCompareItem(m_cursor->item, item) == 0) return nullptr;
    }
    m_cursor = saved;
  }
  return addtail(item);
}

void* QELSysList::GetFirst() {
  m_cursor = m_head;
  return m_cursor ? m_cursor->item : nullptr;
}

void* QELSysList::GetLast() {
  m_cursor = IsCircular() ? m_head : m_tail;
  return m_cursor ? m_cursor->item : nullptr;
}

void* QELSysList::GetNext() {
  if (!m_cursor) return nullptr;
  m_cursor = (m_cursor->next || !IsCircular()) ? m_cursor->next : m_head;
  return m_cursor ? m_cursor->item : nullptr;
}

void* QELSysList::GetPrevious() {
  if (!m_cursor) return nullptr;
  m_cursor = (m_cursor->previous || !IsCircular()) ? m_cursor->previous : m_tail;
  return m_cursor ? m_cursor->item : nullptr;
}

void* QELSysList::Head() const { return m_head ? m_head->item : nullptr; }
void* QELSysList::Tail() const { return m_tail ? m_tail->item : nullptr; }
uint64_t QELSysList::Count() const { return m_count; }

// Nodes holding a null item are passed over: the compare hooks need not accept null, and an item
// stored behind such a node must still be removable.
void QELSysList::Remove(const void* item) {
  if (!item) return;
  for (m_cursor = m_head; m_cursor; m_cursor = m_cursor->next) {
    if (m_cursor->item && ChildCompareItem(m_cursor->item, item) == 0) {
      removeat(m_cursor);
      break;
    }
  }
  m_cursor = nullptr;
}

void QELSysList::Remove(uint64_t index) {
  if (index < m_count) {
    m_cursor = m_head;
    for (uint64_t i = 0; i < index; ++i) m_cursor = m_cursor->next;
    removeat(m_cursor);
  }
  m_cursor = nullptr;
}
