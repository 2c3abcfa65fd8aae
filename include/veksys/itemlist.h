// QELSysList, the doubly linked list of untyped items with one cursor and item hooks, and its two
// concrete forms: QELSysListPtr (raw pointers) and QELSysListStr (owned copies of C strings).
#pragma once

#include <cstdint>

#include <veksys/export.h>

// A list of items whose copying, release and ordering a derived class supplies through three hooks.
// Types 1, 3 and 5 keep Add sorted by the compare hook; 4 and 5 make the cursor wrap at the ends; every
// other value (2 by default) appends without wrapping. Not thread-safe: one thread or the caller's lock.
// A derived class's destructor must call removeall(), so that its own hook releases the items.
class VEK_API QELSysList {
 public:
  enum QELSysListType : int32_t {
    QELSysListSorted = 1,
    QELSysListUnsorted = 2,
    QELSysListSortedAscending = 3,  // sorts exactly as type 1
    QELSysListCircular = 4,
    QELSysListSortedCircular = 5,
  };

  // A node; the item is its first field, so a node pointer reads as a pointer to its item.
  struct QELSysListElementStruct {
    void* item;
    QELSysListElementStruct* next;
    QELSysListElementStruct* previous;
  };

  explicit QELSysList(QELSysListType type = QELSysListUnsorted, bool duplicates = true);
  virtual ~QELSysList();
  QELSysList(const QELSysList&) = delete;
  QELSysList& operator=(const QELSysList&) = delete;

  // Stores ChildCopyItem(item) in a new node and returns the node. Null for a null item, for an item
  // equal to a stored one when duplicates are refused, or when no node can be allocated.
  void* Add(const void* item);

  // Cursor walk; each returns the item under the new cursor position or null past an end (the wrapping
  // types go round instead). GetLast of a wrapping type starts over at the head.
  void* GetFirst();
  void* GetLast();
  void* GetNext();
  void* GetPrevious();

  // The first or last item without moving the cursor; null for an empty list.
  void* Head() const;
  void* Tail() const;
  uint64_t Count() const;

  // Removes the first node whose item compares equal to item (nothing for a null item), or the node at
  // index (none when index >= Count()), releasing its item through ChildDeleteItem. Afterwards the cursor designates no node:
  // restart with GetFirst or GetLast.
  void Remove(const void* item);
  void Remove(uint64_t index);

  // Removes every node.
  void Erase();

 protected:
  // The value to store for an item being added.
  virtual void* ChildCopyItem(const void* item) const = 0;
  // Releases a stored item when its node goes.
  virtual void ChildDeleteItem(void* item) const = 0;
  // 0 when equal; negative makes a sorted Add place the new item (second) before the stored one (first).
  virtual int ChildCompareItem(const void* first, const void* second) const = 0;

  // Removes every node from the tail towards the head, releasing each item; clears the cursor.
  void removeall();

  // The item of a node that Add returned; null for a null node.
  static void* ItemOf(void* node);

 private:
  QELSysListElementStruct* addtail(const void* item);
  QELSysListElementStruct* addhead(const void* item);
  QELSysListElementStruct* addbefore(const void* item, QELSysListElementStruct* node);
  QELSysListElementStruct* removeat(QELSysListElementStruct* node);

  QELSysListElementStruct* NewNode(const void* item);
  QELSysListElementStruct* AddSorted(const void* item);
  bool IsCircular() const;

  QELSysListElementStruct* m_head = nullptr;
  QELSysListElementStruct* m_tail = nullptr;
  uint64_t m_count = 0;
  QELSysListElementStruct* m_cursor = nullptr;
  QELSysListType m_type;
  bool m_duplicates;
};

// A list of raw pointers: stored as given, never released, ordered by address (a sorted list holds
// them in descending address order). Defaults: type 2, duplicates allowed.
class VEK_API QELSysListPtr : public QELSysList {
 public:
  explicit QELSysListPtr(QELSysListType type = QELSysListUnsorted, bool duplicates = true);
  ~QELSysListPtr() override;

  // The stored pointer, or null when refused.
  const void* AddPtr(const void* item);
  void Reset();

 protected:
  void* ChildCopyItem(const void* item) const override;
  void ChildDeleteItem(void* item) const override;
  int ChildCompareItem(const void* first, const void* second) const override;
};

// A list of its own heap copies of C strings (freed with the list), compared byte-wise; a sorted list
// holds them in ascending byte order. Defaults: type 2, duplicates refused.
class VEK_API QELSysListStr : public QELSysList {
 public:
  explicit QELSysListStr(QELSysListType type = QELSysListUnsorted, bool duplicates = false);
  ~QELSysListStr() override;

  // The list's own copy of text, or null for a null text, a refused duplicate or no memory.
  const char* Add(const char* text);
  const char* First();
  const char* Next();
  void Reset();

 protected:
  void* ChildCopyItem(const void* item) const override;
  void ChildDeleteItem(void* item) const override;
  int ChildCompareItem(const void* first, const void* second) const override;
};
