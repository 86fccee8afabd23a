// Sensor profiles and profile collections.
#include <mfapi.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/object.h"
#include "mf_testing_iids.h"
#include "winrt/base.h"

namespace orvik::mf {
namespace {

// Keeps sensor profiles, each an id with at most one filter text per stream, and ordered
// collections that hold references to them. The creation functions at the end make both kinds of
// object. A collection knows its profiles only through their interface and asks each for its id
// when it adds, finds or removes one. Each object guards its own map or list with its own mutex; a
// profile's id is set at construction and read without the lock.
class SensorProfile final : public orvik::com::Implements<SensorProfile, IMFSensorProfile, IOrvikSensorProfileInfo> {
 public:
  SensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints) : id_{type, index, 0} {
    if (constraints) constraints_ = constraints;
  }
  HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 stream, LPCWSTR filter) override {
    if (!filter) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // A second filter for the same stream replaces the first.
    filters_[stream] = filter;
    return S_OK;
  }
  // The answer depends only on whether a filter was added for the stream; the filter's text and
  // the media type's attributes are not compared.
  HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 stream, IMFMediaType* type, BOOL* supported) override {
    if (!type || !supported) return E_POINTER;
    std::lock_guard lock(mutex_);
    *supported = filters_.count(stream) != 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetFilterText(UINT32 stream, wchar_t* buffer, UINT32 size) override {
    std::lock_guard lock(mutex_);
    auto it = filters_.find(stream);
    if (it == filters_.end()) return MF_E_NOT_FOUND;
    // The size counts characters including the terminator: a filter of 5 characters needs a size
    // of at least 6.
    if (!buffer || size <= it->second.size()) return E_INVALIDARG;
    std::wmemcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return S_OK;
  }

 private:
  SENSORPROFILEID id_;
  std::wstring constraints_;
  std::mutex mutex_;
  std::map<UINT32, std::wstring> filters_;
};

// The third field of the id takes no part, so ids that differ only there count as the same
// profile.
bool SameId(const SENSORPROFILEID& a, const SENSORPROFILEID& b) { return a.Type == b.Type && a.Index == b.Index; }

class SensorProfileCollection final
    : public orvik::com::Implements<SensorProfileCollection, IMFSensorProfileCollection> {
 public:
  DWORD STDMETHODCALLTYPE GetProfileCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<DWORD>(profiles_.size());
  }
  HRESULT STDMETHODCALLTYPE GetProfile(DWORD index, IMFSensorProfile** profile) override {
    if (!profile) return E_POINTER;
    std::lock_guard lock(mutex_);
    *profile = nullptr;
    if (index >= profiles_.size()) return E_INVALIDARG;
    // Adds a reference that the caller must release.
    profiles_[index].copy_to(profile);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* profile) override {
    if (!profile) return E_POINTER;
    SENSORPROFILEID id;
    profile->GetProfileId(&id);
    std::lock_guard lock(mutex_);
    for (auto& p : profiles_) {
      SENSORPROFILEID other;
      p->GetProfileId(&other);
      // Refusing a duplicate keeps ids unique, which lets the look-up and removal by id stop at
      // the first match.
      if (SameId(id, other)) return E_INVALIDARG;
    }
    winrt::com_ptr<IMFSensorProfile> ptr;
    ptr.copy_from(profile);
    profiles_.push_back(std::move(ptr));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) override {
    if (!id || !profile) return E_POINTER;
    std::lock_guard lock(mutex_);
    *profile = nullptr;
    for (auto& p : profiles_) {
      SENSORPROFILEID other;
      p->GetProfileId(&other);
      if (SameId(*id, other)) {
        p.copy_to(profile);
        return S_OK;
      }
    }
    return MF_E_NOT_FOUND;
  }
  void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD index) override {
    std::lock_guard lock(mutex_);
    // Later profiles move down one place: after removing index 1 of 3, the former index 2 answers
    // at 1. An index past the end is ignored.
    if (index < profiles_.size()) profiles_.erase(profiles_.begin() + index);
  }
  void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* id) override {
    if (!id) return;
    std::lock_guard lock(mutex_);
    for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
      SENSORPROFILEID other;
      (*it)->GetProfileId(&other);
      if (SameId(*id, other)) {
        profiles_.erase(it);
        // The erase invalidates the iterator, so the loop must not go on.
        return;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::vector<winrt::com_ptr<IMFSensorProfile>> profiles_;
};

}  // namespace
}  // namespace orvik::mf

// Null constraints leave the profile with an empty constraint text.
HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints, IMFSensorProfile** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<orvik::mf::SensorProfile>(type, index, constraints);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<orvik::mf::SensorProfileCollection>();
  return *out ? S_OK : E_OUTOFMEMORY;
}
