// Counted references to objects of the embedded browser's interfaces.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// A counted reference: adds a reference on construction and releases it on destruction.
template <class T>
class CefRefPtr {
 public:
  using element_type = T;

  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Takes a reference of its own and does not adopt one the caller already holds, so such a caller
  // must still release theirs.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  // Takes over the pointer and leaves the source null, so the count stays the same and the
  // source's destructor releases nothing.
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  // Allows derived-to-base conversion; for unrelated types the constraint removes this overload
  // instead of failing inside its body.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release_unsafe()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(const CefRefPtr& other) {
    // The temporary adds the new reference before the old one is released. Assigning a pointer to
    // itself thus takes the count from 1 to 2 and back to 1, never through 0. After the swap the
    // temporary releases the old object.
    CefRefPtr(other).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(T* p) {
    CefRefPtr(p).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // The member is already null when the temporary releases the object, so a destructor that
  // reaches back to this pointer sees null.
  void reset() { CefRefPtr().swap(*this); }
  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Hands the reference over without releasing it (for converting moves).
  T* release_unsafe() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const U* b) {
  return a.get() == b;
}
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T, class U>
bool operator<(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  // std::less gives a total order over pointers, which the built-in < does not promise for
  // unrelated objects. Ordered containers need that.
  return std::less<const void*>()(a.get(), b.get());
}

template <class T>
struct std::hash<CefRefPtr<T>> {
  // Hashes the address and not the object's contents, in line with operator==, so equal but
  // separate objects are different keys.
  std::size_t operator()(const CefRefPtr<T>& p) const { return std::hash<T*>()(p.get()); }
};

// A plain pointer passed where the callee must not keep the object.
template <class T>
using CefRawPtr = T*;

template <class T>
CefRefPtr<T> WrapRefCounted(T* p) {
  return CefRefPtr<T>(p);
}
