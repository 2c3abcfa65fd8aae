// Stand-in for the bundle tools library KR4RSCTools: Initialize reads the bundle's file entries,
// EntryDelete marks one by its folder/name (E_FAIL when the bundle has no such entry), Finalize
// writes the bundle again without the marked entries, list files rebuilt.
#include <veksys/bundlehandler.h>
#include <veksys/bundleindex.h>
#include <veksys/export.h>
#include <veksys/path.h>

#include <set>
#include <string>
#include <vector>

#include "tests/storage/bundles/bundle_writer.h"

namespace {

// Edits a bundle by building it anew: Initialize loads the index entries and their contents into
// an Edit, EntryDelete only notes a path in it, and Finalize filters the items and writes the file
// again under the same path. The Edit is the opaque handle that joins the three calls; Finalize
// deletes it and nulls the caller's pointer, so it has to be the last call. The file is not
// changed before Finalize.
struct Edit {
  std::string path;
  bundletest::BundleSpec spec;
  std::set<std::string> deleted;
};

std::string Utf8(const VEKUnicodeString& s) {
  // The first call, with a null target, only asks for the size; the second fills the string, which
  // is then cut to the count it reported.
  size_t n = 0;
  s.ConvertToUTF8(nullptr, &n);
  std::string out(n, '\0');
  if (n) s.ConvertToUTF8(out.data(), &n);
  out.resize(n);
  return out;
}

}  // namespace

extern "C" VEK_API HRESULT QELSysRscBundleInitialize(void** handle, QELSysPath* bundle, int, int, int) {
  if (handle == nullptr || bundle == nullptr) return E_POINTER;
  QELSysBundleHandlerImpl reader;
  if (FAILED(reader.OpenBundle(*bundle))) return E_FAIL;
  auto* edit = new Edit;
  edit->path = Utf8(bundle->ToString());
  // The path's text is in its Windows form.
  for (char& c : edit->path)
    if (c == '\\') c = '/';
  edit->spec.version = reader.GetBundleVersion();
  edit->spec.secableFlag = reader.GetIsSecablePartIncluded() ? '1' : '0';
  QELSysIndexEntry* e = nullptr;
  for (reader.GetFirstIndex(e); e != nullptr; reader.GetNextIndex(e)) {
    bundletest::BundleItem item;
    if (e->GetPathEntry() != nullptr)
      item.folder.assign(e->GetPathEntry()->GetRelativePath(), e->GetPathEntry()->GetRelativePathSizeB());
    item.name.assign(e->GetFileName2(), e->GetFileNameSizeB());
    item.content.resize(e->GetRawSize());
    char* p = item.content.data();
    if (FAILED(reader.GetContentForIndex(p, e, 0))) {
      delete edit;
      return E_FAIL;
    }
    item.lz4 = e->GetCompType() == 1;
    // The whole flag word is carried over, so the secable and library bits survive although those
    // fields of the item stay false. lz4 is set as well because BuildBundle chooses the encoding
    // of the bytes by it.
    item.flags = e->GetFlag();
    edit->spec.items.push_back(std::move(item));
  }
  *handle = edit;
  return S_OK;
}

extern "C" VEK_API HRESULT QELSysRscBundleEntryDelete(void* handle, const char* relativePath) {
  auto* edit = static_cast<Edit*>(handle);
  for (const bundletest::BundleItem& item : edit->spec.items) {
    // Items in the root have no folder, so their key is the bare name. Finalize builds its key the
    // same way, and the two must stay alike or a marked item would be kept.
    if ((item.folder.empty() ? item.name : item.folder + "/" + item.name) == relativePath) {
      edit->deleted.insert(relativePath);
      return S_OK;
    }
  }
  return E_FAIL;
}

extern "C" VEK_API HRESULT QELSysRscBundleFinalize(void** handle) {
  auto* edit = static_cast<Edit*>(*handle);
  *handle = nullptr;
  // Copying the whole spec keeps the version and the secable flag; only the items are chosen
  // again.
  bundletest::BundleSpec kept = edit->spec;
  kept.items.clear();
  for (const bundletest::BundleItem& item : edit->spec.items)
    if (!edit->deleted.count(item.folder.empty() ? item.name : item.folder + "/" + item.name))
      kept.items.push_back(item);
  const bool written = bundletest::WriteBundle(edit->path, kept);
  delete edit;
  return written ? S_OK : E_FAIL;
}
