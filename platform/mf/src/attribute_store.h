// The attribute store behind every attribute-bearing object of the stand-in: a thread-safe list of
// (key, value) items kept in insertion order.
#pragma once

#include <mfapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <utility>
#include <vector>

#include "com/object.h"

namespace orvik::mf {

// Stores typed values under GUID keys and serves them through the IMFAttributes calls. The list
// owns deep copies of its values but takes no lock itself; the template above it locks the list's
// recursive mutex around each access. Typed setters build a PROPVARIANT on the stack that borrows
// the caller's data and pass it to SetItem, which checks the type and has the list copy it. Typed
// getters go through GetTyped, which finds the item, checks its type and runs a small reader while
// the lock is held.
class ItemList {
 public:
  ItemList() = default;
  // Items are raw PROPVARIANTs that own memory or references, so a member-wise copy would make two
  // lists clear the same values.
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { Clear(); }

  // Locks are recursive so that LockStore can hold the store across calls of one thread.
  std::recursive_mutex& mutex() { return mutex_; }

  // The result points into the vector and is valid until the next Set, Delete or Clear, so callers
  // keep the mutex while they use it.
  const PROPVARIANT* Find(REFGUID key) const {
    for (const auto& item : items_)
      if (item.first == key) return &item.second;
    return nullptr;
  }
  // The copy is made before the list is touched: a failed copy leaves the old value in place, and
  // value may even refer to the item being replaced. Replacing a key keeps its index, and no key
  // occurs twice.
  HRESULT Set(REFGUID key, const PROPVARIANT& value) {
    PROPVARIANT copy;
    const HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    for (auto& item : items_) {
      if (item.first == key) {
        PropVariantClear(&item.second);
        // This plain assignment hands ownership of the copy to the item, so copy itself must not
        // be cleared.
        item.second = copy;
        return S_OK;
      }
    }
    items_.emplace_back(key, copy);
    return S_OK;
  }
  bool Delete(REFGUID key) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == key) {
        // Erasing does not free what a PROPVARIANT owns, so it is cleared first. Items after the
        // erased one move down by one index.
        PropVariantClear(&it->second);
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() {
    for (auto& item : items_) PropVariantClear(&item.second);
    items_.clear();
  }
  size_t size() const { return items_.size(); }
  // There is no range check here; callers compare i with size() under the same lock.
  const std::pair<GUID, PROPVARIANT>& at(size_t i) const { return items_[i]; }

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<std::pair<GUID, PROPVARIANT>> items_;
};

bool PropVariantEquals(const PROPVARIANT& a, const PROPVARIANT& b);

// Implements the thirty IMFAttributes operations for Derived, which lists its interfaces (one of
// them derived from IMFAttributes) as for Implements.
template <class Derived, class... Interfaces>
class AttributeStore : public orvik::com::Implements<Derived, Interfaces...> {
 public:
  // A null value turns the call into a test for the key. Otherwise the caller receives its own
  // copy and must release it with PropVariantClear.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
    std::lock_guard lock(items_.mutex());
    const PROPVARIANT* item = items_.Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (!value) return S_OK;
    return PropVariantCopy(value, item);
  }
  // MF_ATTRIBUTE_TYPE uses the same numbers as the variant type tags, so a cast of vt is enough.
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(items_.mutex());
    const PROPVARIANT* item = items_.Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->vt);
    return S_OK;
  }
  // A missing key is reported as FALSE with S_OK, not as an error.
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
    if (!result) return E_POINTER;
    std::lock_guard lock(items_.mutex());
    const PROPVARIANT* item = items_.Find(key);
    *result = item && PropVariantEquals(*item, value);
    return S_OK;
  }
  // With ours {A=1, B=2} and theirs {A=1, B=2, C=3}, matching our items gives TRUE, matching all
  // items gives FALSE because 3 differs from 2, and the default branch gives TRUE because A and B
  // agree.
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                    BOOL* result) override {
    if (!theirs || !result) return E_POINTER;
    *result = FALSE;
    UINT32 their_count = 0;
    theirs->GetCount(&their_count);
    // When theirs is this same object, its CompareItem locks the mutex again on this thread, which
    // works because the mutex is recursive.
    std::lock_guard lock(items_.mutex());
    auto ours_in_theirs = [&]() {
      for (size_t i = 0; i < items_.size(); ++i) {
        BOOL same = FALSE;
        theirs->CompareItem(items_.at(i).first, items_.at(i).second, &same);
        if (!same) return false;
      }
      return true;
    };
    switch (type) {
      case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        *result = ours_in_theirs();
        break;
      // Equal counts plus all of ours found in theirs is full equality, since keys are unique
      // within a store.
      case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        *result = their_count == items_.size() && ours_in_theirs();
        break;
      default: {
        // Items present in both must agree.
        bool same = true;
        for (size_t i = 0; i < items_.size() && same; ++i) {
          PROPVARIANT v;
          PropVariantInit(&v);
          // A failed GetItem means the key is not shared, so same stays true. The earlier
          // PropVariantInit makes the clear below valid in that case too.
          if (SUCCEEDED(theirs->GetItem(items_.at(i).first, &v))) same = PropVariantEquals(v, items_.at(i).second);
          PropVariantClear(&v);
        }
        *result = same;
        break;
      }
    }
    return S_OK;
  }
  // As in the other GetTyped readers that test their pointer, a null value still checks that the
  // key exists with the right type.
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    return GetTyped(key, VT_UI4, [&](const PROPVARIANT& v) { if (value) *value = v.ulVal; });
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    return GetTyped(key, VT_UI8, [&](const PROPVARIANT& v) { if (value) *value = v.uhVal.QuadPart; });
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
    return GetTyped(key, VT_R8, [&](const PROPVARIANT& v) { if (value) *value = v.dblVal; });
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    return GetTyped(key, VT_CLSID, [&](const PROPVARIANT& v) { if (value) *value = *v.puuid; });
  }
  // The length leaves out the terminator: "abc" gives 3, while GetString needs room for 4
  // characters.
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    return GetTyped(key, VT_LPWSTR,
                    [&](const PROPVARIANT& v) { if (length) *length = static_cast<UINT32>(std::wcslen(v.pwszVal)); });
  }
  // The length is written before the size check, so a caller whose buffer is too small learns what
  // it needs. For "abc" a size of 3 fails and length becomes 3. The reader cannot return from the
  // method, so its failure travels in result, which counts once the lookup has succeeded.
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length) override {
    HRESULT result = S_OK;
    const HRESULT hr = GetTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
      const size_t n = std::wcslen(v.pwszVal);
      if (length) *length = static_cast<UINT32>(n);
      if (!buffer || size < n + 1) {
        result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        return;
      }
      std::wmemcpy(buffer, v.pwszVal, n + 1);
    });
    return FAILED(hr) ? hr : result;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    HRESULT result = S_OK;
    const HRESULT hr = GetTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
      *value = SysAllocString(v.pwszVal);
      if (!*value) result = E_OUTOFMEMORY;
      if (length) *length = static_cast<UINT32>(std::wcslen(v.pwszVal));
    });
    return FAILED(hr) ? hr : result;
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    return GetTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) { if (size) *size = v.caub.cElems; });
  }
  // Works like GetString but without a terminator, so a size equal to the blob's is enough. A null
  // buffer fails even for an empty blob, after blob_size has been written.
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size) override {
    HRESULT result = S_OK;
    const HRESULT hr = GetTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
      if (blob_size) *blob_size = v.caub.cElems;
      if (!buffer || size < v.caub.cElems) {
        result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        return;
      }
      // An empty blob may have a null pointer, which must not reach memcpy.
      if (v.caub.cElems) std::memcpy(buffer, v.caub.pElems, v.caub.cElems);
    });
    return FAILED(hr) ? hr : result;
  }
  // The caller frees the buffer with CoTaskMemFree. The size is written only on success.
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    if (!buffer || !size) return E_POINTER;
    *buffer = nullptr;
    HRESULT result = S_OK;
    const HRESULT hr = GetTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
      *buffer = static_cast<UINT8*>(CoTaskMemAlloc(v.caub.cElems));
      if (!*buffer) {
        result = E_OUTOFMEMORY;
        return;
      }
      if (v.caub.cElems) std::memcpy(*buffer, v.caub.pElems, v.caub.cElems);
      *size = v.caub.cElems;
    });
    return FAILED(hr) ? hr : result;
  }
  // The caller gets a new reference from QueryInterface, which runs while the store is locked. A
  // stored null interface yields E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT result = S_OK;
    const HRESULT hr = GetTyped(key, VT_UNKNOWN, [&](const PROPVARIANT& v) {
      result = v.punkVal ? v.punkVal->QueryInterface(riid, ppv) : E_NOINTERFACE;
    });
    return FAILED(hr) ? hr : result;
  }
  // The typed setters all end here, so this switch decides which types can enter the store.
  // VT_EMPTY is refused as well.
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override {
    switch (value.vt) {
      case VT_UI4:
      case VT_UI8:
      case VT_R8:
      case VT_CLSID:
      case VT_LPWSTR:
      case VT_VECTOR | VT_UI1:
      case VT_UNKNOWN:
        break;
      default:
        return MF_E_INVALIDTYPE;
    }
    std::lock_guard lock(items_.mutex());
    return items_.Set(key, value);
  }
  // Deleting an absent key also succeeds.
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
    std::lock_guard lock(items_.mutex());
    items_.Delete(key);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    std::lock_guard lock(items_.mutex());
    items_.Clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    // The puuid field is not const, so it points at a local copy, which lives until SetItem has
    // returned and the list holds its own.
    GUID copy = value;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = &copy;
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    if (!value) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The cast only fits the field's type. The string is borrowed for the call, so v must not be
    // cleared here.
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    // A null buffer is accepted with size 0 and stores an empty blob.
    if (!buffer && size) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, v);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return SetItem(key, v);
  }
  // Other threads block on the store until the same thread calls UnlockStore once for each
  // LockStore.
  HRESULT STDMETHODCALLTYPE LockStore() override {
    items_.mutex().lock();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockStore() override {
    items_.mutex().unlock();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(items_.mutex());
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  // Indices follow insertion order and shift after a delete, so a caller that enumerates while
  // others write should hold LockStore throughout. Both key and value may be null.
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    std::lock_guard lock(items_.mutex());
    if (index >= items_.size()) return E_INVALIDARG;
    if (key) *key = items_.at(index).first;
    if (value) return PropVariantCopy(value, &items_.at(index).second);
    return S_OK;
  }
  // Values are copied out under this store's lock and written to dest after it is released, so
  // this method never holds its own lock while calling dest. Taking the copies before
  // DeleteAllItems also makes dest equal to this object work.
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* dest) override {
    if (!dest) return E_POINTER;
    std::vector<std::pair<GUID, PROPVARIANT>> copies;
    {
      std::lock_guard lock(items_.mutex());
      for (size_t i = 0; i < items_.size(); ++i) {
        PROPVARIANT v;
        const HRESULT hr = PropVariantCopy(&v, &items_.at(i).second);
        if (FAILED(hr)) {
          for (auto& c : copies) PropVariantClear(&c.second);
          return hr;
        }
        copies.emplace_back(items_.at(i).first, v);
      }
    }
    HRESULT hr = dest->DeleteAllItems();
    for (auto& c : copies) {
      // After the first failure nothing more is set, but each remaining copy is still cleared. By
      // then dest has lost its old items and may hold just part of the new ones.
      if (SUCCEEDED(hr)) hr = dest->SetItem(c.first, c.second);
      PropVariantClear(&c.second);
    }
    return hr;
  }

 protected:
  ItemList items_;

 private:
  // Types must match exactly, with no conversion: reading a UINT32 item through GetUINT64 gives
  // MF_E_INVALIDTYPE. The reader runs under the lock because the item lives inside the list.
  template <class F>
  HRESULT GetTyped(REFGUID key, VARTYPE vt, F&& read) {
    std::lock_guard lock(items_.mutex());
    const PROPVARIANT* item = items_.Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->vt != vt) return MF_E_INVALIDTYPE;
    read(*item);
    return S_OK;
  }
};

}  // namespace orvik::mf
