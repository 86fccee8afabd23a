// Attribute stores, media types, media type handlers, stream and presentation descriptors.
#include <mfapi.h>

#include <vector>

#include "attribute_store.h"
#include "winrt/base.h"

namespace orvik::mf {

// Compares variants by value and builds the objects that describe media: attribute stores, media
// types, type handlers, and stream and presentation descriptors. Variants of different types are
// unequal, and so are two of a type the switch does not list. The MFCreate functions at the end
// check their arguments, gather references and construct the objects. A presentation descriptor
// holds stream descriptors with a selection flag each, and a stream descriptor holds one handler
// with its list of media types. All but the handler inherit their attributes from AttributeStore.
bool PropVariantEquals(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
      return true;
    case VT_UI4:
      return a.ulVal == b.ulVal;
    case VT_UI8:
    // Signed and unsigned values share the same 64 bits of the union, so one comparison serves
    // both.
    case VT_I8:
      return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8:
      // A NaN is unequal even to itself, so a store holding one does not match its own copy.
      return a.dblVal == b.dblVal;
    case VT_CLSID:
      return *a.puuid == *b.puuid;
    case VT_LPWSTR:
      return std::wcscmp(a.pwszVal, b.pwszVal) == 0;
    case VT_VECTOR | VT_UI1:
      // The sizes are compared first so that memcmp stays within both blobs, and empty blobs skip
      // it because their pointers may be null.
      return a.caub.cElems == b.caub.cElems &&
             (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
      // This compares pointers: two different interface pointers of one object may count as
      // unequal.
      return a.punkVal == b.punkVal;
    default:
      return false;
  }
}

namespace {

class Attributes final : public AttributeStore<Attributes, IMFAttributes> {};

class MediaType final : public AttributeStore<MediaType, IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  // A missing attribute, or one of another type, counts as not compressed rather than as an error.
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (!compressed) return E_POINTER;
    UINT32 value = 0;
    *compressed = SUCCEEDED(GetUINT32(MF_MT_COMPRESSED, &value)) && value != 0;
    return S_OK;
  }
  // The result is all or nothing: 0xF when every attribute matches, otherwise 0. S_FALSE is a
  // success code, so callers must test for S_OK instead of using SUCCEEDED.
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!other || !flags) return E_POINTER;
    BOOL same = FALSE;
    Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
    *flags = same ? 0xF : 0;
    return same ? S_OK : S_FALSE;
  }
};

// The type list is fixed at construction and just current_ changes afterwards.
// MFCreateStreamDescriptor guarantees at least one type and no null entries.
class MediaTypeHandler final : public orvik::com::Implements<MediaTypeHandler, IMFMediaTypeHandler> {
 public:
  explicit MediaTypeHandler(std::vector<winrt::com_ptr<IMFMediaType>> types) : types_(std::move(types)) {}

