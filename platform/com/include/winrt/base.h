// The counted interface pointer `winrt::com_ptr` and `winrt::hresult_error` of the COM stand-in.
#pragma once

#include <utility>

#include "com/iid.h"
#include "unknwn.h"

namespace winrt {

// Wraps COM reference counting and HRESULT failures in C++ types. com_ptr owns one reference to
// the object it holds: copies add one, moves transfer it, and destruction or replacement releases
// it. Queries for another interface report failure in three ways: an empty pointer, a returned
// HRESULT, or a thrown hresult_error that carries the code.
struct hresult_error {
  explicit hresult_error(HRESULT hr) : code_(hr) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// Only failures throw. Success codes other than S_OK, such as 1, pass and are lost, so callers who
// need them must test the HRESULT themselves.
inline void check_hresult(HRESULT hr) {
  if (FAILED(hr)) throw hresult_error(hr);
}

struct take_ownership_from_abi_t {};
inline constexpr take_ownership_from_abi_t take_ownership_from_abi{};

template <class T>
class com_ptr {
 public:
  using type = T;

  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}
  // Adopts the caller's reference without AddRef. An object from orvik::com::MakeObject starts at
  // count 1; adding another here would leave it at 1 after the last com_ptr is gone.
  com_ptr(T* p, take_ownership_from_abi_t) noexcept : ptr_(p) {}
  com_ptr(const com_ptr& other) noexcept : ptr_(other.ptr_) { add_ref(); }
  com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  // Needs U* to convert implicitly to T*. A template is never a copy constructor, so the same-type
  // one above is still required.
  template <class U>
  com_ptr(const com_ptr<U>& other) noexcept : ptr_(other.get()) {
    add_ref();
  }
  ~com_ptr() { release(); }

  com_ptr& operator=(const com_ptr& other) noexcept {
    copy_from(other.ptr_);
    return *this;
  }
  com_ptr& operator=(com_ptr&& other) noexcept {
    // Without this test a self-move would release the object and end up empty.
    if (this != &other) {
      release();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  com_ptr& operator=(std::nullptr_t) noexcept {
    release();
    return *this;
  }

  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  T* get() const noexcept { return ptr_; }

  // Releases the held object and returns the address for an out parameter.
  T** put() noexcept {
    release();
    // The callee stores a pointer that already carries a reference, which this com_ptr then owns.
    return &ptr_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // `value` must bring a reference of its own; copy_from is the variant that adds one.
  void attach(T* value) noexcept {
    release();
    ptr_ = value;
  }
  T* detach() noexcept { return std::exchange(ptr_, nullptr); }

  void copy_from(T* value) noexcept {
    // Skipping the same pointer keeps self-assignment from releasing the last reference.
    if (ptr_ != value) {
      release();
      ptr_ = value;
      add_ref();
    }
  }
  // The receiver gets its own reference and must release it; an empty pointer writes null.
  void copy_to(T** value) const noexcept {
    add_ref();
    *value = ptr_;
  }
  // QueryInterface for `iid` into `value`.
  HRESULT copy_to(REFIID iid, void** value) const noexcept {
    if (!ptr_) {
      *value = nullptr;
      return E_POINTER;
    }
    return ptr_->QueryInterface(iid, value);
  }

  // Drops the HRESULT: an empty result stands for both an empty source and a refused interface.
  template <class U>
  com_ptr<U> try_as() const noexcept {
    com_ptr<U> result;
    if (ptr_) ptr_->QueryInterface(orvik::com::uuidof<U>(), result.put_void());
    return result;
  }
  template <class U>
  com_ptr<U> as() const {
    if (!ptr_) throw hresult_error(E_POINTER);
    com_ptr<U> result;
    check_hresult(ptr_->QueryInterface(orvik::com::uuidof<U>(), result.put_void()));
    return result;
  }
  // Does not throw; `out` must not be null, since it is cleared before anything else.
  template <class U>
  HRESULT as(U** out) const noexcept {
    *out = nullptr;
    if (!ptr_) return E_POINTER;
    return ptr_->QueryInterface(orvik::com::uuidof<U>(), reinterpret_cast<void**>(out));
  }

  friend bool operator==(const com_ptr& a, std::nullptr_t) { return a.ptr_ == nullptr; }
  friend bool operator==(const com_ptr& a, const com_ptr& b) { return a.ptr_ == b.ptr_; }

 private:
  void add_ref() const noexcept {
    if (ptr_) ptr_->AddRef();
  }
  void release() noexcept {
    // The member is cleared before Release runs, so code reached from the object's destruction
    // finds this pointer already empty.
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  T* ptr_ = nullptr;
};

// For a fresh object whose count is already 1; null gives an empty com_ptr.
template <class T>
com_ptr<T> make_self_from_new(T* p) {
  return com_ptr<T>(p, take_ownership_from_abi);
}

}  // namespace winrt
