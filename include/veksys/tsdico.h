// QELSysTSDico, a dictionary from Unicode keys to text values that it copies and owns.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class VEKSysSimpleHashTable;

// Takes no lock despite its name: callers serialise their use of one dictionary. Keys are hashed
// over their narrow (UTF-8) form with signed bytes and compared with VEKUnicodeString::operator==.
class VEK_API QELSysTSDico {
 public:
  QELSysTSDico();  // without memory for the table the dictionary stays empty and refuses inserts
  // A copy holds a table and entries of its own.
  QELSysTSDico(const QELSysTSDico& other);
  QELSysTSDico& operator=(const QELSysTSDico& other);
  ~QELSysTSDico();

  // Stores a copy of value under key: S_OK, also when an equal key is present (its value stays
  // and the new one is not stored); E_INVALIDARG for a null value; E_FAIL without a table or memory.
  HRESULT Insert(const VEKUnicodeString& key, const char* value);
  // The stored value (owned by the dictionary, valid until the entry is removed), or null.
  const char* Locate(const VEKUnicodeString& key) const;
  // Removes and frees the entry of key; nothing when absent.
  void Remove(const VEKUnicodeString& key);
  // Empties the dictionary but keeps the entries until it is destroyed, so every text handed out
  // by Locate stays valid.
  void RemoveAll();
  // Frees every entry in the dictionary, then empties it.
  void RemoveAllAndDeleteElem();

  // The hash of a key's narrow form: 5381, then hash * 33 + byte for each byte taken as signed.
  static unsigned int HashNarrow(const char* narrow);

 private:
  struct Entry;
  void CopyFrom(const QELSysTSDico& other);
  void DeleteEntries();
  VEKSysSimpleHashTable* m_table;
  Entry* m_parked = nullptr;  // entries emptied by RemoveAll, freed with the dictionary
};
