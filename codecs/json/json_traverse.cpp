// The default callbacks of the traversal visitor: each goes on and does nothing else.
#include <veksys/jsonreader.h>

// Supplies stateless bodies for the traversal callbacks that ignore their arguments and return
// true, so a visitor need define just the events it handles.
QELSysJSONTraverse::~QELSysJSONTraverse() = default;
bool QELSysJSONTraverse::ObjectEnter() { return true; }
bool QELSysJSONTraverse::ObjectString(const char*, size_t) { return true; }
bool QELSysJSONTraverse::ObjectLeave() { return true; }
bool QELSysJSONTraverse::ArrayEnter() { return true; }
bool QELSysJSONTraverse::ArrayItemBegin() { return true; }
bool QELSysJSONTraverse::ArrayItemEnd() { return true; }
bool QELSysJSONTraverse::ArrayLeave() { return true; }
bool QELSysJSONTraverse::Primitive(const char*, size_t) { return true; }
// Among these one-argument overloads a plain int is ambiguous, and a char pointer passed without
// its length converts to bool, so the argument's exact type matters.
bool QELSysJSONTraverse::Primitive(__int64) { return true; }
bool QELSysJSONTraverse::Primitive(double) { return true; }
bool QELSysJSONTraverse::Primitive(bool) { return true; }
bool QELSysJSONTraverse::Primitive() { return true; }