  // A type is supported when all its attributes equal those of a listed type; one extra attribute
  // changes the count and fails the match. No closest type is suggested, so that output is set to
  // null.
  HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override {
    if (!type) return E_POINTER;
    if (closest) *closest = nullptr;
    std::lock_guard lock(mutex_);
    for (auto& t : types_) {
      BOOL same = FALSE;
      t->Compare(type, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
      if (same) return S_OK;
    }
    return MF_E_INVALIDMEDIATYPE;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(types_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Callers can raise the index from 0 until this error ends the enumeration.
    if (index >= types_.size()) return MF_E_NO_MORE_TYPES_VALUE;
    types_[index].copy_to(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    current_.copy_from(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    *type = nullptr;
    // No listed type serves as a default: this fails until SetCurrentMediaType has been called.
    if (!current_) return MF_E_NOT_INITIALIZED;
    current_.copy_to(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
    if (!major) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (types_.empty()) return MF_E_NOT_INITIALIZED;
    // The first type speaks for the whole list.
    return types_[0]->GetMajorType(major);
  }

 private:
  static constexpr HRESULT MF_E_NO_MORE_TYPES_VALUE = static_cast<HRESULT>(0xC00D36B9L);
  std::mutex mutex_;
  std::vector<winrt::com_ptr<IMFMediaType>> types_;
  winrt::com_ptr<IMFMediaType> current_;
};

// The id and the handler do not change after construction, so they are read without a lock.
class StreamDescriptor final : public AttributeStore<StreamDescriptor, IMFStreamDescriptor> {
 public:
  StreamDescriptor(DWORD id, winrt::com_ptr<IMFMediaTypeHandler> handler) : id_(id), handler_(std::move(handler)) {}
  HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
    if (!handler) return E_POINTER;
    // Callers all get the same handler, so a current type set through one reference is seen
    // through the others.
    handler_.copy_to(handler);
    return S_OK;
  }

 private:
  DWORD id_;
  winrt::com_ptr<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor final : public AttributeStore<PresentationDescriptor, IMFPresentationDescriptor> {
 public:
  struct Entry {
    winrt::com_ptr<IMFStreamDescriptor> descriptor;
    // Streams start deselected until SelectStream is called.
    bool selected = false;
  };
  explicit PresentationDescriptor(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(entries_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                       IMFStreamDescriptor** descriptor) override {
    if (!selected || !descriptor) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) return E_INVALIDARG;
    *selected = entries_[index].selected;
    entries_[index].descriptor.copy_to(descriptor);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) override { return SetSelected(index, true); }
  HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) override { return SetSelected(index, false); }
  // The clone has its own selection flags and attributes but shares the stream descriptors.
  // Selecting a stream in the clone leaves the original alone, while a current media type set
  // through a shared handler shows in both.
  HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<Entry> copy;
    {
      std::lock_guard lock(mutex_);
      // The entries are copied under mutex_, and the attributes later under the store's own lock,
      // so the two are not held together.
      copy = entries_;
    }
    auto* clone = orvik::com::MakeObject<PresentationDescriptor>(std::move(copy));
    if (!clone) return E_OUTOFMEMORY;
    const HRESULT hr = CopyAllItems(clone);
    if (FAILED(hr)) {
      // Drops the one reference to the half-filled clone, which destroys it.
      clone->Release();
      return hr;
    }
    *out = clone;
    return S_OK;
  }

 private:
  // Setting a flag to the value it already has succeeds too.
  HRESULT SetSelected(DWORD index, bool selected) {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) return E_INVALIDARG;
    entries_[index].selected = selected;
    return S_OK;
  }
  // Guards entries_; the attributes have the mutex inside items_.
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace
}  // namespace orvik::mf

using namespace orvik::mf;

// The initial size is ignored, since the list grows as needed.
HRESULT MFCreateAttributes(IMFAttributes** out, UINT32) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<Attributes>();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateMediaType(IMFMediaType** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<MediaType>();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateStreamDescriptor(DWORD id, DWORD count, IMFMediaType** types, IMFStreamDescriptor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // At least one type is required because the handler's GetMajorType reads the first one.
  if (count == 0 || !types) return E_INVALIDARG;
  std::vector<winrt::com_ptr<IMFMediaType>> list;
  for (DWORD i = 0; i < count; ++i) {
    // References gathered so far are released by the vector on this early return.
    if (!types[i]) return E_INVALIDARG;
    winrt::com_ptr<IMFMediaType> t;
    t.copy_from(types[i]);
    list.push_back(std::move(t));
  }
  auto* handler = orvik::com::MakeObject<MediaTypeHandler>(std::move(list));
  if (!handler) return E_OUTOFMEMORY;
  // Adopts the reference that MakeObject returned. Adding another here would keep the handler
  // alive forever.
  winrt::com_ptr<IMFMediaTypeHandler> handler_ptr(handler, winrt::take_ownership_from_abi);
  *out = orvik::com::MakeObject<StreamDescriptor>(id, std::move(handler_ptr));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A count of 0 is allowed, even with a null array, and gives a descriptor without streams.
  if (count > 0 && !descriptors) return E_INVALIDARG;
  std::vector<PresentationDescriptor::Entry> entries;
  for (DWORD i = 0; i < count; ++i) {
    if (!descriptors[i]) return E_INVALIDARG;
    PresentationDescriptor::Entry entry;
    entry.descriptor.copy_from(descriptors[i]);
    entries.push_back(std::move(entry));
  }
  *out = orvik::com::MakeObject<PresentationDescriptor>(std::move(entries));
  return *out ? S_OK : E_OUTOFMEMORY;
}
